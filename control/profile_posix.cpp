// The profile (INI) file and the system folder under the settings root; the format is described
// in reg_ini.h.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "posix_files.h"
#include "reg_ini_posix.h"

namespace pavona {
namespace posix {
namespace {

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

}  // namespace

unsigned system_directory(char* buffer, unsigned size) {
    const std::string dir = settings_root() + "/system32";
    const auto length = static_cast<unsigned>(dir.size());
    if (buffer == nullptr || length + 1 > size) {
        return length + 1;
    }
    std::memcpy(buffer, dir.c_str(), length + 1);
    return length;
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
    return replace_file(file, out) == 0;
}

}  // namespace posix
}  // namespace pavona
