// pavona-bridge: the control's methods for pages in current browsers, over HTTP on loopback.
//
//   pavona-bridge [--config FILE] [--port N]
//
// FILE defaults to pavona-bridge.json in the program's own folder; --port overrides the
// settings' port (0 picks a free one). The program prints the address it serves on standard
// output and logs to standard error; SIGINT/SIGTERM (Ctrl+C on Windows) stop it.
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>

#include "card_service.h"
#include "config.h"
#include "driver_library.h"
#include "server.h"
#include "stop_signal.h"

namespace {

void LogLine(const std::string& line) {
    static std::mutex mutex;
    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm utc{};
#ifdef _WIN32
    gmtime_s(&utc, &now);
#else
    gmtime_r(&now, &utc);
#endif
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &utc);
    std::lock_guard<std::mutex> lock(mutex);
    std::cerr << stamp << " pavona-bridge: " << line << std::endl;
}

int Usage() {
    std::cerr << "usage: pavona-bridge [--config FILE] [--port N]\n";
    return 2;
}

bool ParsePort(const std::string& text, int& port) {
    if (text.empty() || text.size() > 5 ||
        text.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    port = std::stoi(text);
    return port <= 65535;
}

}  // namespace

int main(int argc, char** argv) {
    PrepareStopSignal();
    std::filesystem::path configPath = std::filesystem::path(OwnFolder()) / "pavona-bridge.json";
    int portOverride = -1;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--config" && i + 1 < argc) {
            configPath = std::filesystem::path(argv[++i]);
        } else if (arg == "--port" && i + 1 < argc) {
            if (!ParsePort(argv[++i], portOverride)) {
                return Usage();
            }
        } else {
            return Usage();
        }
    }

    std::ifstream file(configPath, std::ios::binary);
    if (!file) {
        LogLine("cannot read the settings file " + configPath.u8string());
        return 1;
    }
    std::stringstream text;
    text << file.rdbuf();
    const ConfigResult parsed = ParseConfig(text.str());
    if (!parsed.config) {
        LogLine("settings file " + configPath.u8string() + ": " + parsed.error);
        return 1;
    }
    const BridgeConfig& config = *parsed.config;
    const int port = portOverride >= 0 ? portOverride : config.port;

    std::optional<PathString> driverFolder;
    if (config.driverFolder) {
        driverFolder = PathFromUtf8(*config.driverFolder);
    }
    CardService card(driverFolder);
    BridgeServer server(config, card, LogLine);
    std::string error;
    if (!server.Start(port, error)) {
        LogLine(error);
        return 1;
    }
    LogLine(std::to_string(config.origins.size()) + " origin(s) allowed");
    std::cout << "pavona-bridge: listening on http://127.0.0.1:" << server.port() << "/call"
              << (server.ipv6() ? " and http://[::1]:" + std::to_string(server.port()) + "/call"
                                : std::string())
              << std::endl;
    WaitForStop();
    LogLine("stopping");
    server.Stop();
    return 0;
}
