// keys: which key opens which sector as key A and as key B.
#include <algorithm>
#include <array>
#include <cstdio>

#include "access_bits.h"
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

// Where the access bits let key B be read, a login with it succeeds but allows nothing. Told by
// the trailer as key A reads it; false when that cannot be read.
bool Session::key_b_reads_back(int sector) {
    if (found_[sector].a.empty()) {
        return false;
    }
    Block trailer{};
    const int r = login_cached(sector, {KeyType::a, found_[sector].a}) == 0
                      ? timed(&last_call_ms_,
                              [&] { return link_.read(trailer_block(layout_, sector), &trailer); })
                      : -1;
    if (r != 0) {
        logged_sector_ = -1;
    }
    return r == 0 && access_bytes_valid(trailer) && key_b_readable(access_conditions(trailer)[3]);
}

bool Session::keys(Failure* failure) {
    ordered_json table = ordered_json::array();
    std::string readable;  // sectors whose key B reads back
    // The most logins the search can make, sector by sector: the bar moves by logins, and a
    // sector done early moves it to the sector's end.
    const int sectors = sector_count(layout());
    std::array<int, kMostSectors> most{};
    int total = 0;
    for (int sector = 0; sector < sectors; ++sector) {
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
    // The serial reader reaches no 16-block sector: the search ends before them, said once.
    const int reached =
        link_.reaches_large_sectors() ? sectors : std::min(sectors, layout_.small_sectors);
    for (int sector = 0; sector < reached; ++sector) {
        bar.update(covered);
        int made = 0;
        search_keys(sector, [&] { bar.update(covered + std::min(++made, most[sector])); });
        covered += most[sector];
        bar.clear();  // the sector's line goes to stdout, the bar to stderr: one line each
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
        if (!f.b.empty()) {
            const bool opens = !key_b_reads_back(sector);
            row["key_b_opens"] = opens;
            if (!opens) {
                readable += (readable.empty() ? "" : ", ") + std::to_string(sector);
            }
        }
        table.push_back(row);
    }
    ordered_json unreached = ordered_json::array();
    for (int sector = reached; sector < sectors; ++sector) {
        unreached.push_back(sector);
    }
    if (reached < sectors) {
        say("sectors " + std::to_string(reached) + " to " + std::to_string(sectors - 1) +
            " not searched: " + describe(kBeyondReader));
    }
    if (!readable.empty()) {
        say("key B of sector " + readable +
            " reads back (the access bits): it logs in but opens nothing");
    }
    if (!settings_.show_keys) {
        say("(keys masked: --show-keys prints them)");
    }
    ordered_json result{{"command", "keys"}, {"sectors", table}};
    if (!unreached.empty()) {
        result["unreached_sectors"] = unreached;
    }
    add(result);
    return true;
}

}  // namespace skerrick_tool
