// The control's registry on POSIX: key folders and value files, opened by key paths and value
// names of any content, with values of any type and data, and value files planted by others
// (foreign names, files too short to hold a type).
//
// Property: no crash, no sanitizer report, and
// - a key opens only when every component of its path names an existing key (ignoring ASCII
//   case); ".", ".." and "/" never lead anywhere;
// - a value set under any name reads back, by that name, with the type and data set (the last
//   set under that name in any ASCII case, which the registry counts as the same name);
// - a read into a buffer too small answers "more data" with the length needed and leaves the
//   buffer as it was; a larger buffer is written no further than the data's length;
// - a key opened for reading refuses to set and one opened for writing refuses to read.
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "fuzz_files.h"
#include "fuzz_input.h"
#include "reg_ini.h"

namespace {

using pavona::RegAccess;
using pavona::RegKey;

std::string lower(std::string s) {
    for (char& c : s) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return s;
}

// Key names: a few fixed ones (in both cases) or short texts of the input.
std::string key_name(rf_fuzz::Input& in) {
    static const char* const kNames[] = {"Software", "SOFTWARE", "Pavona", "pavona", "Rf", "x"};
    const std::uint8_t pick = in.byte();
    if (pick < 200) {
        return kNames[pick % 6];
    }
    std::string s = in.sized_text(12);
    for (char& c : s) {
        if (c == '/' || c == '\0' || c == '\\') {
            c = '_';
        }
    }
    return s.empty() || s == "." || s == ".." ? "k" : s;
}

// A value name: no zero byte (the platform takes C strings), not longer than a file name allows
// once escaped.
std::string value_name(rf_fuzz::Input& in) {
    const std::uint8_t pick = in.byte();
    if (pick < 128) {
        static const char* const kNames[] = {"Comm", "COMM", "", "Card_Type", "a b", "@"};
        return kNames[pick % 6];
    }
    std::string s = in.sized_text(60);
    s.erase(std::remove(s.begin(), s.end(), '\0'), s.end());
    return s;
}

// The key folders made, by their path in lower case ("\\software\\pavona"), and their folder.
struct Keys {
    std::map<std::string, std::string> folders;

    static std::string joined(const std::vector<std::string>& parts) {
        std::string out;
        for (const auto& part : parts) {
            out += "\\" + lower(part);
        }
        return out;
    }
    // The subkey `name` of the key at `path`: the existing one of that name in any case, else a
    // new folder. Empty when it cannot be made.
    std::string child(const std::string& path, const std::string& name) {
        const std::string at = path + "\\" + lower(name);
        if (folders.count(at) == 0) {
            const std::string dir = folders.at(path) + "/" + name;
            if (::mkdir(dir.c_str(), 0755) != 0) {
                return {};
            }
            folders[at] = dir;
        }
        return at;
    }
};

// The file name a value name is stored under (reg_ini.h).
std::string encoded(const std::string& name) {
    if (name.empty()) {
        return "@";
    }
    std::string out;
    for (const unsigned char c : name) {
        if (std::isalnum(c) || c == '_' || c == '-') {
            out += static_cast<char>(c);
        } else {
            char escape[4];
            std::snprintf(escape, sizeof escape, "%%%02X", c);
            out += escape;
        }
    }
    return out;
}

bool is_directory(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::vector<std::string> components(const std::string& subkey) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= subkey.size()) {
        std::size_t end = subkey.find('\\', start);
        if (end == std::string::npos) {
            end = subkey.size();
        }
        if (end > start) {
            parts.push_back(subkey.substr(start, end - start));
        }
        start = end + 1;
    }
    return parts;
}

void check_query(RegKey key, const std::string& name, const std::uint32_t* expected_type,
                 const std::string* expected_data, rf_fuzz::Input& in) {
    unsigned char buffer[96];
    std::memset(buffer, 0xA7, sizeof buffer);
    const std::uint32_t capacity = in.byte() % 80;
    std::uint32_t size = capacity;
    std::uint32_t type = 0xDEADBEEF;
    const pavona::RegIniPlatform& p = pavona::system_reg_ini_platform();
    const long r = p.query_value(key, name.c_str(), &type, buffer, &size);
    RF_FUZZ_CHECK(r == pavona::kRegSuccess || r == pavona::kRegNotFound ||
                  r == pavona::kRegMoreData || r == 1009);
    if (r == pavona::kRegMoreData) {
        RF_FUZZ_CHECK(size > capacity);
        for (const unsigned char b : buffer) {
            RF_FUZZ_CHECK(b == 0xA7);
        }
    } else if (r == pavona::kRegSuccess) {
        RF_FUZZ_CHECK(size <= capacity);
        for (std::size_t i = size; i < sizeof buffer; ++i) {
            RF_FUZZ_CHECK(buffer[i] == 0xA7);
        }
    }
    if (expected_data == nullptr) {
        return;
    }
    RF_FUZZ_CHECK(r == pavona::kRegSuccess || r == pavona::kRegMoreData);
    RF_FUZZ_CHECK(type == *expected_type && size == expected_data->size());
    if (r == pavona::kRegSuccess) {
        RF_FUZZ_CHECK(std::memcmp(buffer, expected_data->data(), size) == 0);
    }
    // Asked for the length alone.
    std::uint32_t needed = 0;
    RF_FUZZ_CHECK(p.query_value(key, name.c_str(), nullptr, nullptr, &needed) == 0);
    RF_FUZZ_CHECK(needed == expected_data->size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    rf_fuzz::Input in(data, size);
    const pavona::RegIniPlatform& p = pavona::system_reg_ini_platform();
    const std::string registry = rf_fuzz::private_folder() + "/registry";
    rf_fuzz::remove_tree(registry);
    RF_FUZZ_CHECK(::mkdir(registry.c_str(), 0755) == 0);
    Keys keys;
    keys.folders[""] = registry + "/HKEY_LOCAL_MACHINE";
    RF_FUZZ_CHECK(::mkdir(keys.folders[""].c_str(), 0755) == 0);

    // Value files planted as others might leave them, in a key of their own: values there are
    // not checked against a model, since a planted file may share its name with another in a
    // different case.
    const std::string planted = keys.child("", "Planted");
    const std::uint8_t layout = in.byte();
    for (int f = 0; f < (layout >> 6); ++f) {
        std::string file = in.sized_text(20);
        for (char& c : file) {
            if (c == '/' || c == '\0') {
                c = '%';
            }
        }
        if (!file.empty() && file != "." && file != "..") {
            rf_fuzz::write_file(keys.folders.at(planted) + "/" + file, in.sized_text(40));
        }
    }
    // Key folders.
    for (int k = 0; k < 1 + layout % 4; ++k) {
        std::string path;
        for (int depth = 0; depth < 1 + (layout >> (2 + k)) % 3; ++depth) {
            const std::string next = keys.child(path, key_name(in));
            if (next.empty()) {
                break;
            }
            path = next;
        }
    }
    std::vector<std::string> paths;
    for (const auto& entry : keys.folders) {
        paths.push_back(entry.first);
    }

    // The last data set under each name (ASCII lower case) of each key (its folder path).
    std::map<std::string, std::map<std::string, std::pair<std::uint32_t, std::string>>> model;
    while (!in.empty()) {
        const std::uint8_t op = in.byte();
        std::string subkey;
        if (op & 0x80) {
            subkey = in.sized_text(40);
            subkey.erase(std::remove(subkey.begin(), subkey.end(), '\0'), subkey.end());
        } else {
            // A key made, its path in either case, with doubled or trailing separators.
            const std::string& path = paths[op % paths.size()];
            for (const char c : path) {
                subkey += (op & 0x20) ? static_cast<char>(std::toupper(c)) : c;
                if (c == '\\' && (op & 0x40)) {
                    subkey += '\\';
                }
            }
        }
        const RegAccess access = (op & 0x10) ? RegAccess::write : RegAccess::read;
        RegKey key = nullptr;
        const long opened = p.open_machine_key(subkey.c_str(), access, &key);
        const std::vector<std::string> parts = components(subkey);
        bool dotted = false;
        for (const auto& part : parts) {
            dotted = dotted || part == "." || part == ".." || part.find('/') != std::string::npos;
        }
        const std::string where = Keys::joined(parts);
        if (dotted || keys.folders.count(where) == 0) {
            RF_FUZZ_CHECK(opened == pavona::kRegNotFound && key == nullptr);
            continue;
        }
        RF_FUZZ_CHECK(opened == pavona::kRegSuccess && key != nullptr);
        const bool checked = where != planted;
        for (int n = 0; n < 1 + (op & 3) && !in.empty(); ++n) {
            const std::string name = value_name(in);
            if (access == RegAccess::write) {
                const std::uint32_t type = in.byte() < 128 ? pavona::kRegSz : in.u32();
                const std::string bytes = in.sized_text(64);
                const long set = p.set_value(key, name.c_str(), type,
                                             reinterpret_cast<const unsigned char*>(bytes.data()),
                                             static_cast<std::uint32_t>(bytes.size()));
                if (set != pavona::kRegSuccess) {
                    // The layout's one limit: a subkey's folder of the value's file name
                    // leaves no room for the value, and the set fails.
                    RF_FUZZ_CHECK(is_directory(keys.folders.at(where) + "/" + encoded(name)));
                } else {
                    model[where][lower(name)] = {type, bytes};
                }
                std::uint32_t ignored = 0;
                RF_FUZZ_CHECK(p.query_value(key, name.c_str(), nullptr, nullptr, &ignored) ==
                              pavona::kRegAccessDenied);
            } else {
                const auto values = model.find(where);
                const bool known =
                    checked && values != model.end() && values->second.count(lower(name)) == 1;
                const auto* expected = known ? &values->second.at(lower(name)) : nullptr;
                check_query(key, name, expected ? &expected->first : nullptr,
                            expected ? &expected->second : nullptr, in);
                RF_FUZZ_CHECK(p.set_value(key, name.c_str(), pavona::kRegSz, nullptr, 0) ==
                              pavona::kRegAccessDenied);
            }
        }
        p.close_key(key);
    }
    return 0;
}
