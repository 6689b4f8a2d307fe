// The bridge's settings, read from a JSON file:
//   {
//     "port": 47290,
//     "origins": [
//       {"origin": "https://till.example.org"},
//       {"origin": "http://127.0.0.1:8080", "readOnly": true}
//     ],
//     "driverFolder": "/opt/pavona"
//   }
// "port" is optional (kDefaultPort); "origins" lists the only page origins that may call;
// "driverFolder" is optional, where the driver library is looked for (DriverFolders in main.cpp);
// it must be absolute.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

constexpr int kDefaultPort = 47290;

struct AllowedOrigin {
    std::string origin;  // normalised: lower case, no default port, no trailing slash
    bool readOnly = false;
};

struct BridgeConfig {
    int port = kDefaultPort;
    std::vector<AllowedOrigin> origins;
    std::optional<std::string> driverFolder;  // UTF-8
};

struct ConfigResult {
    std::optional<BridgeConfig> config;
    std::string error;  // why the text was refused, when `config` is empty
};

// Parses and checks the settings text: unknown keys, an origin that is not scheme://host[:port]
// with scheme http or https (so never "*" or "null"), a port outside 0..65535 are refused.
ConfigResult ParseConfig(const std::string& text);

// Reads and parses the settings file. A file that is missing, unreadable, empty, not a regular
// file (a FIFO, a device), longer than 64 KB or refused by
// ParseConfig gives an error naming the file and the reason; nothing is ever assumed instead.
ConfigResult LoadConfigFile(const std::filesystem::path& file);

// "HTTP://Example.org:80/" -> "http://example.org"; empty when `origin` is not an origin.
std::string NormaliseOrigin(const std::string& origin);
