// The registrar over an in-memory registry: the control's own two scripts in both modes, the
// script form's rules and its errors.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "file_text.h"
#include "registrar.h"

namespace pavona {
namespace {

// Script text goes through ParseRegScript into a RegScript, which RunRegScript applies to a
// RegistryTarget; here the target is a map, so outcomes are checked by comparing maps. The
// ControlScripts tests go through Run, which applies both script files in turn to a registry that
// is new for each test but kept between Run calls. The form tests look mostly at the parsed tree
// or the error text, and the last test at a failure status handed back by the target.
const char kClsid[] = "{B4CA7207-ACFF-4CCA-BD45-4518A4D80D13}";
// Run passes this in as the APPID replacement. The class identifier above is not passed, so it has
// to equal the one spelled in the script files.
const char kAppId[] = "{573A714C-1EDD-4316-AE5E-7D7E578772F3}";

std::string ReadScript(const char* name) {
    return rftest::read_file(std::string(RF_RGS_DIR) + "/" + name);
}

// Keys by full path ("HKCR\\CLSID\\..."), each with its values ("" is the default value).
class MemoryRegistry : public RegistryTarget {
  public:
    using Values = std::map<std::string, std::string>;
    std::map<std::string, Values> keys;
    // Compared without the root name, so "A\\B" and not "HKCR\\A\\B".
    std::string failOn;  // a path whose CreateKey fails
    int calls = 0;

    static std::string Full(RegRoot root, const std::string& path) {
        const char* name = root == RegRoot::classesRoot   ? "HKCR"
                           : root == RegRoot::currentUser ? "HKCU"
                                                          : "HKLM";
        return std::string(name) + "\\" + path;
    }
    long CreateKey(RegRoot root, const std::string& path) override {
        ++calls;
        if (path == failOn) {
            return 5;
        }
        std::string p = Full(root, path);
        // Ancestors get entries of their own: "HKCR\\A\\B" first yields "HKCR" and "HKCR\\A".
        // Indexing the map leaves the values of an existing key as they are.
        for (std::size_t at = p.find('\\'); at != std::string::npos; at = p.find('\\', at + 1)) {
            keys[p.substr(0, at)];
        }
        keys[p];
        return 0;
    }
    long SetString(RegRoot root, const std::string& path, const std::string& name,
                   const std::string& data) override {
        ++calls;
        auto it = keys.find(Full(root, path));
        // The key must exist already, so a run that wrote values before creating their key would
        // end with this status.
        if (it == keys.end()) {
            return 2;
        }
        it->second[name] = data;
        return 0;
    }
    long DeleteTree(RegRoot root, const std::string& path) override {
        ++calls;
        const std::string p = Full(root, path);
        for (auto it = keys.begin(); it != keys.end();) {
            // The added backslash limits the match to real subkeys: deleting "HKCR\\Pavona.RfCard"
            // must spare "HKCR\\Pavona.RfCard.1". erase returns the next entry, so the loop never
            // steps from a removed one. A path that matches nothing still counts as success.
            it = it->first == p || it->first.compare(0, p.size() + 1, p + "\\") == 0
                     ? keys.erase(it)
                     : std::next(it);
        }
        return 0;
    }
    bool Has(const std::string& path) const { return keys.count(path) != 0; }
};

RegScript Parse(const std::string& text, const std::vector<RegReplacement>& r = {}) {
    RegScript script;
    std::string error;
    // Not an ASSERT, because a fatal assertion cannot be used in a function that returns a value;
    // after a failure the test goes on with whatever the script then holds.
    EXPECT_TRUE(ParseRegScript(text, r, &script, &error)) << error;
    return script;
}

class ControlScripts : public ::testing::Test {
  protected:
    void Run(RegMode mode) {
        const std::vector<RegReplacement> r = {{"MODULE", "C:\\it's here\\Pavona.dll"},
                                               {"APPID", kAppId}};
        // A fatal failure leaves only Run, so the calling test still goes on to its own
        // comparisons.
        ASSERT_EQ(RunRegScript(Parse(ReadScript("appid.rgs"), r), mode, reg_), 0);
        ASSERT_EQ(RunRegScript(Parse(ReadScript("rfcard.rgs"), r), mode, reg_), 0);
    }
    MemoryRegistry reg_;
};

TEST_F(ControlScripts, RegisterWritesExactlyTheEntriesOfTheTwoScripts) {
    Run(RegMode::registering);
    const std::string cls = std::string("HKCR\\CLSID\\") + kClsid;
    // The whole map is compared, so a stray key or value fails the test just as a missing one
    // does. Parent keys created along the way are therefore listed too, with no values.
    const std::map<std::string, MemoryRegistry::Values> expected = {
        {"HKCR", {}},
        {"HKCR\\AppID", {}},
        {std::string("HKCR\\AppID\\") + kAppId, {{"", "Pavona"}}},
        {"HKCR\\AppID\\Pavona.DLL", {{"AppID", kAppId}}},
        {"HKCR\\Pavona.RfCard.1", {{"", "RfCard Class"}}},
        {"HKCR\\Pavona.RfCard.1\\CLSID", {{"", kClsid}}},
        {"HKCR\\Pavona.RfCard", {{"", "RfCard Class"}}},
        {"HKCR\\Pavona.RfCard\\CLSID", {{"", kClsid}}},
        {"HKCR\\Pavona.RfCard\\CurVer", {{"", "Pavona.RfCard.1"}}},
        {"HKCR\\CLSID", {}},
        {cls, {{"", "RfCard Class"}}},
        {cls + "\\ProgID", {{"", "Pavona.RfCard.1"}}},
        {cls + "\\VersionIndependentProgID", {{"", "Pavona.RfCard"}}},
        {cls + "\\Programmable", {}},
        {cls + "\\InprocServer32",
         {{"", "C:\\it's here\\Pavona.dll"}, {"ThreadingModel", "Apartment"}}},
        {cls + "\\TypeLib", {{"", "{5ABC46C0-C37A-4382-B478-98F570D030F7}"}}},
    };
    EXPECT_EQ(reg_.keys, expected);
}

TEST_F(ControlScripts, UnregisterKeepsAppIdAndClsidAndWhatOthersKeepThere) {
    reg_.CreateKey(RegRoot::classesRoot, "CLSID\\{other}");
    reg_.CreateKey(RegRoot::classesRoot, "AppID\\{other}");
    Run(RegMode::registering);
    Run(RegMode::unregistering);
    const std::map<std::string, MemoryRegistry::Values> expected = {
        {"HKCR", {}},        {"HKCR\\AppID", {}},          {"HKCR\\AppID\\{other}", {}},
        {"HKCR\\CLSID", {}}, {"HKCR\\CLSID\\{other}", {}},
    };
    EXPECT_EQ(reg_.keys, expected);
    // A second unregistration finds nothing to remove and still succeeds.
    Run(RegMode::unregistering);
    EXPECT_EQ(reg_.keys, expected);
}

TEST_F(ControlScripts, RegisteringOverAClassKeyReplacesItWithEverythingOthersAdded) {
    const std::string cls = std::string("CLSID\\") + kClsid;
    // Creating this subkey also creates the class key itself, which SetString below needs in order
    // to succeed.
    reg_.CreateKey(RegRoot::classesRoot, cls + "\\Implemented Categories\\{x}");
    reg_.CreateKey(RegRoot::classesRoot, cls + "\\Programmable\\Extra");
    reg_.SetString(RegRoot::classesRoot, cls, "AppID", "{stale}");
    reg_.CreateKey(RegRoot::classesRoot, "Pavona.RfCard\\Extra");
    Run(RegMode::registering);
    EXPECT_FALSE(reg_.Has("HKCR\\" + cls + "\\Implemented Categories"));
    EXPECT_FALSE(reg_.Has("HKCR\\" + cls + "\\Programmable\\Extra"));
    // Equality also shows that the stale AppID value is gone, which a check for the key alone
    // would miss.
    EXPECT_EQ(reg_.keys["HKCR\\" + cls], (MemoryRegistry::Values{{"", "RfCard Class"}}));
    // Only ForceRemove keys are replaced; a plain key keeps what others put below it.
    EXPECT_TRUE(reg_.Has("HKCR\\Pavona.RfCard\\Extra"));
}

TEST(RegScriptForm, RulesQuotingAndReplacements) {
    // The text mixes a leading byte order mark, a long root name, lower-case keywords and quoted
    // names. A doubled apostrophe stands for one, and "%%" for one percent sign, so '%%%X%%%'
    // reads as "%%", "%X%", "%%" and gives "%v%". The replacement is listed as x but used as X, so
    // its name matches without regard to case.
    const RegScript s = Parse(
        "\xEF\xBB\xBFhkey_local_machine {\n"
        "  noremove 'Soft ware' { forceremove K = s 'it''s %X%' { VAL n = s '%%%X%%%' } }\n"
        "  Plain\n"
        "}\n"
        "HKCU { A { B } }",
        {{"x", "v"}});
    ASSERT_EQ(s.roots.size(), 2u);
    EXPECT_EQ(s.roots[0].root, RegRoot::localMachine);
    EXPECT_EQ(s.roots[1].root, RegRoot::currentUser);
    const RegScriptKey& soft = s.roots[0].keys.at(0);
    EXPECT_EQ(soft.name, "Soft ware");
    EXPECT_EQ(soft.rule, KeyRule::noRemove);
    EXPECT_FALSE(soft.hasDefault);
    const RegScriptKey& k = soft.subkeys.at(0);
    EXPECT_EQ(k.rule, KeyRule::forceRemove);
    EXPECT_EQ(k.defaultData, "it's v");
    ASSERT_EQ(k.values.size(), 1u);
    EXPECT_EQ(k.values[0].name, "n");
    EXPECT_EQ(k.values[0].data, "%v%");
    EXPECT_EQ(s.roots[0].keys.at(1).name, "Plain");
    EXPECT_EQ(s.roots[1].keys.at(0).subkeys.at(0).name, "B");
}

// A replacement is made after the script is split, so its text is data whatever it holds.
TEST(RegScriptForm, AReplacementCannotChangeTheScript) {
    MemoryRegistry reg;
    const RegScript s =
        Parse("HKCR { K = s '%MODULE%' }", {{"MODULE", "x' } ForceRemove CLSID { '"}});
    ASSERT_EQ(RunRegScript(s, RegMode::registering, reg), 0);
    EXPECT_EQ(reg.keys["HKCR\\K"], (MemoryRegistry::Values{{"", "x' } ForceRemove CLSID { '"}}));
    // The two are HKCR and HKCR\\K; the braces and the CLSID inside the replacement made no key.
    EXPECT_EQ(reg.keys.size(), 2u);
}

TEST(RegScriptForm, FaultsAreReportedWithTheirLine) {
    struct Case {
        const char* text;
        const char* error;
    };
    const Case kCases[] = {
        {"HKXX { }", "line 1: unknown root 'HKXX'"},
        {"HKCR {\n K = s 'open", "line 2: unterminated quoted text"},
        {"HKCR { K { }", "line 1: missing '}'"},
        {"HKCR K", "line 1: expected '{'"},
        {"HKCR { K = d '1' }", "line 1: only string values (s) are supported"},
        {"HKCR { val V = s 'x' }", "line 1: a value outside a key"},
        {"HKCR {\n\n K = s '%NOPE%' }", "line 3: unknown replacement '%NOPE%'"},
        {"HKCR { K = s '50%' }", "line 1: unmatched '%' in '50%'"},
        {"HKCR { Delete K }", "line 1: Delete is not supported"},
        {"HKCR { '' }", "line 1: an empty key name"},
        {"HKCR { K = }", "line 1: only string values (s) are supported"},
        {"HKCR { K = s }", "line 1: expected a text"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.text);
        RegScript s;
        std::string error;
        EXPECT_FALSE(ParseRegScript(c.text, {}, &s, &error));
        EXPECT_EQ(error, c.error);
    }
}

TEST(RegScriptRun, TheFirstFailureStopsTheScriptWithItsStatus) {
    MemoryRegistry reg;
    reg.failOn = "A\\B";
    // A is created, then A\\B returns 5, which ends the run before C and the sibling D. Nothing is
    // rolled back, so A stays.
    const RegScript s = Parse("HKCR { A { B { C } } D }");
    EXPECT_EQ(RunRegScript(s, RegMode::registering, reg), 5);
    EXPECT_TRUE(reg.Has("HKCR\\A"));
    EXPECT_FALSE(reg.Has("HKCR\\A\\B\\C"));
    EXPECT_FALSE(reg.Has("HKCR\\D"));
}

}  // namespace
}  // namespace pavona
