// The systemd user unit as configured for installing: the hardening a loopback service needs, the
// settings store's folders made before the first call, the restart rules matching the program's
// exit statuses, and (where systemd-analyze is installed) a unit systemd accepts and rates safe.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "file_text.h"
#include "settings_store.h"

namespace {

// The [Service] section's settings; a key given more than once keeps each value in order.
std::multimap<std::string, std::string> ServiceSettings(const std::string& text) {
    std::multimap<std::string, std::string> settings;
    std::istringstream lines(text);
    std::string line;
    bool inService = false;
    while (std::getline(lines, line)) {
        if (line.empty() || line[0] == '#') {
            continue;
        }
        if (line[0] == '[') {
            inService = line == "[Service]";
            continue;
        }
        const std::size_t eq = line.find('=');
        if (inService && eq != std::string::npos) {
            settings.emplace(line.substr(0, eq), line.substr(eq + 1));
        }
    }
    return settings;
}

std::vector<std::string> Words(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> words;
    for (std::string w; in >> w;) {
        words.push_back(w);
    }
    return words;
}

std::string Joined(const std::multimap<std::string, std::string>& settings,
                   const std::string& key) {
    std::string all;
    for (auto [it, end] = settings.equal_range(key); it != end; ++it) {
        all += (all.empty() ? "" : "|") + it->second;
    }
    return all;
}

class ServiceFile : public ::testing::Test {
  protected:
    const std::string text_ = rftest::read_file(RF_BRIDGE_UNIT);
    const std::multimap<std::string, std::string> service_ = ServiceSettings(text_);
};

TEST_F(ServiceFile, HasTheHardeningOfALoopbackServiceAndBounds) {
    const std::pair<const char*, const char*> kWanted[] = {
        {"NoNewPrivileges", "yes"},
        {"LockPersonality", "yes"},
        {"MemoryDenyWriteExecute", "yes"},
        {"RestrictRealtime", "yes"},
        {"RestrictSUIDSGID", "yes"},
        {"RestrictNamespaces", "yes"},
        {"RestrictAddressFamilies", "AF_INET AF_INET6 AF_UNIX"},
        {"SystemCallArchitectures", "native"},
        {"SystemCallFilter", "@system-service|~@privileged @resources @obsolete"},
        {"CapabilityBoundingSet", ""},
        {"UMask", "077"},
        {"MemoryMax", "256M"},
        {"TasksMax", "256"},
    };
    for (const auto& [key, value] : kWanted) {
        EXPECT_EQ(Joined(service_, key), value) << key;
    }
}

// The store opens its registry key and writes its INI file only in folders that exist; the unit
// makes them, so the first settings write of a new user works.
TEST_F(ServiceFile, MakesTheSettingsStoresFoldersBeforeTheFirstCall) {
    EXPECT_EQ(Joined(service_, "Environment"), "PAVONA_SETTINGS_ROOT=%S/pavona");
    std::string key = std::string("pavona/registry/HKEY_LOCAL_MACHINE/") + pavona::mDataKey;
    for (char& c : key) {
        c = c == '\\' ? '/' : c;
    }
    const std::vector<std::string> made = Words(Joined(service_, "StateDirectory"));
    for (const std::string& folder : {std::string("pavona"), std::string("pavona/system32"), key}) {
        EXPECT_NE(std::find(made.begin(), made.end(), folder), made.end()) << folder;
    }
    EXPECT_EQ(Joined(service_, "StateDirectoryMode"), "0700");
}

// 1 and 2 (settings, command line) are not mended by a restart; 3 (an address held) may be.
TEST_F(ServiceFile, RestartsOnlyWhereStartingAgainCanHelp) {
    EXPECT_EQ(Joined(service_, "Restart"), "on-failure");
    EXPECT_EQ(Words(Joined(service_, "RestartPreventExitStatus")),
              (std::vector<std::string>{"1", "2"}));
    EXPECT_FALSE(Joined(service_, "RestartSec").empty());
    EXPECT_NE(Joined(service_, "ExecStart").find(" --config /"), std::string::npos);
}

int Shell(const std::string& command) {
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(ServiceFile, SystemdAcceptsItAndRatesItsExposureLow) {
    if (Shell("command -v systemd-analyze >/dev/null") != 0) {
        GTEST_SKIP() << "no systemd-analyze";
    }
    // A copy whose program exists here; the check reads the settings, never runs it.
    char folder[] = "/tmp/bridge_unit.XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string file = std::string(folder) + "/pavona-bridge.service";
    {
        std::ofstream out(file);
        std::istringstream lines(text_);
        for (std::string line; std::getline(lines, line);) {
            out << (line.rfind("ExecStart=", 0) == 0 ? "ExecStart=/bin/true --config /dev/null"
                                                     : line)
                << "\n";
        }
    }
    EXPECT_EQ(Shell("systemd-analyze verify --man=no " + file), 0);
    // 0-100; the unit as it was, without hardening, rated 98.
    EXPECT_EQ(
        Shell("systemd-analyze security --offline=yes --threshold=50 " + file + " >/dev/null"), 0);
    std::remove(file.c_str());
    rmdir(folder);
}

}  // namespace
