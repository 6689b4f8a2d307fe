// The method list of rfcard_methods.h against the type library's source, written separately:
// the same names in the same order, the same dispatch identifiers and the same parameters.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "file_text.h"
#include "rfcard_methods.h"

namespace {

// Pulls the methods out of the IDL text with regular expressions and compares them entry by entry
// with kMethods. ReadIdlMethods turns each signature into a string of letters that can be compared
// directly with MethodInfo::params. A second test checks the table by itself, for grouping and for
// lookup by name.
struct IdlMethod {
    std::string name;
    long dispid;
    std::string params;  // as MethodInfo::params
};

std::vector<IdlMethod> ReadIdlMethods() {
    const std::string idl = rftest::read_file(RF_PAVONA_IDL);
    // The id must come first and the spacing must be exact; a method laid out otherwise is skipped
    // and shows up as a wrong count in the test below.
    const std::regex method(R"(\[id\((0x[0-9a-fA-F]+)\)[^\]]*\] HRESULT (\w+)\(([^)]*)\);)");
    const std::regex param(R"(\[in\] (LONG|BSTR) \w+)");
    std::vector<IdlMethod> out;
    for (std::sregex_iterator m(idl.begin(), idl.end(), method), end; m != end; ++m) {
        IdlMethod found{(*m)[2], std::stol((*m)[1], nullptr, 16), ""};
        const std::string params = (*m)[3];
        for (std::sregex_iterator p(params.begin(), params.end(), param); p != end; ++p) {
            // "[in] LONG a, [in] BSTR b" gives "is"; the [out, retval] parameter does not match
            // and adds nothing.
            found.params += (*p)[1] == "LONG" ? 'i' : 's';
        }
        EXPECT_NE(params.find("[out, retval] BSTR* retstr"), std::string::npos) << found.name;
        out.push_back(found);
    }
    return out;
}

TEST(MethodList, MatchesTheTypeLibrarySourceInOrderWithDispatchIdsAndParameters) {
    const std::vector<IdlMethod> idl = ReadIdlMethods();
    ASSERT_EQ(idl.size(), pavona::kMethodCount);
    for (std::size_t i = 0; i < idl.size(); ++i) {
        const pavona::MethodInfo& m = pavona::kMethods[i];
        SCOPED_TRACE(idl[i].name);
        EXPECT_EQ(idl[i].name, m.name);
        EXPECT_EQ(idl[i].dispid, m.dispid);
        EXPECT_EQ(idl[i].params, m.params);
    }
}

TEST(MethodList, TheCardMethodsComeFirstAndTheSettingsMethodsEndInRegOrIni) {
    EXPECT_EQ(pavona::kCardMethodCount, 35u);
    for (const pavona::MethodInfo& m : pavona::kMethods) {
        const std::string name = m.name;
        // Needs names of at least three characters; substr would throw on a shorter one.
        const std::string tail = name.substr(name.size() - 3);
        EXPECT_EQ(m.group == pavona::MethodGroup::settings, tail == "Reg" || tail == "Ini") << name;
        // Compares addresses, so two entries sharing a name would fail here.
        EXPECT_EQ(pavona::FindMethodInfo(m.name), &m);
    }
    EXPECT_EQ(pavona::FindMethodInfo("RF_BEEP"), nullptr);
}

}  // namespace
