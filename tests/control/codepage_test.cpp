// Texts in a double-byte code page: this program runs with a Chinese default locale (code page
// 936 under Wine, GBK natively).
#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <string>

#include "rfcard.h"
#include "test_support.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <langinfo.h>
#include <locale.h>

#include <cstdlib>

#include "driver_library.h"
#endif

namespace {

#ifndef _WIN32
// The GBK locale is built beside this program; LC_ALL names it.
const bool kLocalePath = setenv("LOCPATH", (OwnFolder() + "/locale").c_str(), 0) == 0;
#endif

}  // namespace

#ifndef _WIN32
// glibc's newlocale does not free the search path it builds from LOCPATH. With libc's debugging
// symbols the frames are the internal __argz_* names; without them, the exported aliases.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:^__argz_create_sep\nleak:^argz_create_sep\n"
           "leak:^__argz_add_sep\nleak:^argz_add_sep\n";
}
#endif

namespace {

const char16_t kCard[] = u"\u5361";  // two bytes, BF A8, in code page 936

class DoubleByteCodePage : public ::testing::Test {
  protected:
    void SetUp() override {
#ifdef _WIN32
        ASSERT_EQ(GetACP(), 936u) << "run this program with LANG=zh_CN.UTF-8";
#else
        locale_t user = newlocale(LC_ALL_MASK, "", nullptr);
        ASSERT_TRUE(kLocalePath);
        ASSERT_NE(user, nullptr) << "run this program with LC_ALL=zh_CN.GBK";
        EXPECT_STREQ(nl_langinfo_l(CODESET, user), "GBK");
        freelocale(user);
#endif
        ASSERT_TRUE(driver_.ok());
    }

    std::u16string ModiKeyLook(const std::u16string& cardno) {
        const Bstr c(cardno.c_str());
        const Bstr k(u"KEY");
        BSTR r = nullptr;
        EXPECT_EQ(card_.rf_modi_key_look(c, k, &r), S_OK);
        return Take(r);
    }

    CRfCard card_{VariantFolder("full")};
    TestDriver driver_{VariantFolder("full")};
};

std::u16string Repeat(const std::u16string& s, int n) {
    std::u16string out;
    for (int i = 0; i < n; ++i) {
        out += s;
    }
    return out;
}

TEST_F(DoubleByteCodePage, TextsAreConvertedAndADoubleByteCharacterCountsTwoAndIsNeverSplit) {
    std::string fourteen;
    for (int i = 0; i < 14; ++i) {
        fourteen += "\\xBF\\xA8";
    }
    struct Case {
        const char* what;
        std::u16string cardno;
        std::string args;  // empty: refused
    };
    const Case kCases[] = {
        {"one character", kCard, "t30:\\xBF\\xA8,t30:KEY"},
        {"14 characters and one byte: 29 bytes", Repeat(kCard, 14) + u"X",
         "t30:" + fourteen + "X,t30:KEY"},
        {"15 characters: 30 bytes", Repeat(kCard, 15), ""},
        {"28 bytes and one character", std::u16string(28, u'A') + kCard, ""},
        {"no equivalent in the code page", u"\u0E01", "t30:?,t30:KEY"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        driver_.Reset();
        driver_.Script("rf_modi_key_look", 0, "");
        const bool fits = !c.args.empty();
        EXPECT_EQ(ModiKeyLook(c.cardno), fits ? u"0|" : u"-9002|");
        const auto calls = driver_.Calls();
        ASSERT_EQ(calls.size(), fits ? 1u : 0u);
        if (fits) {
            EXPECT_EQ(FormatArgs(calls[0]), c.args);
        }
    }
}

TEST_F(DoubleByteCodePage, OutputTextIsReadInTheUserCodePage) {
    driver_.Script("rf_rd_cardnum", 0,
                   "\xBF\xA8"
                   "12");
    BSTR r = nullptr;
    EXPECT_EQ(card_.rf_rd_cardnum(&r), S_OK);
    EXPECT_EQ(Take(r),
              u"0|\u5361"
              u"12|");
}

TEST_F(DoubleByteCodePage, InvalidMultibyteOutputGivesAnEmptyResultString) {
    driver_.Script("rd_money", 3, "\x81\x7F");  // a lead byte with a byte that cannot follow it
    BSTR r = nullptr;
    EXPECT_EQ(card_.rd_money(&r), S_OK);
    EXPECT_EQ(Take(r), u"");
}

// A driver that fills its whole output buffer is cut to a whole character: the stray lead byte
// of a double-byte character must not reach the result string, where it would swallow the bar.
TEST_F(DoubleByteCodePage, AnUnterminatedOutputIsCutAtACharacterBoundary) {
    struct Case {
        const char* what;
        std::string bytes;  // written without a terminator
        std::u16string text;
    };
    const std::string a28(28, 'A');
    const Case kCases[] = {
        {"28 bytes and a character across the end", a28 + "\xBF\xA8", U16(a28)},
        {"27 bytes and a character in the last two", std::string(27, 'A') + "\xBF\xA8" + "B",
         U16(std::string(27, 'A')) + kCard},
        {"single bytes only", std::string(30, 'C'), U16(std::string(29, 'C'))},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        driver_.Script("rf_rd_cardnum", 5, c.bytes, false);
        BSTR r = nullptr;
        EXPECT_EQ(card_.rf_rd_cardnum(&r), S_OK);
        EXPECT_EQ(Take(r), u"5|" + c.text + u"|");
    }
}

// The conversion reads the user's code page without changing the C runtime's locale, which the
// whole process shares with its host.
TEST_F(DoubleByteCodePage, TheHostsLocaleIsTheSameAfterACall) {
    ASSERT_NE(std::setlocale(LC_ALL, "C"), nullptr);
    const std::string before = std::setlocale(LC_ALL, nullptr);
    driver_.Script("rf_rd_cardnum", 0, "\xBF\xA8");
    BSTR r = nullptr;
    EXPECT_EQ(card_.rf_rd_cardnum(&r), S_OK);
    EXPECT_EQ(Take(r), u"0|\u5361|");
    EXPECT_EQ(card_.rf_link_com(4, &r), S_OK);
    EXPECT_EQ(Take(r), u"0|");
    EXPECT_EQ(std::setlocale(LC_ALL, nullptr), before);
    char number[16] = {};
    std::snprintf(number, sizeof number, "%.1f", 1.5);
    EXPECT_STREQ(number, "1.5");
}

}  // namespace

#ifndef _WIN32
// The locale is built once per thread, yet a host that names another character set in its
// environment gets it from the next call on, and the thread's own locale is left as it was.
TEST_F(DoubleByteCodePage, AnotherCharacterSetNamedInTheEnvironmentIsTakenFromTheNextCall) {
    const std::string gbk = std::getenv("LC_ALL");
    const locale_t threadBefore = uselocale(nullptr);
    struct Case {
        const char* lcAll;
        const char* bytes;
        std::u16string result;
    };
    const Case kCases[] = {
        {gbk.c_str(), "\xBF\xA8", u"0|\u5361|"},
        {"C.UTF-8", "\xE5\x8D\xA1", u"0|\u5361|"},
        {"C.UTF-8", "\xBF\xA8", u""},  // not UTF-8
        {gbk.c_str(), "\xBF\xA8", u"0|\u5361|"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.lcAll);
        ASSERT_EQ(setenv("LC_ALL", c.lcAll, 1), 0);
        driver_.Script("rf_rd_cardnum", 0, c.bytes);
        BSTR r = nullptr;
        EXPECT_EQ(card_.rf_rd_cardnum(&r), S_OK);
        EXPECT_EQ(Take(r), c.result);
        EXPECT_EQ(uselocale(nullptr), threadBefore);
    }
    ASSERT_EQ(setenv("LC_ALL", gbk.c_str(), 1), 0);
}
#endif
