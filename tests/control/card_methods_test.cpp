// The card methods against the test driver library: what each entry point receives and what
// result string comes back, with the full library, a partial one and none.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <regex>
#include <string>

#include "method_table.h"
#include "rfcard.h"
#include "rfcard_methods.h"
#include "test_support.h"

namespace {

// The standard inputs, each text naming its parameter.
struct StandardInputs {
    // The texts differ from each other, so swapped arguments show up in the recorded call. They
    // use capital letters only, which the pattern in the null and empty test relies on.
    Bstr cardno{u"CARDNO"}, key{u"KEY"}, keya{u"KEYA"}, send{u"SEND"}, rfkey{u"RFKEY"},
        usercode{u"USERCODE"}, oldpwd{u"OLDPWD"}, newpwd{u"NEWPWD"}, userkey{u"USERKEY"},
        cardid{u"CARDID"}, cardkey{u"CARDKEY"};
    Inputs get() const {
        // Filled by position, so this order must follow that of Inputs. A slip would hand a method
        // the wrong text.
        return {cardno, key, keya, send, rfkey, usercode, oldpwd, newpwd, userkey, cardid, cardkey};
    }
};

std::u16string Expected(Form form, int code, const std::string& text) {
    // Code 5 gives "5|" in the code form. The other form adds the text and a second bar, so an
    // empty text gives "5||".
    return U16(form == Form::kCode ? std::to_string(code) + "|"
                                   : std::to_string(code) + "|" + text + "|");
}

// Distinct per method, negative for some, so a result cannot come from the wrong entry point.
int CodeFor(std::size_t index) {
    // Index 0 gives -17000, 16 gives -984 and 17 gives 17. No index yields -9001 or -9002, so a
    // scripted code cannot pass for one of the control's own results.
    return static_cast<int>(index) * 1001 - 17000;
}

bool InPartialLibrary(const char* name) {
    // These three names must match what the "partial" library lacks; the tests below choose their
    // expected results by this answer.
    return std::strcmp(name, "rf_version") != 0 && std::strcmp(name, "rd_money") != 0 &&
           std::strcmp(name, "Encry_Id") != 0;
}

class CardMethods : public ::testing::Test {
  protected:
    // A fatal failure here makes the framework skip the test body, so no test runs against a
    // driver that did not open.
    void SetUp() override { ASSERT_TRUE(driver_.ok()) << "test driver library not found"; }

    // Calls `m` once and checks it reached its own entry point with `args`.
    std::u16string CallOnce(const MethodCase& m, const Inputs& in, const std::string& args) {
        // Clearing first makes the count below cover this one call. The script has to follow, and
        // both must come before the invocation.
        driver_.Reset();
        // The text is scripted for code-only methods too. Expected leaves it out for them, so a
        // method that wrongly returned it would fail.
        driver_.Script(m.name, code_, "1A2B3C4D");
        BSTR r = nullptr;
        EXPECT_EQ(m.invoke(card_, in, &r), S_OK);
        const auto calls = driver_.Calls();
        // The fatal ASSERT macros need a function returning void, so this one uses EXPECT and
        // guards the access to calls[0] itself.
        EXPECT_EQ(calls.size(), 1u);
        if (!calls.empty()) {
            EXPECT_STREQ(calls[0].name, m.name);
            EXPECT_EQ(FormatArgs(calls[0]), args);
        }
        return Take(r);
    }

    CRfCard card_{VariantFolder("full")};
    TestDriver driver_{VariantFolder("full")};
    StandardInputs std_;
    // CallOnce scripts this as the entry point's return value. A test that leaves it alone works
    // with 0.
    int code_ = 0;
};

// The cases cover the card methods of the control's list, in its order.
TEST(CardMethodList, TheCasesAreTheCardMethodsOfTheControlsList) {
    // Fatal on a mismatch, because the loop uses one index for both tables. The comparison is by
    // position, so a reordered table fails as well as an incomplete one.
    ASSERT_EQ(std::size(kMethods), pavona::kCardMethodCount);
    for (std::size_t i = 0; i < std::size(kMethods); ++i) {
        EXPECT_STREQ(kMethods[i].name, pavona::kMethods[i].name);
        EXPECT_EQ(pavona::kMethods[i].group, pavona::MethodGroup::card);
    }
}

TEST_F(CardMethods, EachMethodCallsItsEntryPointWithItsArgumentsAndFormsItsResult) {
    for (std::size_t i = 0; i < std::size(kMethods); ++i) {
        const MethodCase& m = kMethods[i];
        SCOPED_TRACE(m.name);
        // Must be set before CallOnce, which reads it when scripting the driver.
        code_ = CodeFor(i);
        EXPECT_EQ(CallOnce(m, std_.get(), m.args), Expected(m.form, code_, "1A2B3C4D"));
    }
}

TEST_F(CardMethods, NullAndEmptyStringsArriveAsEmptyTexts) {
    const Bstr empty(u"");
    const Inputs nulls{};
    const Inputs empties{empty, empty, empty, empty, empty, empty,
                         empty, empty, empty, empty, empty};
    for (const Inputs* in : {&nulls, &empties}) {
        for (const MethodCase& m : kMethods) {
            SCOPED_TRACE(std::string(m.name) + (in == &nulls ? " null" : " empty"));
            // Removes the letters after each text's size and keeps the rest: "t30:CARDNO,t30:KEY"
            // becomes "t30:,t30:". Sizes and numbers must therefore still arrive unchanged when
            // the texts are null or empty.
            const std::string blank =
                std::regex_replace(m.args, std::regex("(t\\d+:)[A-Z]+"), "$1");
            // code_ is still 0 here, hence the 0 in the expected result.
            EXPECT_EQ(CallOnce(m, *in, blank), Expected(m.form, 0, "1A2B3C4D"));
        }
    }
}

TEST_F(CardMethods, ResultStringsOfTheDocumentedExamples) {
    struct Example {
        const char* name;
        int code;
        const char* text;  // null: the entry point writes nothing
        const char16_t* expected;
    };
    // The lowest int is written as a subtraction because 2147483648 does not fit an int. 0x0102 is
    // 256 + 2, shown in decimal as 258. The last two rows script a text that must not appear,
    // since their methods return the code alone.
    constexpr Example kExamples[] = {
        {"rf_rd_cardnum", 0, "1A2B3C4D", u"0|1A2B3C4D|"},
        {"rd_card", 5, nullptr, u"5||"},
        {"rf_link_com", -1, nullptr, u"-1|"},
        {"rf_rd_serial", -2147483647 - 1, "", u"-2147483648||"},
        {"rf_version", 0x0102, "TEXT", u"258|"},
        {"rf_card", 36864, "TEXT", u"36864|"},
    };
    for (const Example& e : kExamples) {
        SCOPED_TRACE(e.name);
        const MethodCase* m = nullptr;
        for (const MethodCase& c : kMethods) {
            if (std::strcmp(c.name, e.name) == 0) {
                m = &c;
            }
        }
        // Stops on a name that matches no method, before the null pointer is used below.
        ASSERT_NE(m, nullptr);
        driver_.Reset();
        // An entry point that writes nothing and one that writes an empty text are scripted
        // differently, yet both must end in an empty text, as in "5||".
        if (e.text == nullptr) {
            driver_.ScriptCode(e.name, e.code);
        } else {
            driver_.Script(e.name, e.code, e.text);
        }
        BSTR r = nullptr;
        EXPECT_EQ(m->invoke(card_, std_.get(), &r), S_OK);
        EXPECT_EQ(Take(r), e.expected);
    }
}

TEST_F(CardMethods, NullResultLocationIsRefusedBeforeAnyCall) {
    for (const MethodCase& m : kMethods) {
        SCOPED_TRACE(m.name);
        driver_.Reset();
        // With nowhere to put a result string, the refusal can only be told through the HRESULT.
        // Every other case in these tests returns S_OK and reports its failure inside the string.
        EXPECT_EQ(m.invoke(card_, std_.get(), nullptr), E_POINTER);
        EXPECT_TRUE(driver_.Calls().empty());
    }
}

TEST_F(CardMethods, TextsUpToTheirBufferLessOneArriveWholeLongerOnesAreRefused) {
    struct Case {
        // Not only a label: its first word selects the method called below, so a new row must
        // start with "cardno", "send" or "cardid".
        const char* what;
        std::size_t length;
        bool called;
    };
    // The terminator takes the last byte, so a 30-byte buffer holds 29 characters and a 60-byte
    // one holds 59. Each pair of rows tests both sides of that limit.
    constexpr Case kCases[] = {
        {"cardno of 29 bytes", 29, true}, {"cardno of 30 bytes", 30, false},
        {"send of 59 bytes", 59, true},   {"send of 60 bytes", 60, false},
        {"cardid of 29 bytes", 29, true}, {"cardid of 30 bytes", 30, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        // The letter depends on the length: 29 % 26 is 3, giving 'D', and 30 % 26 is 4, giving
        // 'E'.
        const std::string text(c.length, 'A' + static_cast<char>(c.length % 26));
        const Bstr s(U16(text).c_str());
        driver_.Reset();
        // All three are scripted with different codes, so reaching the wrong entry point changes
        // the result.
        driver_.Script("rf_modi_key_look", 7, "");
        driver_.Script("rf_wr_card", 8, "");
        driver_.Script("Encry_Id", 9, "OUT");
        BSTR r = nullptr;
        std::u16string expected;
        std::string args;
        const char* entry;
        if (std::strncmp(c.what, "cardno", 6) == 0) {
            EXPECT_EQ(card_.rf_modi_key_look(s, std_.key, &r), S_OK);
            entry = "rf_modi_key_look";
            // A refusal keeps the form of the method's normal result: "-9002|" for a code alone,
            // "-9002||" where a text would follow.
            expected = c.called ? u"7|" : u"-9002|";
            args = "t30:" + text + ",t30:KEY";
        } else if (std::strncmp(c.what, "send", 4) == 0) {
            EXPECT_EQ(card_.rf_wr_card(1, 2, 3, 4, s, &r), S_OK);
            entry = "rf_wr_card";
            expected = c.called ? u"8|" : u"-9002|";
            args = "i:1,i:2,i:3,i:4,t60:" + text;
        } else {
            EXPECT_EQ(card_.Encry_Id(std_.cardkey, s, &r), S_OK);
            entry = "Encry_Id";
            expected = c.called ? u"9|OUT|" : u"-9002||";
            args = "t30:CARDKEY,t30:" + text + ",o100";
        }
        EXPECT_EQ(Take(r), expected);
        const auto calls = driver_.Calls();
        // Fatal because calls[0] is read next. For a refused text the count must be zero: nothing
        // is cut short and passed on.
        ASSERT_EQ(calls.size(), c.called ? 1u : 0u);
        if (c.called) {
            EXPECT_STREQ(calls[0].name, entry);
            EXPECT_EQ(FormatArgs(calls[0]), args);
        }
    }
}

TEST_F(CardMethods, ARefusedTextStopsTheCallEvenWhenOtherTextsFit) {
    // One character more than a 30-byte buffer can hold beside its terminator.
    const Bstr tooLong(U16(std::string(30, 'N')).c_str());
    BSTR r = nullptr;
    // The long text comes after two that fit, so every text has to be checked before the entry
    // point is called.
    EXPECT_EQ(card_.Rf_Card_Back(1, std_.usercode, std_.oldpwd, tooLong, 2, 3, 4, 5, &r), S_OK);
    EXPECT_EQ(Take(r), u"-9002|");
    EXPECT_EQ(card_.rf_modi_keya_look_other(std_.cardno, std_.key, 1, tooLong, &r), S_OK);
    EXPECT_EQ(Take(r), u"-9002|");
    // Nothing was reset in between, so this one check covers both methods.
    EXPECT_TRUE(driver_.Calls().empty());
}

TEST_F(CardMethods, EncryIdKeepsA99ByteTextWholeWithTheLongestCode) {
    // With its terminator this exactly fills the 100-byte output buffer. The code adds 11
    // characters and the bars two, making a result of 112 characters that must come back uncut.
    const std::string text(99, 'E');
    driver_.Script("Encry_Id", -2147483647 - 1, text);
    BSTR r = nullptr;
    EXPECT_EQ(card_.Encry_Id(std_.cardkey, std_.cardid, &r), S_OK);
    EXPECT_EQ(Take(r), U16("-2147483648|" + text + "|"));
}

TEST_F(CardMethods, AnOutputTextLeftUnterminatedIsReadWithinItsBuffer) {
    struct Case {
        const char* name;
        std::size_t size;
    };
    constexpr Case kCases[] = {{"rf_rd_cardnum", 30}, {"rf_rd_card", 60}, {"Encry_Id", 100}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // The text fills the whole buffer and the last argument leaves out the terminator, so a
        // plain string read would run past the end.
        driver_.Script(c.name, 1, std::string(c.size, 'Z'), false);
    }
    BSTR r = nullptr;
    card_.rf_rd_cardnum(&r);
    // One byte is given up for the terminator: 30 written bytes read back as 29, and likewise 60
    // as 59 and 100 as 99.
    EXPECT_EQ(Take(r), U16("1|" + std::string(29, 'Z') + "|"));
    card_.rf_rd_card(0, 0, 0, 0, &r);
    EXPECT_EQ(Take(r), U16("1|" + std::string(59, 'Z') + "|"));
    card_.Encry_Id(std_.cardkey, std_.cardid, &r);
    EXPECT_EQ(Take(r), U16("1|" + std::string(99, 'Z') + "|"));
}

// Every method's result without a bound entry point.
void ExpectAllAbsent(CRfCard& card, const Inputs& in, const char* only = nullptr) {
    for (const MethodCase& m : kMethods) {
        // Only whether `only` is null counts, not its wording. When set, names the partial library
        // has are skipped, leaving the three it lacks.
        if (only != nullptr && InPartialLibrary(m.name)) {
            continue;
        }
        SCOPED_TRACE(m.name);
        BSTR r = nullptr;
        EXPECT_EQ(m.invoke(card, in, &r), S_OK);
        EXPECT_EQ(Take(r), m.form == Form::kCode ? u"-9001|" : u"-9001||");
    }
}

TEST(Binding, WithoutALibraryTheObjectWorksAndEveryMethodReportsNoEntryPoint) {
    StandardInputs in;
    {
        // Each card has its own scope, so the first is gone before the second is built and
        // checked.
        CRfCard card(VariantFolder("none"));
        EXPECT_FALSE(DriverLoaded());
        ExpectAllAbsent(card, in.get());
    }
    {
        CRfCard card;  // the program's own folder holds no driver either
        EXPECT_FALSE(DriverLoaded());
        ExpectAllAbsent(card, in.get());
    }
}

TEST(Binding, APartialLibraryAffectsOnlyTheMethodsOfMissingNames) {
    TestDriver driver(VariantFolder("partial"));
    ASSERT_TRUE(driver.ok());
    CRfCard card(VariantFolder("partial"));
    StandardInputs in;
    ExpectAllAbsent(card, in.get(), "missing only");
    {
        // An absent entry point is reported before a text that does not fit.
        const Bstr tooLong(U16(std::string(30, 'N')).c_str());
        BSTR r = nullptr;
        EXPECT_EQ(card.Encry_Id(tooLong, tooLong, &r), S_OK);
        EXPECT_EQ(Take(r), u"-9001||");
    }
    for (const MethodCase& m : kMethods) {
        SCOPED_TRACE(m.name);
        driver.Reset();
        // Missing names are scripted as well, so a result of 42 from one of them would reveal a
        // call that should not happen.
        driver.Script(m.name, 42, "T");
        BSTR r = nullptr;
        EXPECT_EQ(m.invoke(card, in.get(), &r), S_OK);
        const auto calls = driver.Calls();
        if (InPartialLibrary(m.name)) {
            EXPECT_EQ(Take(r), Expected(m.form, 42, "T"));
            ASSERT_EQ(calls.size(), 1u);
            EXPECT_STREQ(calls[0].name, m.name);
        } else {
            EXPECT_EQ(Take(r), m.form == Form::kCode ? u"-9001|" : u"-9001||");
            EXPECT_TRUE(calls.empty());
        }
    }
}

TEST(Binding, TwoObjectsHoldTwoReferencesAndTheSecondReleaseFreesTheLibrary) {
    // The final checks mean something only if no earlier test left the library loaded, so the test
    // stops here otherwise.
    ASSERT_FALSE(DriverLoaded());
    auto first = std::make_unique<CRfCard>(VariantFolder("full"));
    auto second = std::make_unique<CRfCard>(VariantFolder("full"));
    ASSERT_TRUE(DriverLoaded());
    // Release followed by destruction must give up one reference, not two. A second one would
    // unload the library under `second` and fail the next check.
    first->FinalRelease();
    first.reset();
    EXPECT_TRUE(DriverLoaded());
    {
        // The scope matters: a TestDriver keeps the library loaded itself, so it must be gone
        // before the unload is checked below.
        TestDriver driver(VariantFolder("full"));
        ASSERT_TRUE(driver.ok());
        driver.Script("rf_beep", 3, "");
        BSTR r = nullptr;
        EXPECT_EQ(second->rf_beep(2, &r), S_OK);
        EXPECT_EQ(Take(r), u"3|");
        ASSERT_EQ(driver.Calls().size(), 1u);
    }
    second->FinalRelease();
    // The library goes at FinalRelease, while the object still exists; it must then answer as if
    // never bound.
    EXPECT_FALSE(DriverLoaded());
    BSTR r = nullptr;
    EXPECT_EQ(second->rf_card(&r), S_OK);  // after release nothing is called
    EXPECT_EQ(Take(r), u"-9001|");
    // Destroying an object that has already been released must be harmless.
    second.reset();
    EXPECT_FALSE(DriverLoaded());
}

TEST(Binding, BindingAndReleaseCallNoEntryPoint) {
    TestDriver driver(VariantFolder("full"));  // keeps the recording across the objects' lives
    ASSERT_TRUE(driver.ok());
    {
        // Covers both ways an object ends: released and then destroyed, and destroyed without a
        // release.
        CRfCard released(VariantFolder("full"));
        released.FinalRelease();
        CRfCard destroyed(VariantFolder("full"));
    }
    // Still loaded through `driver` alone, which is why the recording can be read after both cards
    // are gone.
    EXPECT_TRUE(DriverLoaded());
    EXPECT_TRUE(driver.Calls().empty());
}

TEST(Binding, ALibraryPlantedInTheCurrentDirectoryIsNotLoaded) {
    const PathString planted = VariantFolder("planted");
    {
        CurrentDirectory cwd(planted);
        // One card uses the default folder and the other an explicit one without a driver. Neither
        // may fall back to the current directory, which holds a working copy at this point.
        CRfCard byDefault;
        CRfCard fromEmptyFolder(VariantFolder("none"));
        EXPECT_FALSE(DriverLoaded());
        BSTR r = nullptr;
        byDefault.rf_card(&r);
        EXPECT_EQ(Take(r), u"-9001|");
        fromEmptyFolder.rf_card(&r);
        EXPECT_EQ(Take(r), u"-9001|");
    }
    // The planted copy is a working driver: loaded from its folder, it answers.
    CRfCard fromPlanted(planted);
    TestDriver driver(planted);
    ASSERT_TRUE(driver.ok());
    driver.Script("rf_card", 11, "");
    BSTR r = nullptr;
    fromPlanted.rf_card(&r);
    EXPECT_EQ(Take(r), u"11|");
}

// A folder given to the constructor is read as it stands: a relative one would be found against
// the current directory, so it is refused and nothing is loaded.
TEST(Binding, ARelativeFolderIsRefused) {
    const PathString planted = VariantFolder("planted");
    // Cuts off the last path component, leaving the parent folder. With that as current directory,
    // "planted" names a folder that really holds a driver, so a failure to load means refusal and
    // not a missing file.
    const PathString drivers = planted.substr(0, planted.find_last_of(RF_PATH("/\\")));
    CurrentDirectory cwd(drivers);
    const PathString kRelative[] = {
        RF_PATH("planted"),
        RF_PATH("./planted"),
#ifdef _WIN32
        RF_PATH(".\\planted"),
        drivers.substr(0, 2) + RF_PATH("planted"),  // "C:planted", against the drive's folder
        drivers.substr(2) + RF_PATH("\\planted"),   // from the root of the current drive
#endif
    };
    // The card is destroyed at the end of each round, so DriverLoaded answers for the current
    // folder alone.
    for (const PathString& folder : kRelative) {
        CRfCard card(folder);
        EXPECT_FALSE(DriverLoaded());
        BSTR r = nullptr;
        card.rf_card(&r);
        EXPECT_EQ(Take(r), u"-9001|");
    }
    // The same folder by its full path loads with the current directory unchanged, so it was the
    // relative form that made the difference.
    CRfCard absolute(planted);
    EXPECT_TRUE(DriverLoaded());
}

}  // namespace
