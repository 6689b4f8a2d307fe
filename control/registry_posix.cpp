// The registry as a tree of folders under the settings root; the layout is described in
// reg_ini.h.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include "posix_files.h"
#include "reg_ini_posix.h"

namespace pavona {
namespace posix {
namespace {

constexpr long kRegWriteFault = 29;  // ERROR_WRITE_FAULT
constexpr long kRegDiskFull = 112;   // ERROR_DISK_FULL
constexpr long kRegBadDb = 1009;     // ERROR_BADDB: a value file too short to hold its type

struct DirCloser {
    void operator()(DIR* dir) const { closedir(dir); }
};
using DirPtr = std::unique_ptr<DIR, DirCloser>;

// Written as ASCII ranges so that the locale cannot change which bytes count as plain. The encoder
// and the decoder both rely on this one set, so a change here alters which existing value files
// are recognized.
bool plain_name_byte(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-';
}

// Turns a value name into a file name that decode_value_name can reverse: "Com Port" becomes
// "Com%20Port". A value really named "@" becomes "%40", so it cannot collide with the file of the
// empty name.
std::string encode_value_name(const std::string& name) {
    if (name.empty()) {
        return "@";
    }
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    // The byte must be unsigned: c >> 4 then lies between 0 and 15 even for bytes above 0x7F,
    // where a signed char could give a negative index.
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
        // Two more characters must follow the percent sign. In "%4" i + 2 is 2, equal to the size,
        // and the name is refused; in "%41" it is 2 against 3, and the digits give 'A'.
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
    // A folder that cannot be opened gives the same empty result as one without a match.
    DirPtr handle(opendir(dir.c_str()));
    if (!handle) {
        return {};
    }
    std::string found;
    while (const dirent* entry = readdir(handle.get())) {
        const std::string file = entry->d_name;
        std::string entry_name = file;
        // Subkey folders are compared by their raw name, value files by their decoded name, so
        // files that decode to nothing are passed over.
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
        // An exact match ends the search, while one that differs in case is only remembered. With
        // "Port" and "port" both present, a search for "Port" finds that file in whatever order
        // readdir lists them; a search for "PORT" gets the first one listed.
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

// What a RegKey points to. It holds the path and not an open descriptor, so each later call looks
// in the folder afresh, and the access asked for is kept because query_value and set_value check
// it themselves.
struct OpenKey {
    std::string dir;
    RegAccess access;
};

}  // namespace

long open_machine_key(const char* subkey, RegAccess access, RegKey* key) {
    *key = nullptr;
    std::string dir = settings_root() + "/registry/HKEY_LOCAL_MACHINE";
    const std::string path = subkey != nullptr ? subkey : "";
    std::size_t start = 0;
    // Walks the components between backslashes. For "A\B" it takes "A" with start moving to 2,
    // then "B" with start moving to 4, past the size of 3, which ends the loop. Empty components
    // from doubled, leading or trailing backslashes are skipped.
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
        // A component has to name a single entry directly below the current folder, so anything
        // that could step elsewhere in the tree counts as missing.
        if (part == "." || part == ".." || part.find('/') != std::string::npos) {
            return kRegNotFound;
        }
        const std::string entry = find_entry(dir, part, true);
        if (entry.empty()) {
            return kRegNotFound;
        }
        dir += "/" + entry;
    }
    // Needed for an empty subkey, where the loop has not looked at the machine folder at all.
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
    // The top byte is widened to unsigned before the shift, since a value of 0x80 or more moved up
    // 24 bits would not fit a signed int. The bytes 04 00 00 00 give 4, kRegDword.
    const std::uint32_t stored_type =
        raw[0] | (raw[1] << 8) | (raw[2] << 16) | (static_cast<std::uint32_t>(raw[3]) << 24);
    const auto length = static_cast<std::uint32_t>(bytes.size() - 4);
    if (type != nullptr) {
        *type = stored_type;
    }
    // With a null data pointer the call succeeds and only reports the length, so a caller can size
    // its buffer first. The type has already been stored when the data turns out too long.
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
    // Reusing the name of an existing file keeps one file per value: writing "PORT" when "Port"
    // exists replaces the latter.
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
    const int error = replace_file(open_key->dir + "/" + file, bytes);
    return error == 0 ? kRegSuccess : status_from_errno(error);
}

void close_key(RegKey key) {
    delete static_cast<OpenKey*>(key);
}

}  // namespace posix
}  // namespace pavona
