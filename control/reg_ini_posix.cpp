// Registry and INI file as files under one root directory; the layout is described in reg_ini.h.
#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "reg_ini.h"

namespace pavona {
namespace {

constexpr long kRegWriteFault = 29;  // ERROR_WRITE_FAULT
constexpr long kRegDiskFull = 112;   // ERROR_DISK_FULL
constexpr long kRegBadDb = 1009;     // ERROR_BADDB: a value file too short to hold its type

std::string settings_root() {
    const char* root = std::getenv("PAVONA_SETTINGS_ROOT");
    if (root != nullptr && root[0] == '/') {
        return root;
    }
    return "/var/lib/pavona";
}

struct DirCloser {
    void operator()(DIR* dir) const { closedir(dir); }
};
using DirPtr = std::unique_ptr<DIR, DirCloser>;

class Fd {
  public:
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    int get() const { return fd_; }
    // Closes now and reports whether the close succeeded.
    bool close_now() {
        const int fd = fd_;
        fd_ = -1;
        return close(fd) == 0;
    }

  private:
    int fd_;
};

bool same_ignoring_case(const std::string& a, const char* b) {
    return strcasecmp(a.c_str(), b) == 0;
}

bool is_directory(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_regular_file(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool plain_name_byte(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-';
}

std::string encode_value_name(const std::string& name) {
    if (name.empty()) {
        return "@";
    }
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (const unsigned char c : name) {
        if (plain_name_byte(c)) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        }
    }
    return out;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return -1;
}

// False for a file name that no value name encodes to (temporary files, foreign files).
bool decode_value_name(const std::string& file, std::string* name) {
    name->clear();
    if (file == "@") {
        return true;
    }
    for (std::size_t i = 0; i < file.size(); ++i) {
        if (file[i] != '%') {
            if (!plain_name_byte(static_cast<unsigned char>(file[i]))) {
                return false;
            }
            *name += file[i];
            continue;
        }
        if (i + 2 >= file.size()) {
            return false;
        }
        const int hi = hex_digit(file[i + 1]);
        const int lo = hex_digit(file[i + 2]);
        if (hi < 0 || lo < 0) {
            return false;
        }
        *name += static_cast<char>(hi * 16 + lo);
        i += 2;
    }
    return !file.empty();
}

// The entry of dir that names a subkey (want_dir) or a value matching name, exact or ignoring
// case; empty when there is none.
std::string find_entry(const std::string& dir, const std::string& name, bool want_dir) {
    DirPtr handle(opendir(dir.c_str()));
    if (!handle) {
        return {};
    }
    std::string found;
    while (const dirent* entry = readdir(handle.get())) {
        const std::string file = entry->d_name;
        std::string entry_name = file;
        if (!want_dir && !decode_value_name(file, &entry_name)) {
            continue;
        }
        if (file == "." || file == ".." || !same_ignoring_case(entry_name, name.c_str())) {
            continue;
        }
        const std::string path = dir + "/" + file;
        if (want_dir ? !is_directory(path) : !is_regular_file(path)) {
            continue;
        }
        if (entry_name == name) {
            return file;
        }
        if (found.empty()) {
            found = file;
        }
    }
    return found;
}

long status_from_errno(int error) {
    switch (error) {
        case EACCES:
        case EPERM:
        case EROFS:
        case EISDIR:
            return kRegAccessDenied;
        case ENOENT:
        case ENOTDIR:
            return kRegNotFound;
        case ENOSPC:
            return kRegDiskFull;
        default:
            return kRegWriteFault;
    }
}

bool write_all(int fd, const void* data, std::size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = write(fd, p, size);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Replaces target with bytes, through a temporary file in the same directory. 0 or an errno.
int replace_file(const std::string& dir, const std::string& target, const std::string& bytes) {
    std::string tmp = dir + "/.tmpXXXXXX";
    Fd fd(mkstemp(&tmp[0]));
    if (fd.get() < 0) {
        return errno;
    }
    // Keep the permissions of the file being replaced; mkstemp would leave owner-only ones.
    struct stat st {};
    const mode_t mode = stat(target.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0644;
    int error = fchmod(fd.get(), mode) == 0 ? 0 : errno;
    if (error == 0 && !write_all(fd.get(), bytes.data(), bytes.size())) {
        error = errno != 0 ? errno : EIO;
    }
    if (!fd.close_now() && error == 0) {
        error = errno;
    }
    if (error == 0 && rename(tmp.c_str(), target.c_str()) != 0) {
        error = errno;
    }
    if (error != 0) {
        unlink(tmp.c_str());
    }
    return error;
}

bool read_file(const std::string& path, std::string* bytes) {
    Fd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        return false;
    }
    bytes->clear();
    char chunk[4096];
    for (;;) {
        const ssize_t n = read(fd.get(), chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return false;
        }
        if (n == 0) {
            return true;
        }
        bytes->append(chunk, static_cast<std::size_t>(n));
    }
}

// ---- registry ----

struct OpenKey {
    std::string dir;
    RegAccess access;
};

long open_machine_key(const char* subkey, RegAccess access, RegKey* key) {
    *key = nullptr;
    std::string dir = settings_root() + "/registry/HKEY_LOCAL_MACHINE";
    const std::string path = subkey != nullptr ? subkey : "";
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find('\\', start);
        if (end == std::string::npos) {
            end = path.size();
        }
        const std::string part = path.substr(start, end - start);
        start = end + 1;
        if (part.empty()) {
            continue;
        }
        if (part == "." || part == ".." || part.find('/') != std::string::npos) {
            return kRegNotFound;
        }
        const std::string entry = find_entry(dir, part, true);
        if (entry.empty()) {
            return kRegNotFound;
        }
        dir += "/" + entry;
    }
    if (!is_directory(dir)) {
        return kRegNotFound;
    }
    const int mode = access == RegAccess::read ? (R_OK | X_OK) : (W_OK | X_OK);
    if (::access(dir.c_str(), mode) != 0) {
        return kRegAccessDenied;
    }
    *key = new OpenKey{dir, access};
    return kRegSuccess;
}

long query_value(RegKey key, const char* name, std::uint32_t* type, unsigned char* data,
                 std::uint32_t* size) {
    const auto* open_key = static_cast<const OpenKey*>(key);
    if (open_key == nullptr || size == nullptr) {
        return kRegInvalidParameter;
    }
    if (open_key->access != RegAccess::read) {
        return kRegAccessDenied;
    }
    const std::string file = find_entry(open_key->dir, name != nullptr ? name : "", false);
    std::string bytes;
    if (file.empty() || !read_file(open_key->dir + "/" + file, &bytes)) {
        return kRegNotFound;
    }
    if (bytes.size() < 4) {
        return kRegBadDb;
    }
    const auto* raw = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::uint32_t stored_type =
        raw[0] | (raw[1] << 8) | (raw[2] << 16) | (static_cast<std::uint32_t>(raw[3]) << 24);
    const auto length = static_cast<std::uint32_t>(bytes.size() - 4);
    if (type != nullptr) {
        *type = stored_type;
    }
    if (data != nullptr && length > *size) {
        *size = length;
        return kRegMoreData;
    }
    if (data != nullptr) {
        std::memcpy(data, raw + 4, length);
    }
    *size = length;
    return kRegSuccess;
}

long set_value(RegKey key, const char* name, std::uint32_t type, const unsigned char* data,
               std::uint32_t size) {
    const auto* open_key = static_cast<const OpenKey*>(key);
    if (open_key == nullptr || (data == nullptr && size != 0)) {
        return kRegInvalidParameter;
    }
    if (open_key->access != RegAccess::write) {
        return kRegAccessDenied;
    }
    const std::string value_name = name != nullptr ? name : "";
    std::string file = find_entry(open_key->dir, value_name, false);
    if (file.empty()) {
        file = encode_value_name(value_name);
    }
    std::string bytes;
    for (int shift = 0; shift < 32; shift += 8) {
        bytes += static_cast<char>((type >> shift) & 0xFF);
    }
    if (size != 0) {
        bytes.append(reinterpret_cast<const char*>(data), size);
    }
    const int error = replace_file(open_key->dir, open_key->dir + "/" + file, bytes);
    return error == 0 ? kRegSuccess : status_from_errno(error);
}

void close_key(RegKey key) {
    delete static_cast<OpenKey*>(key);
}

// ---- INI file ----

unsigned system_directory(char* buffer, unsigned size) {
    const std::string dir = settings_root() + "/system32";
    const auto length = static_cast<unsigned>(dir.size());
    if (buffer == nullptr || length + 1 > size) {
        return length + 1;
    }
    std::memcpy(buffer, dir.c_str(), length + 1);
    return length;
}

std::string posix_path(const char* path) {
    std::string out = path;
    for (char& c : out) {
        if (c == '\\') {
            c = '/';
        }
    }
    return out;
}

std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

std::string trim(const std::string& s) {
    const char* blanks = " \t";
    const std::size_t first = s.find_first_not_of(blanks);
    if (first == std::string::npos) {
        return {};
    }
    return s.substr(first, s.find_last_not_of(blanks) - first + 1);
}

// The section name of a header line, or false when the line is no header.
bool section_of(const std::string& line, std::string* name) {
    const std::string t = trim(line);
    if (t.empty() || t[0] != '[') {
        return false;
    }
    const std::size_t close = t.find(']');
    *name = trim(t.substr(1, close == std::string::npos ? std::string::npos : close - 1));
    return true;
}

// The key and value of an entry line, or false for blank lines and comments.
bool entry_of(const std::string& line, std::string* key, std::string* value) {
    const std::string t = trim(line);
    if (t.empty() || t[0] == ';') {
        return false;
    }
    const std::size_t eq = t.find('=');
    *key = trim(t.substr(0, eq));
    *value = eq == std::string::npos ? std::string() : trim(t.substr(eq + 1));
    if (value->size() >= 2 && (value->front() == '"' || value->front() == '\'') &&
        value->back() == value->front()) {
        *value = value->substr(1, value->size() - 2);
    }
    return true;
}

struct IniPlace {
    std::size_t section = std::string::npos;  // line of the section header
    std::size_t end = 0;                      // one past the section's last entry line
    std::size_t entry = std::string::npos;    // line of the key's entry
    std::string value;
};

IniPlace locate(const std::vector<std::string>& lines, const char* section, const char* key) {
    IniPlace place;
    std::string name;
    std::string entry_key;
    std::string entry_value;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (section_of(lines[i], &name)) {
            if (place.section != std::string::npos) {
                break;
            }
            if (same_ignoring_case(name, section)) {
                place.section = i;
                place.end = i + 1;
            }
            continue;
        }
        if (place.section == std::string::npos || !entry_of(lines[i], &entry_key, &entry_value)) {
            continue;
        }
        place.end = i + 1;
        if (place.entry == std::string::npos && same_ignoring_case(entry_key, key)) {
            place.entry = i;
            place.value = entry_value;
        }
    }
    return place;
}

// An optional sign, an optional 0x / 0o / 0b prefix and the digits up to the first other
// character, modulo 2^32.
std::uint32_t parse_profile_number(const std::string& text) {
    std::size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    std::uint32_t base = 10;
    if (i + 1 < text.size() && text[i] == '0') {
        const char p = text[i + 1];
        base = p == 'x' ? 16 : p == 'o' ? 8 : p == 'b' ? 2 : 10;
        if (base != 10) {
            i += 2;
        }
    }
    std::uint32_t value = 0;
    for (; i < text.size(); ++i) {
        const int digit = hex_digit(text[i]);
        if (digit < 0 || static_cast<std::uint32_t>(digit) >= base) {
            break;
        }
        value = value * base + static_cast<std::uint32_t>(digit);
    }
    return negative ? 0u - value : value;
}

std::uint32_t profile_int(const char* section, const char* key, int default_value,
                          const char* path) {
    const auto fallback = static_cast<std::uint32_t>(default_value);
    std::string text;
    if (section == nullptr || key == nullptr || path == nullptr ||
        !read_file(posix_path(path), &text)) {
        return fallback;
    }
    const IniPlace place = locate(split_lines(text), section, key);
    if (place.entry == std::string::npos || place.value.empty()) {
        return fallback;
    }
    return parse_profile_number(place.value);
}

// A missing file may be created; an existing one must be writable by this process and not marked
// read-only for everyone (no write bit at all, the read-only attribute as Wine maps it, which
// root's own access checks would pass over).
bool writable_if_present(const std::string& file) {
    struct stat st {};
    if (stat(file.c_str(), &st) != 0) {
        return errno == ENOENT;
    }
    return S_ISREG(st.st_mode) && (st.st_mode & 0222) != 0 && access(file.c_str(), W_OK) == 0;
}

// Deleting entries or sections (a null key or value) is not offered.
bool write_profile_string(const char* section, const char* key, const char* value,
                          const char* path) {
    if (section == nullptr || key == nullptr || value == nullptr || path == nullptr) {
        return false;
    }
    const std::string file = posix_path(path);
    const std::size_t slash = file.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : file.substr(0, slash);
    if (slash == std::string::npos || slash + 1 == file.size() || !is_directory(dir)) {
        return false;
    }
    // Windows refuses to write a read-only file; the rename below would replace it.
    if (!writable_if_present(file)) {
        return false;
    }
    std::string text;
    if (!read_file(file, &text) && errno != ENOENT) {
        return false;
    }
    std::vector<std::string> lines = split_lines(text);
    const std::string entry = std::string(key) + "=" + value;
    const IniPlace place = locate(lines, section, key);
    if (place.entry != std::string::npos) {
        lines[place.entry] = entry;
    } else if (place.section != std::string::npos) {
        lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(place.end), entry);
    } else {
        if (!lines.empty() && !trim(lines.back()).empty()) {
            lines.emplace_back();
        }
        lines.push_back("[" + std::string(section) + "]");
        lines.push_back(entry);
    }
    std::string out;
    for (const std::string& line : lines) {
        out += line + "\r\n";
    }
    return replace_file(dir, file, out) == 0;
}

constexpr RegIniPlatform kPosixRegIni = {
    open_machine_key, query_value,          set_value, close_key, system_directory,
    profile_int,      write_profile_string,
};

}  // namespace

const RegIniPlatform& system_reg_ini_platform() {
    return kPosixRegIni;
}

}  // namespace pavona
