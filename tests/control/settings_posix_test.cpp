// The file-backed registry and INI file: the parts of their layout and behaviour that only the
// POSIX layer has, and the Windows results it must give where a test under Wine cannot reach.
#include <dirent.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>

#include "reg_ini.h"
#include "settings_env.h"

namespace pavona {
namespace {

const RegIniPlatform& P() {
    return system_reg_ini_platform();
}

// Gives an empty string when the call returns 0 or, for a path that does not fit, a size of at
// least 260. Only a length below the buffer size means that the buffer holds the path.
std::string SystemDirectory() {
    char buffer[260] = {};
    const unsigned n = P().system_directory(buffer, sizeof buffer);
    return n > 0 && n < sizeof buffer ? std::string(buffer) : std::string();
}

// A set makes the comparison independent of the order in which the directory is listed.
std::set<std::string> FilesIn(const std::string& dir) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

class RegIniPosixTest : public ::testing::Test {
  protected:
    RegIniPosixTest() {
        env_.CreateKey();
        // env_ is built before this body runs, so the variable is already set. root_ is a copy, so
        // tests may change the variable later and still know the original root.
        root_ = std::getenv("PAVONA_SETTINGS_ROOT");
        key_dir_ = root_ + "/registry/HKEY_LOCAL_MACHINE/Software/TORVALEN_COM";
    }
    // Opens the settings key; closed again by the test.
    RegKey Open(RegAccess access) {
        RegKey key = nullptr;
        // Asks for "software" although the directory on disk is spelled "Software", so each use of
        // Open also relies on key names matching regardless of case.
        EXPECT_EQ(P().open_machine_key("software\\TORVALEN_COM", access, &key), kRegSuccess);
        return key;
    }
    SettingsEnv env_;
    std::string root_;
    std::string key_dir_;
};

TEST_F(RegIniPosixTest, RootComesFromTheEnvironmentWhenAbsolute) {
    EXPECT_EQ(SystemDirectory(), root_ + "/system32");
    // A relative root is not used: the layer falls back to the same default directory as when the
    // variable is unset.
    setenv("PAVONA_SETTINGS_ROOT", "relative/root", 1);
    EXPECT_EQ(SystemDirectory(), "/var/lib/pavona/system32");
    unsetenv("PAVONA_SETTINGS_ROOT");
    EXPECT_EQ(SystemDirectory(), "/var/lib/pavona/system32");
    // Restores the fixture's root. SettingsEnv deletes by its own stored path, so its cleanup does
    // not depend on this variable.
    setenv("PAVONA_SETTINGS_ROOT", root_.c_str(), 1);
}

TEST_F(RegIniPosixTest, SystemDirectoryReportsTheSizeItNeeds) {
    const std::string dir = root_ + "/system32";
    char small[8] = {};
    // Eight bytes are too few, so the answer is the size needed including the terminator. With
    // exactly that size, the next call succeeds and returns the length without it.
    EXPECT_EQ(P().system_directory(small, sizeof small), dir.size() + 1);
    char exact[512] = {};
    EXPECT_EQ(P().system_directory(exact, static_cast<unsigned>(dir.size() + 1)), dir.size());
    EXPECT_EQ(std::string(exact), dir);
}

TEST_F(RegIniPosixTest, KeyPathsStayInsideTheRoot) {
    // This directory exists on purpose: both paths with ".." would lead to it if they were
    // followed. Likewise "software\." and the path with a forward slash would name real
    // directories if passed on to the file system.
    std::filesystem::create_directories(root_ + "/registry/outside");
    constexpr const char* kPaths[] = {"..\\outside", "software\\..\\..\\outside", "software\\.",
                                      "software/TORVALEN_COM", "nothing"};
    for (const char* path : kPaths) {
        SCOPED_TRACE(path);
        // The handle starts as a non-null address, so finding it null afterwards proves that the
        // failed open cleared it.
        int sentinel = 0;
        RegKey key = &sentinel;
        EXPECT_EQ(P().open_machine_key(path, RegAccess::read, &key), kRegNotFound);
        EXPECT_EQ(key, nullptr);
    }
}

// Access is fixed when the key is opened and holds in both directions: a key opened for writing
// cannot be queried either.
TEST_F(RegIniPosixTest, KeyOpenedForOneAccessRefusesTheOther) {
    RegKey reader = Open(RegAccess::read);
    const unsigned char data[4] = {'1', 0, 0, 0};
    EXPECT_EQ(P().set_value(reader, "dkComPort", kRegSz, data, 4), kRegAccessDenied);
    P().close_key(reader);

    RegKey writer = Open(RegAccess::write);
    EXPECT_EQ(P().set_value(writer, "dkComPort", kRegSz, data, 4), kRegSuccess);
    unsigned char out[4] = {};
    std::uint32_t type = 0;
    std::uint32_t size = 4;
    EXPECT_EQ(P().query_value(writer, "dkComPort", &type, out, &size), kRegAccessDenied);
    P().close_key(writer);
}

TEST_F(RegIniPosixTest, QueryReportsTheLengthOfDataThatDoesNotFit) {
    env_.PlantValue("long", kRegSz, std::string(30, 'x'));
    RegKey key = Open(RegAccess::read);
    unsigned char out[20] = {};
    std::uint32_t type = 0;
    std::uint32_t size = sizeof out;
    // The value was planted as "long", so this also covers matching without regard to case. The
    // buffer has 20 bytes and the data 30: the size comes back as 30 and no part of the data is
    // copied.
    EXPECT_EQ(P().query_value(key, "LONG", &type, out, &size), kRegMoreData);
    EXPECT_EQ(size, 30u);
    EXPECT_EQ(out[0], 0);
    P().close_key(key);
}

TEST_F(RegIniPosixTest, ValueNamesMatchIgnoringCaseAndAreEscapedOnDisk) {
    RegKey key = Open(RegAccess::write);
    const unsigned char one[1] = {'1'};
    const unsigned char two[1] = {'2'};
    ASSERT_EQ(P().set_value(key, "dkComPort", kRegSz, one, 1), kRegSuccess);
    // Replaces the value written just before under another spelling. The file keeps the first
    // name, dkComPort, but now holds '2'.
    ASSERT_EQ(P().set_value(key, "DKCOMPORT", kRegSz, two, 1), kRegSuccess);
    // The slash and the dot are stored as % and their hexadecimal codes, 2F and 2E, which makes
    // "a%2Fb%2Ec" a single file name. The empty name on the next line is stored as "@".
    ASSERT_EQ(P().set_value(key, "a/b.c", kRegSz, one, 1), kRegSuccess);
    ASSERT_EQ(P().set_value(key, "", kRegSz, two, 1), kRegSuccess);
    P().close_key(key);
    // One file per value, no temporary file left behind.
    EXPECT_EQ(FilesIn(key_dir_), (std::set<std::string>{"dkComPort", "a%2Fb%2Ec", "@"}));

    key = Open(RegAccess::read);
    constexpr const char* kNames[] = {"dkcomport", "A/B.C", ""};
    constexpr char kData[] = {'2', '1', '2'};
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(kNames[i]);
        unsigned char out[4] = {};
        std::uint32_t type = 0;
        std::uint32_t size = sizeof out;
        EXPECT_EQ(P().query_value(key, kNames[i], &type, out, &size), kRegSuccess);
        EXPECT_EQ(size, 1u);
        EXPECT_EQ(out[0], kData[i]);
    }
    P().close_key(key);
}

TEST_F(RegIniPosixTest, IniWriteKeepsTheFilesPermissionsAndNeedsItsDirectory) {
    // Joins with a backslash, as a Windows path would, while env_.IniPath() uses a slash. Both
    // have to lead to the same file.
    const std::string path = SystemDirectory() + "\\CardParam.ini";
    ASSERT_TRUE(P().write_profile_string("CardParam", "dkComPort", "1", path.c_str()));
    // The mode changes between two writes, so a file recreated with default permissions by the
    // second write would be noticed.
    chmod(env_.IniPath().c_str(), 0640);
    ASSERT_TRUE(P().write_profile_string("CardParam", "dkComPort", "2", path.c_str()));
    struct stat st {};
    ASSERT_EQ(stat(env_.IniPath().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(env_.ReadIni(), "[CardParam]\r\ndkComPort=2\r\n");
    EXPECT_EQ(FilesIn(root_ + "/system32"), (std::set<std::string>{"CardParam.ini"}));

    const std::string elsewhere = root_ + "/missing/CardParam.ini";
    EXPECT_FALSE(P().write_profile_string("CardParam", "dkComPort", "1", elsewhere.c_str()));
    // The failed write must not create the missing directory on the way.
    EXPECT_FALSE(std::filesystem::exists(root_ + "/missing"));
}

// Windows refuses to write a read-only file; replacing it through a rename would not.
TEST_F(RegIniPosixTest, AReadOnlyIniFileIsLeftAsItIs) {
    const std::string path = SystemDirectory() + "\\CardParam.ini";
    ASSERT_TRUE(P().write_profile_string("CardParam", "dkComPort", "1", path.c_str()));
    // The refused write must leave text, mode and directory listing as they were, including no
    // stray temporary file.
    ASSERT_EQ(chmod(env_.IniPath().c_str(), 0444), 0);
    EXPECT_FALSE(P().write_profile_string("CardParam", "dkComPort", "2", path.c_str()));
    EXPECT_EQ(env_.ReadIni(), "[CardParam]\r\ndkComPort=1\r\n");
    struct stat st {};
    ASSERT_EQ(stat(env_.IniPath().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0444u);
    EXPECT_EQ(FilesIn(root_ + "/system32"), (std::set<std::string>{"CardParam.ini"}));
    // With write permission restored the same kind of call succeeds, which shows that the mode
    // alone caused the refusal.
    ASSERT_EQ(chmod(env_.IniPath().c_str(), 0644), 0);
    EXPECT_TRUE(P().write_profile_string("CardParam", "dkComPort", "3", path.c_str()));
    EXPECT_EQ(env_.ReadIni(), "[CardParam]\r\ndkComPort=3\r\n");
}

}  // namespace
}  // namespace pavona
