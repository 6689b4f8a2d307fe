// The settings store against the platform's stores: the POSIX files natively, the real registry
// and INI functions under Wine. The same cases run on both.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <string>

#include "reg_ini.h"
#include "settings_env.h"
#include "settings_store.h"

namespace pavona {
namespace {

// The registry cases loop over these five names. kCommbkName is left out because that setting
// lives only in the INI file.
constexpr const char* kRegistryNames[] = {kPsamIndexName, kCommName, kCpuCardTypeName,
                                          kCardTypeName, kM1EnModeName};
constexpr const char* kIniNames[] = {kPsamIndexName,   kCommName,     kCommbkName,
                                     kCpuCardTypeName, kCardTypeName, kM1EnModeName};
// The order matters as well as the values: "0" is written over "-5", so a byte left from the
// longer text would show. INT_MIN gives the longest text, "-2147483648", whose 11 characters and
// terminator still fit in 20 bytes.
constexpr int kValues[] = {3, -5, 0, 7, -12, INT_MAX, INT_MIN};

// Looks at the whole buffer. A string comparison with "" would stop at the first byte and miss
// anything left behind it.
bool AllZero(const SettingText& text) {
    for (const char c : text) {
        if (c != 0) {
            return false;
        }
    }
    return true;
}

// Builds the stored form of a registry value: "-5" becomes two characters and 18 zero bytes. The
// text must not be longer than 20 characters, since the unsigned subtraction would wrap around.
std::string Padded(const std::string& text) {
    return text + std::string(20 - text.size(), '\0');
}

// GoogleTest builds a new fixture, and so a new env_, for each test. The key is not created here:
// tests that need it call CreateKey first, and the missing-key case relies on its absence.
class SettingsStoreTest : public ::testing::Test {
  protected:
    SettingsEnv env_;
};

TEST_F(SettingsStoreTest, RegistryValueIsTwentyBytesOfTextAndReadsBack) {
    env_.CreateKey();
    for (const char* name : kRegistryNames) {
        for (const int value : kValues) {
            SCOPED_TRACE(std::string(name) + " = " + std::to_string(value));
            ASSERT_EQ(WriteRegSetting(name, value), 0);
            std::uint32_t type = 0;
            std::string data;
            ASSERT_TRUE(env_.ReadValue(name, &type, &data));
            EXPECT_EQ(type, kRegSz);
            // std::string equality compares length and embedded zeros too, so this one check
            // covers both the 20-byte size and the zero fill.
            EXPECT_EQ(data, Padded(std::to_string(value)));
            SettingText mbuf = {};
            EXPECT_EQ(ReadRegSetting(name, mbuf), 0);
            EXPECT_STREQ(mbuf, std::to_string(value).c_str());
        }
    }
}

// Code 1 means that the key itself could not be opened, for writes and reads alike; the read must
// also leave the buffer zeroed.
TEST_F(SettingsStoreTest, MissingKeyGivesOneAndIsNeverCreated) {
    for (const char* name : kRegistryNames) {
        SCOPED_TRACE(name);
        EXPECT_EQ(WriteRegSetting(name, 3), 1);
        SettingText mbuf = {};
        EXPECT_EQ(ReadRegSetting(name, mbuf), 1);
        EXPECT_TRUE(AllZero(mbuf));
    }
    // Checked after a write and a read of each name, so a write that created the key on demand
    // would be caught here.
    EXPECT_FALSE(env_.KeyExists());
}

// Code 2 tells an absent value in an existing key from an absent key, which gives 1.
TEST_F(SettingsStoreTest, MissingValueGivesTwo) {
    env_.CreateKey();
    // A value under a near name ("Psam" for "Pasm") is another value.
    env_.PlantValue("PsamCardIndex", kRegSz, Padded("4"));
    SettingText mbuf = {};
    EXPECT_EQ(ReadRegSetting(kPsamIndexName, mbuf), 2);
    EXPECT_TRUE(AllZero(mbuf));

    ASSERT_EQ(WriteRegSetting(kPsamIndexName, 9), 0);
    std::uint32_t type = 0;
    std::string data;
    // The name is spelled out here instead of using kPsamIndexName, which pins the spelling in the
    // store. Changing the constant to "Psam" would fail this test, and would lose touch with
    // values already saved.
    ASSERT_TRUE(env_.ReadValue("PasmCardIndex", &type, &data));
    EXPECT_EQ(data, Padded("9"));
    ASSERT_TRUE(env_.ReadValue("PsamCardIndex", &type, &data));
    EXPECT_EQ(data, Padded("4"));
}

// One planted registry value and the result expected from reading it. The size is kept apart from
// data because the bytes may hold zeros or lack a terminator: "COM3" with size 4 leaves out the
// literal's own zero, and the 31-character literal of the last row is cut to 30. A dword is
// planted as its little-endian bytes, so 0x00333231 is 31 32 33 00 and reads as "123".
struct ForeignValue {
    const char* what;
    std::uint32_t type;
    const char* data;
    std::size_t size;
    int code;
    const char* text;
};

// Values written by other programs: handed back as stored, up to the first zero byte.
constexpr ForeignValue kForeignValues[] = {
    {"text COM3", kRegSz, "COM3\0", 5, 0, "COM3"},
    {"text without terminator", kRegSz, "COM3", 4, 0, "COM3"},
    {"dword 0x00333231", kRegDword, "123\0", 4, 0, "123"},
    {"dword 3", kRegDword, "\3\0\0\0", 4, 0, "\3"},
    {"19 characters and a zero", kRegSz, "ABCDEFGHIJKLMNOPQRS\0", 20, 0, "ABCDEFGHIJKLMNOPQRS"},
    {"text after the first zero", kRegSz,
     "12\0"
     "34\0",
     6, 0, "12"},
    {"no data", 3 /* REG_BINARY */, "", 0, 0, ""},
    {"20 bytes without a zero", kRegSz, "ABCDEFGHIJKLMNOPQRST", 20, 2, ""},
    {"21 bytes", kRegSz, "ABCDEFGHIJKLMNOPQRST\0", 21, 2, ""},
    {"30 bytes", 3, "0123456789012345678901234567890", 30, 2, ""},
};

// The stored type does not affect the result; size and termination do. Up to 20 bytes are accepted
// if the text ends within them, and an empty value reads as "". Twenty bytes without a zero, or 21
// with one, give code 2 and an empty text.
TEST_F(SettingsStoreTest, ForeignRegistryValuesComeBackAsStored) {
    env_.CreateKey();
    for (const ForeignValue& c : kForeignValues) {
        SCOPED_TRACE(c.what);
        // The explicit length keeps embedded zeros; building the string from the pointer alone
        // would cut "12\0" "34\0" to "12".
        env_.PlantValue(kCommName, c.type, std::string(c.data, c.size));
        SettingText mbuf = {};
        EXPECT_EQ(ReadRegSetting(kCommName, mbuf), c.code);
        EXPECT_STREQ(mbuf, c.text);
    }
}

// Type and length must both change: a four-byte dword becomes a 20-byte text value, with nothing
// of the old data left.
TEST_F(SettingsStoreTest, WriteReplacesAForeignValue) {
    env_.CreateKey();
    env_.PlantValue(kCommName, kRegDword, std::string("\1\2\3\4", 4));
    ASSERT_EQ(WriteRegSetting(kCommName, -5), 0);
    std::uint32_t type = 0;
    std::string data;
    ASSERT_TRUE(env_.ReadValue(kCommName, &type, &data));
    EXPECT_EQ(type, kRegSz);
    EXPECT_EQ(data, Padded("-5"));
}

// Unlike the registry read, which gives 1 or 2, an INI read reports success and the default "0"
// when there is nothing to read. A caller cannot tell a missing file from a stored 0.
TEST_F(SettingsStoreTest, MissingIniFileReadsZeroAndStaysMissing) {
    for (const char* name : kIniNames) {
        SCOPED_TRACE(name);
        SettingText mbuf = {};
        EXPECT_EQ(ReadIniSetting(name, mbuf), 0);
        EXPECT_STREQ(mbuf, "0");
    }
    EXPECT_FALSE(env_.IniExists());
}

// The platform reads INI numbers as unsigned, so negative values depend on the conversion back to
// signed: -5 passes through as 4294967291 and must come out as "-5".
TEST_F(SettingsStoreTest, IniValueReadsBack) {
    for (const char* name : kIniNames) {
        for (const int value : kValues) {
            SCOPED_TRACE(std::string(name) + " = " + std::to_string(value));
            ASSERT_EQ(WriteIniSetting(name, value), 0);
            SettingText mbuf = {};
            EXPECT_EQ(ReadIniSetting(name, mbuf), 0);
            EXPECT_STREQ(mbuf, std::to_string(value).c_str());
        }
    }
}

TEST_F(SettingsStoreTest, IniWriteCreatesSectionAndEntry) {
    ASSERT_EQ(WriteIniSetting(kCommName, 12), 0);
    const std::string text = env_.ReadIni();
    const std::size_t section = text.find("[CardParam]");
    ASSERT_NE(section, std::string::npos) << text;
    // The search starts at the section header, so an entry written above [CardParam] does not
    // count.
    EXPECT_NE(text.find("dkComPort=12", section), std::string::npos) << text;

    // kCommbkName has no entry yet although file and section now exist; it must read as the
    // default and not pick up the 12 of kCommName.
    SettingText mbuf = {};
    EXPECT_EQ(ReadIniSetting(kCommbkName, mbuf), 0);
    EXPECT_STREQ(mbuf, "0");
    ASSERT_EQ(WriteIniSetting(kCommbkName, 7), 0);
    ASSERT_EQ(WriteIniSetting(kCommName, 13), 0);
    EXPECT_EQ(ReadIniSetting(kCommName, mbuf), 0);
    EXPECT_STREQ(mbuf, "13");
    // The buffer still holds "13" from the read before, so the shorter "7" passes only if it is
    // terminated properly.
    EXPECT_EQ(ReadIniSetting(kCommbkName, mbuf), 0);
    EXPECT_STREQ(mbuf, "7");
    // A read shows just one entry of that name. Searching the file text proves that the old line
    // was replaced and not left beside the new one.
    EXPECT_EQ(env_.ReadIni().find("dkComPort=12"), std::string::npos);
}

// [Other] holds the same key name ahead of [CardParam], so a write that matched on the key alone
// would change the wrong line.
TEST_F(SettingsStoreTest, IniWriteKeepsTheRestOfTheFile) {
    env_.WriteIni("[Other]\r\ndkComPort=1\r\n[CardParam]\r\nCpuCardType=4\r\n");
    ASSERT_EQ(WriteIniSetting(kCommName, 12), 0);
    SettingText mbuf = {};
    EXPECT_EQ(ReadIniSetting(kCpuCardTypeName, mbuf), 0);
    EXPECT_STREQ(mbuf, "4");
    EXPECT_EQ(ReadIniSetting(kCommName, mbuf), 0);
    EXPECT_STREQ(mbuf, "12");
    char path[kIniPathSize];
    ASSERT_TRUE(BuildIniPath(path, system_reg_ini_platform()));
    // ReadIniSetting takes no section name, so the platform is asked directly. The default -1
    // would come back as 4294967295, so 1 can only be the entry in [Other].
    EXPECT_EQ(system_reg_ini_platform().profile_int("Other", kCommName, -1, path), 1u);
}

// A whole INI file and the text expected for kCommName. Numbers wrap at 32 bits and are then taken
// as signed: 4294967295 gives -1, and 99999999999 less 23 times 2^32 gives 1215752191. The first
// matching key decides even when it has no value, so a bare dkComPort line hides the 7 after it.
struct IniText {
    const char* what;
    const char* file;
    const char* text;
};

// Entries as other programs or people may have written them, read the way Windows reads them.
constexpr IniText kIniTexts[] = {
    {"plain", "[CardParam]\r\ndkComPort=12\r\n", "12"},
    {"line feeds only", "[CardParam]\ndkComPort=12\n", "12"},
    {"case and blanks", "[cardparam]\r\n  DKCOMPORT = 15 ;x\r\n", "15"},
    {"outside the section, comment",
     "dkComPort=5\r\n[CardParam]\r\n;dkComPort=6\r\ndkComPort=7\r\n", "7"},
    {"other section", "[Other]\r\ndkComPort=9\r\n", "0"},
    {"first of two sections", "[CardParam]\r\ndkComPort=3\r\n[CardParam]\r\ndkComPort=4\r\n", "3"},
    {"key without value first", "[CardParam]\r\ndkComPort\r\ndkComPort=7\r\n", "0"},
    {"empty value", "[CardParam]\r\ndkComPort=\r\n", "0"},
    {"hex", "[CardParam]\r\ndkComPort=0x1A\r\n", "26"},
    {"octal", "[CardParam]\r\ndkComPort=0o17\r\n", "15"},
    {"binary", "[CardParam]\r\ndkComPort=0b101\r\n", "5"},
    {"digits then letters", "[CardParam]\r\ndkComPort=12abc\r\n", "12"},
    {"letters", "[CardParam]\r\ndkComPort=abc\r\n", "0"},
    {"plus sign", "[CardParam]\r\ndkComPort=+9\r\n", "9"},
    {"minus sign and trailing text", "[CardParam]\r\ndkComPort=  -3x\r\n", "-3"},
    {"quoted", "[CardParam]\r\ndkComPort=\"42\"\r\n", "42"},
    {"2^32 - 1", "[CardParam]\r\ndkComPort=4294967295\r\n", "-1"},
    {"beyond 32 bits", "[CardParam]\r\ndkComPort=99999999999\r\n", "1215752191"},
    {"minus zero", "[CardParam]\r\ndkComPort=-0\r\n", "0"},
};

TEST_F(SettingsStoreTest, IniEntriesReadAsWindowsReadsThem) {
    for (const IniText& c : kIniTexts) {
        SCOPED_TRACE(c.what);
        // Each case relies on this text replacing the previous file, because the first matching
        // entry wins and an older one would decide the result.
        env_.WriteIni(c.file);
        SettingText mbuf = {};
        EXPECT_EQ(ReadIniSetting(kCommName, mbuf), 0);
        EXPECT_STREQ(mbuf, c.text);
    }
}

// Only the write reports the failure, with 1; the read still succeeds with the default "0".
TEST_F(SettingsStoreTest, UnwritableIniFileGivesOne) {
    env_.BlockIni();
    EXPECT_EQ(WriteIniSetting(kCommName, 12), 1);
    SettingText mbuf = {};
    EXPECT_EQ(ReadIniSetting(kCommName, mbuf), 0);
    EXPECT_STREQ(mbuf, "0");
}

TEST_F(SettingsStoreTest, StoresAreIndependent) {
    env_.CreateKey();
    ASSERT_EQ(WriteRegSetting(kCommName, 3), 0);
    ASSERT_EQ(WriteIniSetting(kCommName, 12), 0);
    SettingText mbuf = {};
    EXPECT_EQ(ReadRegSetting(kCommName, mbuf), 0);
    EXPECT_STREQ(mbuf, "3");
    // Cleared between reads so that text left by one store cannot pass for the answer of the
    // other.
    std::memset(mbuf, 0, sizeof mbuf);
    EXPECT_EQ(ReadIniSetting(kCommName, mbuf), 0);
    EXPECT_STREQ(mbuf, "12");

    // The INI-only setting never reaches the registry, and INI writes leave registry values be.
    ASSERT_EQ(WriteIniSetting(kCommbkName, 8), 0);
    ASSERT_EQ(WriteIniSetting(kCommName, 5), 0);
    std::uint32_t type = 0;
    std::string data;
    EXPECT_FALSE(env_.ReadValue(kCommbkName, &type, &data));
    std::memset(mbuf, 0, sizeof mbuf);
    EXPECT_EQ(ReadRegSetting(kCommName, mbuf), 0);
    EXPECT_STREQ(mbuf, "3");

    // A registry value that is no number stays in the registry; the INI read is a number.
    env_.PlantValue(kCommName, kRegSz, Padded("COM3"));
    // Writing a different name must leave the planted "COM3" as it is. The 4 stored here must also
    // stay out of the INI file, where the same name still reads "0" at the end.
    ASSERT_EQ(WriteRegSetting(kCpuCardTypeName, 4), 0);
    std::memset(mbuf, 0, sizeof mbuf);
    EXPECT_EQ(ReadRegSetting(kCommName, mbuf), 0);
    EXPECT_STREQ(mbuf, "COM3");
    std::memset(mbuf, 0, sizeof mbuf);
    EXPECT_EQ(ReadIniSetting(kCommName, mbuf), 0);
    EXPECT_STREQ(mbuf, "5");
    std::memset(mbuf, 0, sizeof mbuf);
    EXPECT_EQ(ReadIniSetting(kCpuCardTypeName, mbuf), 0);
    EXPECT_STREQ(mbuf, "0");
}

}  // namespace
}  // namespace pavona
