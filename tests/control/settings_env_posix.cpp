// Native stores: a temporary root named by PAVONA_SETTINGS_ROOT, laid out as reg_ini.h describes.
#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "settings_env.h"

namespace {

// Wine's prefix spells the parent key "Software"; the control asks for "software".
const char kKeyParent[] = "/registry/HKEY_LOCAL_MACHINE/Software";
// Has to stay kKeyParent plus one more component: KeyExists searches the parent, while the other
// methods build their paths from this one.
const char kKeyDir[] = "/registry/HKEY_LOCAL_MACHINE/Software/TORVALEN_COM";

}  // namespace

// Creates the key's parent but not the key itself, so a test starts without one. The variable is
// set last, when the directories already exist.
SettingsEnv::SettingsEnv() {
    std::string pattern =
        std::filesystem::temp_directory_path().string() + "/pavona-settings-XXXXXX";
    // mkdtemp overwrites the six X characters in place, so it needs a writable buffer.
    const char* made = mkdtemp(&pattern[0]);
    if (made == nullptr) {
        // Going on with an empty root_ would make the paths below start at the real file system's
        // root.
        std::abort();
    }
    root_ = made;
    std::filesystem::create_directories(root_ + kKeyParent);
    std::filesystem::create_directories(root_ + "/system32");
    setenv("PAVONA_SETTINGS_ROOT", root_.c_str(), 1);
}

SettingsEnv::~SettingsEnv() {
    unsetenv("PAVONA_SETTINGS_ROOT");
    // The overload with an error code does not throw for a failed removal, which matters inside a
    // destructor.
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
}

void SettingsEnv::CreateKey() {
    std::filesystem::create_directories(root_ + kKeyDir);
}

// Lists the parent and compares without regard to case, so a key directory created under another
// spelling is found too.
bool SettingsEnv::KeyExists() const {
    DIR* dir = opendir((root_ + kKeyParent).c_str());
    bool found = false;
    while (dir != nullptr && !found) {
        const dirent* entry = readdir(dir);
        if (entry == nullptr) {
            break;
        }
        found = strcasecmp(entry->d_name, "TORVALEN_COM") == 0;
    }
    if (dir != nullptr) {
        closedir(dir);
    }
    return found;
}

void SettingsEnv::PlantValue(const char* name, std::uint32_t type, const std::string& data) {
    std::string bytes;
    // The file starts with the type as four bytes, lowest first: type 1 is stored as 01 00 00 00,
    // and the data follows directly.
    for (int shift = 0; shift < 32; shift += 8) {
        bytes += static_cast<char>((type >> shift) & 0xFF);
    }
    bytes += data;
    std::FILE* file = std::fopen((root_ + kKeyDir + "/" + name).c_str(), "wb");
    if (file != nullptr) {
        std::fwrite(bytes.data(), 1, bytes.size(), file);
        std::fclose(file);
    }
}

bool SettingsEnv::ReadValue(const char* name, std::uint32_t* type, std::string* data) const {
    std::FILE* file = std::fopen((root_ + kKeyDir + "/" + name).c_str(), "rb");
    if (file == nullptr) {
        return false;
    }
    std::string bytes;
    char chunk[256];
    std::size_t n = 0;
    while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0) {
        bytes.append(chunk, n);
    }
    std::fclose(file);
    // Too short to hold the type. Exactly four bytes is a valid value with empty data.
    if (bytes.size() < 4) {
        return false;
    }
    const auto* raw = reinterpret_cast<const unsigned char*>(bytes.data());
    *type = raw[0] | (raw[1] << 8) | (raw[2] << 16) | (static_cast<std::uint32_t>(raw[3]) << 24);
    *data = bytes.substr(4);
    return true;
}

std::string SettingsEnv::IniPath() const {
    return root_ + "/system32/CardParam.ini";
}

void SettingsEnv::BlockIni() const {
    std::filesystem::create_directory(IniPath());
}
