// keys: which key opens which sector as key A and as key B.
#include <cstdio>

#include "host_platform.h"
#include "progress.h"
#include "session.h"
#include "step_kind.h"

namespace skerrick_tool {

using nlohmann::ordered_json;

const StepKind keys_step = {
    "",
    "keys",
    Op::keys,
    "which key opens which sector as key A and as key B (the chosen keys, the built-in list and "
    "--keys FILE)",
    [](CLI::App*, Step*) {},
    nullptr,
    [](Session& session, const Step&, Failure* failure) { return session.keys(failure); },
};

bool Session::keys(Failure* failure) {
    ordered_json table = ordered_json::array();
    say("sector  key A         key B");
    Progress bar(stderr_is_terminal() && !settings_.json, "keys", kSectorCount);
    for (int sector = 0; sector < kSectorCount; ++sector) {
        search_keys(sector);
        if (lost_ != 0) {
            return fail_lost(failure, "keys: at sector " + std::to_string(sector));
        }
        const Found& f = found_[sector];
        auto cell = [&](const std::string& k) {
            return k.empty() ? std::string("------------") : key_text(k);
        };
        char line[80];
        std::snprintf(line, sizeof line, "%6d  %s  %s", sector, cell(f.a).c_str(),
                      cell(f.b).c_str());
        say(line);
        ordered_json row{{"sector", sector}};
        row["key_a"] = f.a.empty() ? ordered_json(nullptr) : ordered_json(key_text(f.a));
        row["key_b"] = f.b.empty() ? ordered_json(nullptr) : ordered_json(key_text(f.b));
        table.push_back(row);
        bar.update(sector + 1);
    }
    if (!settings_.show_keys) {
        say("(keys masked: --show-keys prints them)");
    }
    add({{"command", "keys"}, {"sectors", table}});
    return true;
}

}  // namespace skerrick_tool
