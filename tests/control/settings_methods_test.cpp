// The 22 settings methods of CRfCard as a host sees them: the result strings, and which value
// of which store each method reaches. The object is built without a driver library: the settings
// methods never need one.
#include <gtest/gtest.h>

#include <string>

#include "rfcard.h"
#include "settings_env.h"
#include "settings_store.h"

namespace {

using namespace pavona;

#ifdef _WIN32
// PathString holds wide characters on Windows and narrow ones elsewhere, so the literal needs a
// form for each.
const PathString kNoDriverFolder = L"C:\\no-such-folder";
#else
const PathString kNoDriverFolder = "/no-such-folder";
#endif

enum class Store { registry, ini };

// A row ties a method to the one value it may read. The pointer to member lets one loop run
// methods that differ only in name.
struct ReadMethod {
    const char* method;
    HRESULT (CRfCard::*call)(BSTR*);
    Store store;
    const char* name;
};

struct WriteMethod {
    const char* method;
    HRESULT (CRfCard::*call)(LONG, BSTR*);
    Store store;
    const char* name;
};

// Five values have a method for each store, and dkCombkPort has one for the INI file only, which
// makes eleven rows. The value names are spelled out here while kAllNames takes the constants, so
// a constant that drifts from the stored name shows up as a mismatch.
const ReadMethod kReadMethods[] = {
    {"readPsamIndexReg", &CRfCard::readPsamIndexReg, Store::registry, "PasmCardIndex"},
    {"readPsamIndexIni", &CRfCard::readPsamIndexIni, Store::ini, "PasmCardIndex"},
    {"readCommReg", &CRfCard::readCommReg, Store::registry, "dkComPort"},
    {"readCommIni", &CRfCard::readCommIni, Store::ini, "dkComPort"},
    {"readCpuCardTypeReg", &CRfCard::readCpuCardTypeReg, Store::registry, "CpuCardType"},
    {"readCpuCardTypeIni", &CRfCard::readCpuCardTypeIni, Store::ini, "CpuCardType"},
    {"readCard_TypeReg", &CRfCard::readCard_TypeReg, Store::registry, "Card_Type"},
    {"readCard_TypeIni", &CRfCard::readCard_TypeIni, Store::ini, "Card_Type"},
    {"readM1EnModeReg", &CRfCard::readM1EnModeReg, Store::registry, "m1Card_CyptMode"},
    {"readM1EnModeIni", &CRfCard::readM1EnModeIni, Store::ini, "m1Card_CyptMode"},
    {"readCommbkIni", &CRfCard::readCommbkIni, Store::ini, "dkCombkPort"},
};

const WriteMethod kWriteMethods[] = {
    {"writePsamIndexReg", &CRfCard::writePsamIndexReg, Store::registry, "PasmCardIndex"},
    {"writePsamIndexIni", &CRfCard::writePsamIndexIni, Store::ini, "PasmCardIndex"},
    {"writeCommReg", &CRfCard::writeCommReg, Store::registry, "dkComPort"},
    {"writeCommIni", &CRfCard::writeCommIni, Store::ini, "dkComPort"},
    {"writeCpuCardTypeReg", &CRfCard::writeCpuCardTypeReg, Store::registry, "CpuCardType"},
    {"writeCpuCardTypeIni", &CRfCard::writeCpuCardTypeIni, Store::ini, "CpuCardType"},
    {"writeCard_TypeReg", &CRfCard::writeCard_TypeReg, Store::registry, "Card_Type"},
    {"writeCard_TypeIni", &CRfCard::writeCard_TypeIni, Store::ini, "Card_Type"},
    {"writeM1EnModeReg", &CRfCard::writeM1EnModeReg, Store::registry, "m1Card_CyptMode"},
    {"writeM1EnModeIni", &CRfCard::writeM1EnModeIni, Store::ini, "m1Card_CyptMode"},
    {"writeCommbkIni", &CRfCard::writeCommbkIni, Store::ini, "dkCombkPort"},
};

// The tests walk all six names in both stores, so that a method touching a value other than its
// own is noticed.
constexpr const char* kAllNames[] = {kPsamIndexName,   kCommName,     kCommbkName,
                                     kCpuCardTypeName, kCardTypeName, kM1EnModeName};

// The result string as narrow text; results are ASCII.
std::string Take(BSTR text) {
    std::string out;
    // SysStringLen gives 0 for a null BSTR and SysFreeString accepts one, so a result that was
    // never set comes out as an empty string.
    for (unsigned i = 0; i < SysStringLen(text); ++i) {
        out += static_cast<char>(text[i]);
    }
    // Take frees the string it is given, so the caller must not use or free that BSTR afterwards.
    SysFreeString(text);
    return out;
}

std::string Call(CRfCard& card, const ReadMethod& m) {
    BSTR result = nullptr;
    // The inner parentheses are required, because a function call binds tighter than the .*
    // operator.
    EXPECT_EQ((card.*m.call)(&result), S_OK);
    return Take(result);
}

std::string Call(CRfCard& card, const WriteMethod& m, LONG value) {
    BSTR result = nullptr;
    EXPECT_EQ((card.*m.call)(value, &result), S_OK);
    return Take(result);
}

// The store's own reading of a value: "<code>|<text>".
std::string Peek(Store store, const char* name) {
    // Starts zeroed, so when a failed read leaves the buffer alone the result is the bare code,
    // such as "2|" for a registry value that is missing.
    SettingText mbuf = {};
    const int code =
        store == Store::registry ? ReadRegSetting(name, mbuf) : ReadIniSetting(name, mbuf);
    return std::to_string(code) + "|" + mbuf;
}

class SettingsMethodsTest : public ::testing::Test {
  protected:
    CRfCard card_{kNoDriverFolder};
};

TEST_F(SettingsMethodsTest, EachWriteMethodReachesOnlyItsValueInItsStore) {
    for (const WriteMethod& m : kWriteMethods) {
        SCOPED_TRACE(m.method);
        // Built inside the loop, so each method starts with empty stores and a value left by the
        // previous one cannot hide an error.
        SettingsEnv env;
        env.CreateKey();
        EXPECT_EQ(Call(card_, m, -77), "0|");
        for (const char* name : kAllNames) {
            SCOPED_TRACE(name);
            const bool mine = std::string(name) == m.name;
            // The stores report an absent value differently: the registry gives code 2 and no
            // text, while the INI file gives success and the default 0. Hence "2|" here and "0|0"
            // below.
            EXPECT_EQ(Peek(Store::registry, name),
                      mine && m.store == Store::registry ? "0|-77" : "2|");
            EXPECT_EQ(Peek(Store::ini, name), mine && m.store == Store::ini ? "0|-77" : "0|0");
        }
    }
}

TEST_F(SettingsMethodsTest, EachReadMethodReadsItsValueFromItsStore) {
    for (const ReadMethod& m : kReadMethods) {
        SCOPED_TRACE(m.method);
        SettingsEnv env;
        env.CreateKey();
        for (const char* name : kAllNames) {
            const bool mine = std::string(name) == m.name;
            // Of the twelve slots, six names in two stores, only the one the method should read
            // holds 55. A read from the wrong name or the wrong store therefore returns 66.
            ASSERT_EQ(WriteRegSetting(name, mine && m.store == Store::registry ? 55 : 66), 0);
            ASSERT_EQ(WriteIniSetting(name, mine && m.store == Store::ini ? 55 : 66), 0);
        }
        EXPECT_EQ(Call(card_, m), "0|55|");
    }
}

// Runs in two stages. Without the key, registry methods give code 1 and INI reads still succeed
// with 0; once the key exists but is empty, registry reads give code 2.
TEST_F(SettingsMethodsTest, FailuresComeBackInTheResultString) {
    SettingsEnv env;
    for (const ReadMethod& m : kReadMethods) {
        SCOPED_TRACE(m.method);
        EXPECT_EQ(Call(card_, m), m.store == Store::registry ? "1||" : "0|0|");
    }
    for (const WriteMethod& m : kWriteMethods) {
        if (m.store == Store::registry) {
            SCOPED_TRACE(m.method);
            EXPECT_EQ(Call(card_, m, 3), "1|");
        }
    }
    // Checked before CreateKey, to show that the failed writes did not create the key themselves.
    EXPECT_FALSE(env.KeyExists());
    env.CreateKey();
    for (const ReadMethod& m : kReadMethods) {
        if (m.store == Store::registry) {
            SCOPED_TRACE(m.method);
            EXPECT_EQ(Call(card_, m), "2||");
        }
    }
}

TEST_F(SettingsMethodsTest, HostSeesWhatTheStoresHold) {
    SettingsEnv env;
    env.CreateKey();
    BSTR result = nullptr;
    ASSERT_EQ(card_.writeCommReg(3, &result), S_OK);
    EXPECT_EQ(Take(result), "0|");
    ASSERT_EQ(card_.readCommReg(&result), S_OK);
    EXPECT_EQ(Take(result), "0|3|");

    ASSERT_EQ(card_.writeCommReg(-5, &result), S_OK);
    EXPECT_EQ(Take(result), "0|");
    std::uint32_t type = 0;
    std::string data;
    ASSERT_TRUE(env.ReadValue("dkComPort", &type, &data));
    EXPECT_EQ(type, kRegSz);
    // The host sees only "-5", but the registry holds 20 bytes: two characters and eighteen zeros.
    EXPECT_EQ(data, std::string("-5") + std::string(18, '\0'));
    ASSERT_EQ(card_.readCommReg(&result), S_OK);
    EXPECT_EQ(Take(result), "0|-5|");

    // The explicit length 5 keeps the terminating zero in the data. The value is neither a number
    // nor 20 bytes long, and the text must still reach the host unchanged.
    env.PlantValue("dkComPort", kRegSz, std::string("COM3\0", 5));
    ASSERT_EQ(card_.readCommReg(&result), S_OK);
    EXPECT_EQ(Take(result), "0|COM3|");

    ASSERT_EQ(card_.writeCommIni(12, &result), S_OK);
    EXPECT_EQ(Take(result), "0|");
    ASSERT_EQ(card_.readCommIni(&result), S_OK);
    EXPECT_EQ(Take(result), "0|12|");
    // dkCombkPort still reads as the default 0 after dkComPort was written, so the two INI values
    // are separate. The registry read that follows shows that the INI write left that store alone
    // too.
    ASSERT_EQ(card_.readCommbkIni(&result), S_OK);
    EXPECT_EQ(Take(result), "0|0|");
    ASSERT_EQ(card_.readCommReg(&result), S_OK);
    EXPECT_EQ(Take(result), "0|COM3|");
}

TEST_F(SettingsMethodsTest, NullResultLocationIsRefusedBeforeAnyWrite) {
    SettingsEnv env;
    env.CreateKey();
    for (const WriteMethod& m : kWriteMethods) {
        SCOPED_TRACE(m.method);
        EXPECT_EQ((card_.*m.call)(9, nullptr), E_POINTER);
    }
    for (const ReadMethod& m : kReadMethods) {
        SCOPED_TRACE(m.method);
        EXPECT_EQ((card_.*m.call)(nullptr), E_POINTER);
    }
    for (const char* name : kAllNames) {
        SCOPED_TRACE(name);
        EXPECT_EQ(Peek(Store::registry, name), "2|");
    }
    // Looks for the file itself, because reading a value would give "0|0" both for a missing file
    // and for a stored zero.
    EXPECT_FALSE(env.IniExists());
}

}  // namespace
