// The settings store over a recording platform: the exact calls it makes, and the cases a real
// platform cannot be brought to (odd system directories, failing statuses).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "reg_ini.h"
#include "settings_store.h"

namespace pavona {
namespace {

// What the fake platform answers, and what it was asked.
struct FakeStores {
    // For the three statuses 0 means success, and any other number is handed back to the caller
    // unchanged.
    long open_status = 0;
    long query_status = 0;
    std::string query_data;
    long set_status = 0;
    std::string system_directory = "C:\\windows\\system32";
    // A nonzero value replaces only the returned length. The buffer is still filled from
    // system_directory, so the two can be made to disagree.
    unsigned system_directory_result = 0;  // 0: the path's length
    std::uint32_t profile_result = 0;
    bool write_result = true;

    std::vector<std::string> calls;
    // Goes up with each successful open and down with each close, so it is back at 0 when the
    // store has released what it opened.
    int open_keys = 0;
    std::string subkey;
    RegAccess access = RegAccess::read;
    std::uint32_t query_size = 0;
    std::uint32_t set_type = 0;
    std::string set_data;
    unsigned system_directory_size = 0;
    std::string section;
    std::string key;
    // Starts at -1 so that the 0 the store has to pass cannot be mistaken for a field nobody set.
    int default_value = -1;
    std::string path;
    std::string value;
};

// The platform table consists of plain functions without a context argument, so they reach the
// current test's FakeStores through this pointer. It is valid only while a SettingsFakeTest object
// exists.
FakeStores* g_fake = nullptr;
// Only its address is used: it serves as the one key handle, and the other fakes check that they
// get it back.
int g_key_token = 0;

long FakeOpen(const char* subkey, RegAccess access, RegKey* key) {
    g_fake->calls.push_back("open");
    g_fake->subkey = subkey;
    g_fake->access = access;
    // A failed open neither counts as open nor writes the handle, so a close after it would show
    // up as a negative count.
    if (g_fake->open_status != 0) {
        return g_fake->open_status;
    }
    ++g_fake->open_keys;
    *key = &g_key_token;
    return 0;
}

long FakeQuery(RegKey key, const char* name, std::uint32_t* type, unsigned char* data,
               std::uint32_t* size) {
    EXPECT_EQ(key, &g_key_token);
    g_fake->calls.push_back(std::string("query ") + name);
    // The capacity is recorded before a successful query overwrites it with the length of the
    // data.
    g_fake->query_size = *size;
    *type = kRegSz;
    if (g_fake->query_status == 0) {
        // Copies without checking the caller's capacity, so a test must keep query_data within the
        // 20 bytes that ReadRegSetting offers. With a failing status, data and size stay
        // untouched.
        std::memcpy(data, g_fake->query_data.data(), g_fake->query_data.size());
        *size = static_cast<std::uint32_t>(g_fake->query_data.size());
    }
    return g_fake->query_status;
}

long FakeSet(RegKey key, const char* name, std::uint32_t type, const unsigned char* data,
             std::uint32_t size) {
    EXPECT_EQ(key, &g_key_token);
    g_fake->calls.push_back(std::string("set ") + name);
    g_fake->set_type = type;
    g_fake->set_data.assign(reinterpret_cast<const char*>(data), size);
    return g_fake->set_status;
}

void FakeClose(RegKey key) {
    EXPECT_EQ(key, &g_key_token);
    g_fake->calls.push_back("close");
    --g_fake->open_keys;
}

// Follows the Windows convention: a path that fits gives its length without the terminator, and
// one that does not gives the size needed with it. For a size of 260, 259 characters return 259,
// while 260 return 261 and nothing is copied.
unsigned FakeSystemDirectory(char* buffer, unsigned size) {
    g_fake->calls.push_back("sysdir");
    g_fake->system_directory_size = size;
    const std::string& dir = g_fake->system_directory;
    if (dir.size() < size) {
        std::memcpy(buffer, dir.c_str(), dir.size() + 1);
    }
    if (g_fake->system_directory_result != 0) {
        return g_fake->system_directory_result;
    }
    return dir.size() < size ? static_cast<unsigned>(dir.size())
                             : static_cast<unsigned>(dir.size() + 1);
}

std::uint32_t FakeProfileInt(const char* section, const char* key, int default_value,
                             const char* path) {
    g_fake->calls.push_back("profile_int");
    g_fake->section = section;
    g_fake->key = key;
    g_fake->default_value = default_value;
    g_fake->path = path;
    return g_fake->profile_result;
}

bool FakeWriteProfile(const char* section, const char* key, const char* value, const char* path) {
    g_fake->calls.push_back("write_profile");
    g_fake->section = section;
    g_fake->key = key;
    g_fake->value = value;
    g_fake->path = path;
    return g_fake->write_result;
}

// The entries are matched by position, so their order has to follow the members of RegIniPlatform.
constexpr RegIniPlatform kFake = {
    FakeOpen, FakeQuery, FakeSet, FakeClose, FakeSystemDirectory, FakeProfileInt, FakeWriteProfile};

class SettingsFakeTest : public ::testing::Test {
  protected:
    SettingsFakeTest() { g_fake = &fake_; }
    // Runs after every test body, while fake_ is still alive, so the check for leaked keys covers
    // each test of the fixture without being repeated there.
    ~SettingsFakeTest() override {
        EXPECT_EQ(fake_.open_keys, 0) << "a key was left open";
        g_fake = nullptr;
    }
    FakeStores fake_;
};

using Calls = std::vector<std::string>;

TEST_F(SettingsFakeTest, ReadOpensForReadingQueriesTwentyBytesAndCloses) {
    fake_.query_data = std::string("-5") + std::string(18, '\0');
    SettingText mbuf = {};
    EXPECT_EQ(ReadRegSetting("dkComPort", mbuf, kFake), 0);
    EXPECT_STREQ(mbuf, "-5");
    EXPECT_EQ(fake_.calls, (Calls{"open", "query dkComPort", "close"}));
    EXPECT_EQ(fake_.subkey, "software\\TORVALEN_COM");
    EXPECT_EQ(fake_.access, RegAccess::read);
    EXPECT_EQ(fake_.query_size, 20u);
}

// The two failures give different codes: a failed query gives 2 and still closes the key, a failed
// open gives 1 and must not close anything. The last loop also requires that the buffer stays all
// zero.
TEST_F(SettingsFakeTest, FailedReadClosesOnlyWhatOpened) {
    SettingText mbuf = {};
    fake_.query_status = kRegMoreData;
    EXPECT_EQ(ReadRegSetting("dkComPort", mbuf, kFake), 2);
    EXPECT_EQ(fake_.calls, (Calls{"open", "query dkComPort", "close"}));

    fake_.calls.clear();
    fake_.open_status = kRegAccessDenied;
    EXPECT_EQ(ReadRegSetting("dkComPort", mbuf, kFake), 1);
    EXPECT_EQ(fake_.calls, (Calls{"open"}));
    for (const char c : mbuf) {
        EXPECT_EQ(c, 0);
    }
}

// One write: the number and the status the platform answers, then the text that must be stored and
// the code that must come back.
struct WriteCase {
    int value;
    long set_status;
    const char* text;
    int result;
};

constexpr WriteCase kWriteCases[] = {
    {3, 0, "3", 0},
    {-5, 0, "-5", 0},
    {INT32_MIN, 0, "-2147483648", 0},
    {12, kRegAccessDenied, "12", 5},
    {12, 1234, "12", 1234},
};

TEST_F(SettingsFakeTest, WriteSetsTwentyBytesOfTextAndReturnsTheStatus) {
    for (const WriteCase& c : kWriteCases) {
        SCOPED_TRACE(c.value);
        fake_.calls.clear();
        fake_.set_status = c.set_status;
        EXPECT_EQ(WriteRegSetting("Card_Type", c.value, kFake), c.result);
        EXPECT_EQ(fake_.calls, (Calls{"open", "set Card_Type", "close"}));
        EXPECT_EQ(fake_.access, RegAccess::write);
        EXPECT_EQ(fake_.set_type, kRegSz);
        // The stored data is always 20 bytes, not just the text: 3 becomes the character "3" and
        // nineteen zero bytes. Even INT32_MIN, with 11 characters, leaves room for padding.
        std::string expected = c.text;
        expected.resize(20, '\0');
        EXPECT_EQ(fake_.set_data, expected);
    }
}

// An open failure is reported as 1 rather than as the platform's status, unlike a failure to set
// the value, whose status is passed on.
TEST_F(SettingsFakeTest, WriteToAKeyThatDoesNotOpenGivesOne) {
    fake_.open_status = kRegNotFound;
    EXPECT_EQ(WriteRegSetting("Card_Type", 3, kFake), 1);
    EXPECT_EQ(fake_.calls, (Calls{"open"}));
}

TEST_F(SettingsFakeTest, IniOperationsUseTheFileInTheSystemDirectory) {
    // These are the 32 bits of -5, since 4294967296 - 5 is 0xFFFFFFFB. The platform returns them
    // unsigned, and the store has to read them as signed to give "-5".
    fake_.profile_result = 0xFFFFFFFBu;
    SettingText mbuf = {};
    EXPECT_EQ(ReadIniSetting("CpuCardType", mbuf, kFake), 0);
    EXPECT_STREQ(mbuf, "-5");
    EXPECT_EQ(fake_.calls, (Calls{"sysdir", "profile_int"}));
    EXPECT_EQ(fake_.system_directory_size, 260u);
    EXPECT_EQ(fake_.section, "CardParam");
    EXPECT_EQ(fake_.key, "CpuCardType");
    EXPECT_EQ(fake_.default_value, 0);
    EXPECT_EQ(fake_.path, "C:\\windows\\system32\\CardParam.ini");

    fake_.calls.clear();
    EXPECT_EQ(WriteIniSetting("dkCombkPort", INT32_MIN, kFake), 0);
    EXPECT_EQ(fake_.calls, (Calls{"sysdir", "write_profile"}));
    EXPECT_EQ(fake_.section, "CardParam");
    EXPECT_EQ(fake_.key, "dkCombkPort");
    EXPECT_EQ(fake_.value, "-2147483648");
    EXPECT_EQ(fake_.path, "C:\\windows\\system32\\CardParam.ini");
}

TEST_F(SettingsFakeTest, FailedIniWriteGivesOne) {
    fake_.write_result = false;
    EXPECT_EQ(WriteIniSetting("dkComPort", 12, kFake), 1);
}

struct DirectoryCase {
    const char* what;
    std::size_t length;  // of the system directory
    unsigned result;     // 0: as the platform reports a path of that length
    bool fits;
};

// "\CardParam.ini" takes 14 characters and the terminator one of the 260.
constexpr DirectoryCase kDirectoryCases[] = {
    {"longest that fits", 245, 0, true},
    {"one too long", 246, 0, false},
    {"too long for the buffer itself", 300, 0, false},
    {"directory call failed", 0, 0, false},
    {"length not as reported", 19, 25, false},
};

TEST_F(SettingsFakeTest, IniPathThatDoesNotFitGivesOneAndTouchesNoFile) {
    for (const DirectoryCase& c : kDirectoryCases) {
        SCOPED_TRACE(c.what);
        fake_.calls.clear();
        // With 245 characters the full path takes 245 + 14 + 1 = 260 bytes and just fits. For 300
        // the fake reports 301 and copies nothing, for 0 it returns 0, and in the last case it
        // copies 19 characters but claims 25.
        fake_.system_directory = std::string(c.length, 'd');
        fake_.system_directory_result = c.result;
        SettingText mbuf = {};
        const int read = ReadIniSetting("dkComPort", mbuf, kFake);
        const int write = WriteIniSetting("dkComPort", 12, kFake);
        if (c.fits) {
            EXPECT_EQ(read, 0);
            EXPECT_EQ(write, 0);
            EXPECT_EQ(fake_.path.size(), 259u);
            // Each operation asks for the system directory anew instead of remembering it, hence
            // two "sysdir" entries. In the failing cases below, these are the only calls.
            EXPECT_EQ(fake_.calls, (Calls{"sysdir", "profile_int", "sysdir", "write_profile"}));
        } else {
            EXPECT_EQ(read, 1);
            EXPECT_EQ(write, 1);
            EXPECT_STREQ(mbuf, "");
            EXPECT_EQ(fake_.calls, (Calls{"sysdir", "sysdir"}));
        }
    }
}

}  // namespace
}  // namespace pavona
