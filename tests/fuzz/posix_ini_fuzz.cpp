// The control's INI file on POSIX (read and written the Windows way): any file content, numbers
// read from it, and one entry written into it.
//
// Property: no crash, no sanitizer report, and whatever the file holds
// - writing a number under a section and key (plain names) succeeds, and reading it back gives
//   that number;
// - the write changes no other entry: every other section and key reads as before;
// - the write adds at most three lines (a blank line, a section header and the entry).
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "fuzz_files.h"
#include "fuzz_input.h"
#include "reg_ini.h"

namespace {

// Short names from few letters, so that sections and keys of the file meet those asked for,
// in either case.
std::string name(rf_fuzz::Input& in) {
    static const char kLetters[] = "aAbBk1";
    std::string s;
    const std::uint8_t pick = in.byte();
    for (int i = 0; i <= pick % 3; ++i) {
        s += kLetters[(pick >> (2 + i * 2)) % 6];
    }
    return s;
}

bool same_ignoring_case(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; };
        if (lower(a[i]) != lower(b[i])) {
            return false;
        }
    }
    return true;
}

std::size_t line_count(const std::string& text) {
    std::size_t lines = 0;
    for (std::size_t start = 0; start < text.size(); ++lines) {
        const std::size_t end = text.find('\n', start);
        start = end == std::string::npos ? text.size() : end + 1;
    }
    return lines;
}

struct Query {
    std::string section, key;
    std::uint32_t value;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    rf_fuzz::Input in(data, size);
    const pavona::RegIniPlatform& p = pavona::system_reg_ini_platform();
    char dir[512];
    const unsigned length = p.system_directory(dir, sizeof dir);
    RF_FUZZ_CHECK(length > 0 && length < sizeof dir);
    const std::string folder(dir, length);
    rf_fuzz::remove_tree(folder);
    RF_FUZZ_CHECK(::mkdir(folder.c_str(), 0755) == 0);
    // As the settings store names it.
    const std::string path = folder + "\\CardParam.ini";
    const std::string file = folder + "/CardParam.ini";

    const std::uint8_t setup = in.byte();
    const int default_value = -7 - setup;
    std::vector<Query> queries;
    for (int i = 0; i < 6; ++i) {
        Query q{name(in), name(in), 0};
        q.value = p.profile_int(q.section.c_str(), q.key.c_str(), default_value, path.c_str());
        RF_FUZZ_CHECK(q.value == static_cast<std::uint32_t>(default_value));  // no file yet
        queries.push_back(q);
    }
    const std::string section = name(in);
    const std::string key = name(in);
    const auto number = static_cast<std::int32_t>(in.u32());
    char value[16];
    if (setup & 1) {
        std::snprintf(value, sizeof value, "0x%X", static_cast<unsigned>(number));
    } else {
        std::snprintf(value, sizeof value, "%d", number);
    }
    const std::string content = in.text(in.left());
    if ((setup & 2) == 0) {  // else the file is missing and the write creates it
        RF_FUZZ_CHECK(rf_fuzz::write_file(file, content));
    }

    for (Query& q : queries) {
        q.value = p.profile_int(q.section.c_str(), q.key.c_str(), default_value, path.c_str());
    }
    RF_FUZZ_CHECK(p.write_profile_string(section.c_str(), key.c_str(), value, path.c_str()));
    RF_FUZZ_CHECK(p.profile_int(section.c_str(), key.c_str(), default_value, path.c_str()) ==
                  static_cast<std::uint32_t>(number));
    for (const Query& q : queries) {
        if (same_ignoring_case(q.section, section) && same_ignoring_case(q.key, key)) {
            continue;
        }
        RF_FUZZ_CHECK(p.profile_int(q.section.c_str(), q.key.c_str(), default_value,
                                    path.c_str()) == q.value);
    }
    std::string written;
    RF_FUZZ_CHECK(rf_fuzz::read_file(file, &written));
    RF_FUZZ_CHECK(line_count(written) <= line_count((setup & 2) ? "" : content) + 3);
    return 0;
}
