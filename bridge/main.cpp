// pavona-bridge: the control's methods for pages in current browsers, over HTTP on loopback. The
// options, the settings and the exit status are in its --help (ParseCommandLine); it prints the
// address it serves on standard output and logs to standard error.
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <link.h>
#endif

#include <CLI/CLI.hpp>

#include "card_service.h"
#include "config.h"
#include "driver_library.h"
#include "server.h"
#include "stop_signal.h"

#ifndef RF_VERSION
#define RF_VERSION "unknown"
#endif

namespace {

namespace fs = std::filesystem;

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

// The settings file --config defaults to: the installed one (RF_BRIDGE_CONFIG_FILE), or
// pavona-bridge.json in the program's own folder where the build names none (Windows).
fs::path DefaultConfigFile() {
#ifdef RF_BRIDGE_CONFIG_FILE
    // Absolute (/etc/pavona-bridge.json), or relative to the program's folder for a prefix
    // that holds its own etc/ (so the installed tree may move).
    const fs::path file = fs::u8path(RF_BRIDGE_CONFIG_FILE);
    return file.is_absolute() ? file : (fs::path(OwnFolder()) / file).lexically_normal();
#else
    return fs::path(OwnFolder()) / "pavona-bridge.json";
#endif
}

// Not 1: the unit starts the service again after this, in case the holder goes.
constexpr int kAddressHeld = 3;

constexpr const char* kUsage = "pavona-bridge [--config FILE] [--port N]";

// The usage line first, then what the program does, as help2man reads a help text.
class HelpLayout : public CLI::Formatter {
  public:
    std::string make_description(const CLI::App*) const override { return {}; }
    std::string make_usage(const CLI::App*, std::string) const override {
        return std::string("Usage: ") + kUsage +
               "\n"
               "Offers the Pavona control's card methods to the web pages whose origins the\n"
               "settings list, over HTTP on the loopback interface (127.0.0.1 and ::1).\n";
    }
};

const char* const kFooter =
    "The settings are a JSON object: \"origins\" lists the pages that may call (each\n"
    "{\"origin\": \"https://host[:port]\"}, with \"readOnly\": true for pages that may only\n"
    "read), \"port\" is the port (default 47290) and \"driverFolder\" the absolute folder\n"
    "holding the driver library. A missing or malformed settings file stops the program.\n"
    "\n"
    "The driver library is looked for in \"driverFolder\" if the settings name one,\n"
    "otherwise in the program's own folder and then in the installed driver folder;\n"
    "the log names the file loaded, or every place looked in.\n"
    "\n"
    "Exit status: 0 stopped by SIGINT or SIGTERM (or --help, --version), 1 the settings\n"
    "failed, 2 a malformed command line, 3 an address it serves (127.0.0.1 or ::1 on the\n"
    "port) is held by another program, or no port is free.";

int Usage(const std::string& why) {
    std::cerr << "pavona-bridge: " << why << "\n"
              << "usage: " << kUsage << " (see --help)\n";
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

// The folders searched for the driver library, in order: the one the settings name, or else the
// program's own folder followed by the installed driver folder (RF_BRIDGE_DRIVER_FOLDER, relative
// to the program's folder).
std::vector<fs::path> DriverFolders(const BridgeConfig& config) {
    if (config.driverFolder) {
        return {fs::path(PathFromUtf8(*config.driverFolder))};
    }
    const fs::path own(OwnFolder());
    std::vector<fs::path> folders{own};
#ifdef RF_BRIDGE_DRIVER_FOLDER
    folders.push_back((own / fs::u8path(RF_BRIDGE_DRIVER_FOLDER)).lexically_normal());
#endif
    return folders;
}

// The file of the driver library this process has loaded, empty if none.
std::string LoadedDriverFile() {
#ifdef _WIN32
    HMODULE module = GetModuleHandleW(DriverFileName().c_str());
    if (module == nullptr) {
        return {};
    }
    wchar_t name[MAX_PATH];
    const DWORD n = GetModuleFileNameW(module, name, MAX_PATH);
    return n == 0 || n >= MAX_PATH ? std::string() : fs::path(std::wstring(name, n)).u8string();
#else
    std::string found;
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) {
            const fs::path file(info->dlpi_name != nullptr ? info->dlpi_name : "");
            if (file.filename().string().rfind(DriverFileName(), 0) == 0) {
                *static_cast<std::string*>(data) = file.string();
                return 1;
            }
            return 0;
        },
        &found);
    return found;
#endif
}

// Parses the command line. Returns -1 to go on, or the exit status: 0 after --help or --version,
// 2 for a malformed command line (with its message on standard error).
int ParseCommandLine(int argc, char** argv, fs::path& configPath, int& portOverride) {
    CLI::App app("", "pavona-bridge");
    app.formatter(std::make_shared<HelpLayout>());
    app.get_formatter()->column_width(18);
    app.footer(kFooter);
    // Anything the options do not take is named by the program itself.
    app.allow_extras();
    CLI::Option* config =
        app.add_option_function<std::string>(
               "--config",
               [&configPath](const std::string& file) { configPath = fs::u8path(file); },
               "the settings file (default: " + DefaultConfigFile().u8string() + ")")
            ->option_text("FILE");
    CLI::Option* port = app.add_option_function<std::string>(
                               "--port",
                               [&portOverride](const std::string& text) {
                                   if (!ParsePort(text, portOverride)) {
                                       throw CLI::ValidationError("not a port number: " + text);
                                   }
                               },
                               "listen on port N instead of the settings' port (0: any free port)")
                            ->option_text("N");
    for (CLI::Option* option : {config, port}) {
        option->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    }
    // Set after the options, so they come last in the help.
    app.set_help_flag("-h,--help", "print this help and exit");
    app.set_version_flag("--version", "pavona-bridge " RF_VERSION, "print the version and exit");
    try {
        app.parse(argc, argv);
    } catch (const CLI::Success& e) {
        return app.exit(e);  // --help, --version
    } catch (const CLI::ArgumentMismatch& e) {
        for (const CLI::Option* option : {config, port}) {
            if (std::string(e.what()).rfind(option->get_name() + ":", 0) == 0) {
                return Usage(option->get_name() + " needs a value");
            }
        }
        return Usage(e.what());
    } catch (const CLI::ParseError& e) {
        return Usage(e.what());
    }
    if (!app.remaining().empty()) {
        return Usage("unknown argument: " + app.remaining().front());
    }
    return -1;
}

}  // namespace

int main(int argc, char** argv) {
    PrepareStopSignal();
    fs::path configPath = DefaultConfigFile();
    int portOverride = -1;
    const int parsed = ParseCommandLine(argc, argv, configPath, portOverride);
    if (parsed >= 0) {
        return parsed;
    }

    const ConfigResult settings = LoadConfigFile(configPath);
    if (!settings.config) {
        LogLine(settings.error);
        LogLine("not started: the service runs only with a valid settings file");
        return 1;
    }
    const BridgeConfig& config = *settings.config;
    const int port = portOverride >= 0 ? portOverride : config.port;
    LogLine("settings " + configPath.u8string());

    const std::vector<fs::path> folders = DriverFolders(config);
    fs::path driverFolder = folders.front();
    std::string looked;
    for (const fs::path& folder : folders) {
        looked += (looked.empty() ? "" : ", ") + (folder / DriverFileName()).u8string();
    }
    for (const fs::path& folder : folders) {
        std::error_code ec;
        if (fs::exists(folder / DriverFileName(), ec)) {
            driverFolder = folder;
            break;
        }
    }
    CardService card(PathString(driverFolder.native()));
    const std::string loaded = LoadedDriverFile();
    if (!loaded.empty()) {
        LogLine("driver library " + loaded);
    } else {
        LogLine("no driver library loaded, every card method answers -9001; looked for " + looked +
                ", then for " + fs::path(DriverFileName()).u8string() +
                " in the system's library search path");
    }

    BridgeServer server(config, card, LogLine);
    std::string error;
    if (!server.Start(port, error)) {
        LogLine(error);
        return kAddressHeld;
    }
    if (config.origins.empty()) {
        LogLine("no origin is listed in the settings: every page is refused");
    } else {
        LogLine(std::to_string(config.origins.size()) + " origin(s) allowed");
    }
    std::cout << "pavona-bridge: listening on http://127.0.0.1:" << server.port() << "/call"
              << (server.ipv6() ? " and http://[::1]:" + std::to_string(server.port()) + "/call"
                                : std::string())
              << std::endl;
    WaitForStop();
    LogLine("stopping");
    server.Stop();
    return 0;
}
