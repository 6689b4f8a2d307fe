// The file-backed settings stores replace a file only after its new contents are on the disk:
// a crash right after the replacement must not leave an empty settings file. fsync and rename
// are interposed in this program to see their order and to make the sync fail.
#include <limits.h>
#include <stdlib.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "file_call_recorder.h"
#include "reg_ini.h"
#include "settings_env.h"

namespace pavona {
namespace {

const RegIniPlatform& P() {
    return system_reg_ini_platform();
}

std::string real_path(const std::string& path) {
    char real[PATH_MAX];
    return ::realpath(path.c_str(), real) != nullptr ? std::string(real) : path;
}

class SettingsSyncTest : public ::testing::Test {
  protected:
    SettingsSyncTest() {
        env_.CreateKey();
        root_ = std::getenv("PAVONA_SETTINGS_ROOT");
    }
    // Writes through one of the two stores: true when the store reports success.
    bool Write(bool registry, const char* value) {
        if (!registry) {
            const std::string path = root_ + "/system32\\CardParam.ini";
            return P().write_profile_string("CardParam", "dkComPort", value, path.c_str());
        }
        RegKey key = nullptr;
        if (P().open_machine_key("software\\TORVALEN_COM", RegAccess::write, &key) != kRegSuccess) {
            return false;
        }
        const long status = P().set_value(key, "dkComPort", kRegSz,
                                          reinterpret_cast<const unsigned char*>(value), 1);
        P().close_key(key);
        return status == kRegSuccess;
    }
    std::string Read(bool registry) {
        if (!registry) {
            return env_.ReadIni();
        }
        std::uint32_t type = 0;
        std::string data;
        return env_.ReadValue("dkComPort", &type, &data) ? data : std::string();
    }
    SettingsEnv env_;
    std::string root_;
};

TEST_F(SettingsSyncTest, EachStoreSyncsTheNewFileBeforeTheRename) {
    for (const bool registry : {false, true}) {
        SCOPED_TRACE(registry ? "registry" : "INI file");
        ASSERT_TRUE(Write(registry, "1"));  // a file to replace
        rftest::start_recording();
        const bool written = Write(registry, "2");
        const std::vector<std::string> calls = rftest::stop_recording();
        ASSERT_TRUE(written);
        // "rename <temporary file> <settings file>", with a sync of that temporary file before.
        std::size_t renamed = 0;
        while (renamed < calls.size() && calls[renamed].rfind("rename ", 0) != 0) {
            ++renamed;
        }
        ASSERT_LT(renamed, calls.size()) << "no rename";
        const std::string from = calls[renamed].substr(7, calls[renamed].find(' ', 7) - 7);
        // The sync names the file as /proc shows it: by its real path.
        const std::string::size_type slash = from.rfind('/');
        const std::string synced = "fsync " + real_path(from.substr(0, slash)) + from.substr(slash);
        bool synced_before = false;
        for (std::size_t i = 0; i < renamed; ++i) {
            synced_before = synced_before || calls[i] == synced;
        }
        EXPECT_TRUE(synced_before) << calls[renamed];
        EXPECT_EQ(Read(registry), registry ? "2" : "[CardParam]\r\ndkComPort=2\r\n");
    }
}

TEST_F(SettingsSyncTest, AFailedSyncIsAFailedWriteAndKeepsTheOldFile) {
    for (const bool registry : {false, true}) {
        SCOPED_TRACE(registry ? "registry" : "INI file");
        ASSERT_TRUE(Write(registry, "1"));
        const std::string before = Read(registry);
        rftest::start_recording();
        rftest::fail_call("fsync", EIO);
        const bool written = Write(registry, "2");
        rftest::stop_recording();
        EXPECT_FALSE(written);
        EXPECT_EQ(Read(registry), before);
    }
}

}  // namespace
}  // namespace pavona
