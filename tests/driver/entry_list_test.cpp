// The entry point list of skerrick.h against the export file of the DLL (Skerrick.def), kept by
// hand on its own: the same names at the same ordinals, each once, and nothing else.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "skerrick.h"

#ifndef SKERRICK_DEF_FILE
#error "SKERRICK_DEF_FILE must name the driver's .def file"
#endif

namespace {

struct Entry {
    const char* name;
    int ordinal;
};

#define RF_LIST_ENTRY(ordinal, result, name, params) {#name, ordinal},
constexpr Entry kList[] = {SKERRICK_ENTRY_POINTS(RF_LIST_ENTRY, RF_LIST_ENTRY)};
#undef RF_LIST_ENTRY

// The EXPORTS lines of the .def file, "name @ordinal", comments dropped.
std::map<std::string, int> def_exports(const std::string& path, std::string* error) {
    std::ifstream in(path);
    std::map<std::string, int> exports;
    if (!in) {
        *error = "cannot read " + path;
        return exports;
    }
    bool in_exports = false;
    std::string line;
    while (std::getline(in, line)) {
        line = line.substr(0, line.find(';'));
        std::istringstream words(line);
        std::string name;
        std::string at;
        if (!(words >> name)) {
            continue;
        }
        if (name == "EXPORTS") {
            in_exports = true;
            continue;
        }
        if (!in_exports) {
            continue;
        }
        if (!(words >> at) || at.size() < 2 || at[0] != '@') {
            *error += "no ordinal: " + line + "\n";
            continue;
        }
        if (!exports.emplace(name, std::stoi(at.substr(1))).second) {
            *error += "twice: " + name + "\n";
        }
    }
    return exports;
}

TEST(EntryList, HoldsTheNamesAndOrdinalsOfTheDefFileAndNothingElse) {
    std::string error;
    const auto def = def_exports(SKERRICK_DEF_FILE, &error);
    ASSERT_TRUE(error.empty()) << error;
    EXPECT_EQ(def.size(), 47u);
    EXPECT_EQ(sizeof kList / sizeof kList[0], std::size_t{SKERRICK_ENTRY_COUNT});

    std::set<std::string> names;
    std::set<int> ordinals;
    for (const Entry& e : kList) {
        SCOPED_TRACE(e.name);
        EXPECT_TRUE(names.insert(e.name).second) << "named twice in the list";
        EXPECT_TRUE(ordinals.insert(e.ordinal).second) << "ordinal taken twice in the list";
        const auto found = def.find(e.name);
        ASSERT_NE(found, def.end()) << "not in the .def file";
        EXPECT_EQ(found->second, e.ordinal);
    }
    for (const auto& d : def) {
        EXPECT_EQ(names.count(d.first), 1u) << d.first << " is in the .def file, not in the list";
    }
}

// The list is in ordinal order, 1 to 47 without a gap, as the .def file is.
TEST(EntryList, RunsInOrdinalOrder) {
    int expected = 1;
    for (const Entry& e : kList) {
        EXPECT_EQ(e.ordinal, expected++) << e.name;
    }
}

}  // namespace
