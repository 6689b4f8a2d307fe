#include "config.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

namespace {

// Far more than any list of origins needs.
constexpr std::uintmax_t kMaxConfigBytes = 64 * 1024;

std::string Lower(std::string s) {
    for (char& c : s) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return s;
}

bool IsHostChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.';
}

// Five digits at most keep std::stoi in range: "99999" is converted and then refused for its
// value, "100000" is refused for its length.
bool AllDigits(const std::string& s) {
    if (s.empty() || s.size() > 5) {
        return false;
    }
    for (char c : s) {
        if (!std::isdigit(static_cast<unsigned char>(c))) {
            return false;
        }
    }
    return std::stoi(s) <= 65535;
}

ConfigResult Refuse(std::string why) {
    return {std::nullopt, std::move(why)};
}

}  // namespace

std::string NormaliseOrigin(const std::string& origin) {
    std::string s = Lower(origin);
    if (!s.empty() && s.back() == '/') {
        s.pop_back();
    }
    const std::size_t sep = s.find("://");
    if (sep == std::string::npos) {
        return {};
    }
    const std::string scheme = s.substr(0, sep);
    if (scheme != "http" && scheme != "https") {
        return {};
    }
    std::string rest = s.substr(sep + 3);
    std::string host;
    std::string port;
    if (!rest.empty() && rest[0] == '[') {  // an IPv6 literal
        const std::size_t close = rest.find(']');
        // A bracket that closes at position 1 is "[]", an address with nothing in it.
        if (close == std::string::npos || close == 1) {
            return {};
        }
        host = rest.substr(0, close + 1);
        for (std::size_t i = 1; i < close; ++i) {
            if (!std::isxdigit(static_cast<unsigned char>(host[i])) && host[i] != ':' &&
                host[i] != '.') {
                return {};
            }
        }
        // From here `rest` is only what follows the bracket, so the colons inside the address are
        // not taken for a port's colon further down.
        rest = rest.substr(close + 1);
        if (!rest.empty()) {
            if (rest[0] != ':') {
                return {};
            }
            port = rest.substr(1);
        }
    } else {
        const std::size_t colon = rest.find(':');
        // Without a colon the position is npos, and substr then takes the whole of `rest` as the
        // host.
        host = rest.substr(0, colon);
        if (colon != std::string::npos) {
            port = rest.substr(colon + 1);
        }
        if (host.empty()) {
            return {};
        }
        for (char c : host) {
            if (!IsHostChar(c)) {
                return {};
            }
        }
    }
    if (!port.empty() || rest.find(':') != std::string::npos) {
        if (!AllDigits(port)) {
            return {};
        }
        const int n = std::stoi(port);
        if ((scheme == "http" && n == 80) || (scheme == "https" && n == 443)) {
            port.clear();
        } else {
            // Writing the number back drops leading zeros, so ":08080" and ":8080" end up as the
            // same origin.
            port = std::to_string(n);
        }
    }
    return scheme + "://" + host + (port.empty() ? "" : ":" + port);
}

ConfigResult ParseConfig(const std::string& text) {
    const nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
    if (j.is_discarded() || !j.is_object()) {
        return Refuse("the settings are not a JSON object");
    }
    BridgeConfig config;
    for (const auto& [key, value] : j.items()) {
        if (key == "port") {
            if (!value.is_number_integer() || value.get<long long>() < 0 ||
                value.get<long long>() > 65535) {
                return Refuse("\"port\" must be a whole number from 0 to 65535");
            }
            config.port = value.get<int>();
        } else if (key == "driverFolder") {
            if (!value.is_string() || value.get_ref<const std::string&>().empty()) {
                return Refuse("\"driverFolder\" must be a folder name");
            }
            // A relative name would depend on the folder the service happens to start in.
            if (!std::filesystem::u8path(value.get_ref<const std::string&>()).is_absolute()) {
                return Refuse("\"driverFolder\" must be an absolute folder name: " +
                              value.get<std::string>());
            }
            config.driverFolder = value.get<std::string>();
        } else if (key == "origins") {
            if (!value.is_array()) {
                return Refuse("\"origins\" must be a list");
            }
            for (const nlohmann::json& entry : value) {
                if (!entry.is_object() || !entry.contains("origin") ||
                    !entry["origin"].is_string()) {
                    return Refuse("each entry of \"origins\" needs an \"origin\" text");
                }
                AllowedOrigin allowed;
                for (const auto& [k, v] : entry.items()) {
                    if (k == "origin") {
                        allowed.origin = NormaliseOrigin(v.get<std::string>());
                        if (allowed.origin.empty()) {
                            return Refuse("not an origin (scheme://host[:port], http or https): " +
                                          v.get<std::string>());
                        }
                    } else if (k == "readOnly" && v.is_boolean()) {
                        allowed.readOnly = v.get<bool>();
                    } else {
                        return Refuse("unknown or malformed key in an origin entry: " + k);
                    }
                }
                for (const AllowedOrigin& seen : config.origins) {
                    if (seen.origin == allowed.origin) {
                        return Refuse("origin listed twice: " + allowed.origin);
                    }
                }
                config.origins.push_back(allowed);
            }
        } else {
            return Refuse("unknown key: " + key);
        }
    }
    return {config, {}};
}

ConfigResult LoadConfigFile(const std::filesystem::path& file) {
    const std::string name = file.u8string();
    std::error_code ec;
    const std::filesystem::file_status status = std::filesystem::status(file, ec);
    if (std::filesystem::is_directory(status)) {
        return Refuse("the settings file " + name + " is a folder");
    }
    // A FIFO or a device could block the start or have no end.
    if (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status)) {
        return Refuse("the settings file " + name + " is not a regular file");
    }
    if (std::filesystem::exists(status) && std::filesystem::file_size(file, ec) > kMaxConfigBytes) {
        return Refuse("the settings file " + name + " is longer than " +
                      std::to_string(kMaxConfigBytes) + " bytes");
    }
    errno = 0;
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        const int why = errno;
        return Refuse("cannot read the settings file " + name +
                      (why != 0 ? std::string(": ") + std::strerror(why) : std::string()));
    }
    std::stringstream text;
    text << in.rdbuf();
    if (in.bad()) {
        return Refuse("cannot read the settings file " + name);
    }
    ConfigResult parsed = ParseConfig(text.str());
    if (!parsed.config) {
        parsed.error = "settings file " + name + ": " + parsed.error;
    }
    return parsed;
}
