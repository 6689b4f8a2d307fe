// The bridge's settings file and its origin normalisation.
//
// Property: no crash, no sanitizer report, and
// - any text is either refused with a reason or gives settings whose port is 0..65535 and whose
//   origins are distinct, normalised (normalising again changes nothing) and of scheme http or
//   https, never "*" or "null";
// - those settings written back as a settings file read back the same;
// - a normalised origin is lower case scheme://host[:port] with no path, and normalising it
//   again gives it back.
#include <cctype>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "config.h"
#include "fuzz_input.h"

namespace {

void CheckOrigin(const std::string& origin) {
    RF_FUZZ_CHECK(NormaliseOrigin(origin) == origin);
    RF_FUZZ_CHECK(origin.rfind("http://", 0) == 0 || origin.rfind("https://", 0) == 0);
    const std::string rest = origin.substr(origin.find("://") + 3);
    RF_FUZZ_CHECK(!rest.empty() && rest.find('/') == std::string::npos);
    for (const char c : origin) {
        RF_FUZZ_CHECK(!std::isupper(static_cast<unsigned char>(c)));
    }
}

std::string Written(const BridgeConfig& config) {
    nlohmann::json j;
    j["port"] = config.port;
    j["origins"] = nlohmann::json::array();
    for (const AllowedOrigin& o : config.origins) {
        nlohmann::json entry{{"origin", o.origin}};
        if (o.readOnly) {
            entry["readOnly"] = true;
        }
        j["origins"].push_back(entry);
    }
    if (config.driverFolder) {
        j["driverFolder"] = *config.driverFolder;
    }
    return j.dump();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    rf_fuzz::Input in(data, size);
    // The first line alone as an origin, then the whole input as a settings file.
    const std::string text = in.text(in.left());
    const std::string line = text.substr(0, text.find('\n'));
    const std::string origin = NormaliseOrigin(line);
    if (!origin.empty()) {
        CheckOrigin(origin);
    }

    const ConfigResult result = ParseConfig(text);
    if (!result.config) {
        RF_FUZZ_CHECK(!result.error.empty());
        return 0;
    }
    const BridgeConfig& config = *result.config;
    RF_FUZZ_CHECK(config.port >= 0 && config.port <= 65535);
    for (std::size_t i = 0; i < config.origins.size(); ++i) {
        CheckOrigin(config.origins[i].origin);
        for (std::size_t k = 0; k < i; ++k) {
            RF_FUZZ_CHECK(config.origins[k].origin != config.origins[i].origin);
        }
    }
    if (config.driverFolder) {
        RF_FUZZ_CHECK(!config.driverFolder->empty());
    }

    const ConfigResult again = ParseConfig(Written(config));
    RF_FUZZ_CHECK(again.config.has_value());
    RF_FUZZ_CHECK(again.config->port == config.port);
    RF_FUZZ_CHECK(again.config->driverFolder == config.driverFolder);
    RF_FUZZ_CHECK(again.config->origins.size() == config.origins.size());
    for (std::size_t i = 0; i < config.origins.size(); ++i) {
        RF_FUZZ_CHECK(again.config->origins[i].origin == config.origins[i].origin);
        RF_FUZZ_CHECK(again.config->origins[i].readOnly == config.origins[i].readOnly);
    }
    return 0;
}
