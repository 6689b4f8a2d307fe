// Stores of the Wine prefix: the real settings key and system32\CardParam.ini.
#include <windows.h>

#include "settings_env.h"

namespace {

const char kKey[] = "software\\TORVALEN_COM";

// Results are ignored because the stores are usually absent. DeleteFileA removes an ordinary INI
// file and RemoveDirectoryA the directory that BlockIni puts in its place.
void RemoveStores(const std::string& ini) {
    RegDeleteKeyA(HKEY_LOCAL_MACHINE, kKey);
    DeleteFileA(ini.c_str());
    RemoveDirectoryA(ini.c_str());
}

}  // namespace

// Clearing at the start as well removes what an interrupted earlier run may have left behind.
SettingsEnv::SettingsEnv() {
    RemoveStores(IniPath());
}

SettingsEnv::~SettingsEnv() {
    RemoveStores(IniPath());
}

void SettingsEnv::CreateKey() {
    HKEY key = nullptr;
    // Opens the key if it already exists, so a repeated call does no harm.
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, kKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                        nullptr) == ERROR_SUCCESS) {
        RegCloseKey(key);
    }
}

bool SettingsEnv::KeyExists() const {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kKey, 0, KEY_READ, &key) != ERROR_SUCCESS) {
        return false;
    }
    RegCloseKey(key);
    return true;
}

void SettingsEnv::PlantValue(const char* name, std::uint32_t type, const std::string& data) {
    HKEY key = nullptr;
    // Opens without creating, so a value planted before CreateKey is silently dropped.
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kKey, 0, KEY_WRITE, &key) == ERROR_SUCCESS) {
        RegSetValueExA(key, name, 0, type, reinterpret_cast<const BYTE*>(data.data()),
                       static_cast<DWORD>(data.size()));
        RegCloseKey(key);
    }
}

bool SettingsEnv::ReadValue(const char* name, std::uint32_t* type, std::string* data) const {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kKey, 0, KEY_READ, &key) != ERROR_SUCCESS) {
        return false;
    }
    // Data longer than 256 bytes makes the query fail, and the method then returns false.
    BYTE buffer[256] = {};
    DWORD got_type = 0;
    DWORD size = sizeof buffer;
    const LONG status = RegQueryValueExA(key, name, nullptr, &got_type, buffer, &size);
    RegCloseKey(key);
    if (status != ERROR_SUCCESS) {
        return false;
    }
    *type = got_type;
    // Copies by length, so zero bytes inside or after the text are kept: "-5" padded to 20 bytes
    // comes back as 20 bytes.
    data->assign(reinterpret_cast<const char*>(buffer), size);
    return true;
}

std::string SettingsEnv::IniPath() const {
    char dir[MAX_PATH] = {};
    GetSystemDirectoryA(dir, MAX_PATH);
    return std::string(dir) + "\\CardParam.ini";
}

void SettingsEnv::BlockIni() const {
    CreateDirectoryA(IniPath().c_str(), nullptr);
}
