// keys: which key opens which sector as key A and as key B.
#include <algorithm>
#include <array>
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

bool Session::keys(Failure*) {
    ordered_json table = ordered_json::array();
    // The most logins the search can make, sector by sector: the bar moves by logins, and a
    // sector done early moves it to the sector's end.
    std::array<int, kSectorCount> most{};
    int total = 0;
    for (int sector = 0; sector < kSectorCount; ++sector) {
        for (KeyType t : {KeyType::b, KeyType::a}) {
            most[sector] += static_cast<int>(search_order(sector, t).size());
        }
        total += most[sector];
    }
    const bool on_terminal = stderr_is_terminal() && !settings_.json;
    if (on_terminal && link_.least_login_ms() > 0) {
        std::fprintf(stderr, "keys: %s\n", search_estimate(total, link_.least_login_ms()).c_str());
    }
    say("sector  key A         key B");
    Progress bar(on_terminal, "keys", total);
    int covered = 0;
    for (int sector = 0; sector < kSectorCount; ++sector) {
        bar.update(covered);
        int made = 0;
        search_keys(sector, [&] { bar.update(covered + std::min(++made, most[sector])); });
        covered += most[sector];
        bar.clear();  // the sector's line goes to stdout, the bar to stderr: one line each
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
    }
    if (!settings_.show_keys) {
        say("(keys masked: --show-keys prints them)");
    }
    add({{"command", "keys"}, {"sectors", table}});
    return true;
}

}  // namespace skerrick_tool
