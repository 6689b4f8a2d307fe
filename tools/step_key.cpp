// key load, key set, key change: the keys this run logs in with, and the driver's key change.
#include "interrupt.h"
#include "rf_build_config.h"
#include "session.h"
#include "skerrick.h"
#include "status_text.h"
#include "step_kind.h"

namespace skerrick_tool {

using nlohmann::ordered_json;

namespace {

constexpr const char* kSixteenDigits = "takes 16 hex digits";

void card_number_options(CLI::App* sub, Step* s) {
    sub->add_option("CARDNO", s->cardno, "16 hex digits")
        ->required()
        ->check(hex_digits(16, kSixteenDigits));
    sub->add_option("BASEKEY", s->basekey, "16 hex digits")
        ->required()
        ->check(hex_digits(16, kSixteenDigits));
}

bool check_key_set(Step* s, const Settings& settings, Failure* failure) {
    if (s->key_b && !settings.library.empty()) {
        return refuse(failure,
                      "key B logins need the built-in driver: the exports of --library have none");
    }
    s->data = upper(s->data);
    return true;
}

bool check_key_change(Step* s, const Settings&, Failure*) {
    if (s->sector == kNoSector) {
        s->sector = SKERRICK_SECTORS_TWO_AND_THREE;
    }
    return true;
}

}  // namespace

const StepKind key_load_step = {
    "key",
    "load",
    Op::key_load,
    "log in with key A derived from the card number",
    card_number_options,
    nullptr,
    [](Session& session, const Step& s, Failure*) { return session.key_load(s); },
};

const StepKind key_set_step = {
    "key",
    "set",
    Op::key_set,
    "log in with this key (key A, or key B with --b)",
    [](CLI::App* sub, Step* s) {
        sub->add_option("KEY", s->data, "12 hex digits")
            ->required()
            ->check(hex_digits(12, "the key takes 12 hex digits"));
        sub->add_flag("-b,--b", s->key_b, "the key is key B");
        sub->add_option("--sector", s->sector,
                        "for this sector only (0 to the card's last: 39 on a 4K card)")
            ->transform(decimal())
            ->check(number_from(0, kMostSectors - 1, "takes 0 to 39"));
    },
    check_key_set,
    [](Session& session, const Step& s, Failure*) { return session.key_set(s); },
};

const StepKind key_change_step = {
    "key",
    "change",
    Op::key_change,
    "rewrite trailers: key B derived, key A initial",
    [](CLI::App* sub, Step* s) {
        card_number_options(sub, s);
        sub->add_option("--sector", s->sector,
                        "0 to 31 (a 4-block sector of the card), or 23 for sectors 2 and 3 "
                        "(default)")
            ->transform(decimal())
            ->check(limit(
                [](const std::string& text) {
                    long long n = 0;
                    return CLI::detail::lexical_cast(text, n) &&
                           ((n >= 0 && n < kLargestLayout.small_sectors) ||
                            n == SKERRICK_SECTORS_TWO_AND_THREE);
                },
                "takes 0 to 31, or 23 for sectors 2 and 3"));
    },
    check_key_change,
    [](Session& session, const Step& s, Failure* failure) {
        return session.key_change(s, failure);
    },
};

bool Session::key_set(const Step& s) {
    const Key key{s.key_b ? KeyType::b : KeyType::a, s.data};
    std::string which = key.type == KeyType::b ? "B " : "";
    if (s.sector != kNoSector) {
        (key.type == KeyType::a ? chosen_a_ : chosen_b_)[s.sector] = key.hex;
        chosen_type_[s.sector] = key.type;
        found_[s.sector] = {};
        which += "for sector " + std::to_string(s.sector) + " ";
    } else {
        (key.type == KeyType::a ? chosen_a_ : chosen_b_).fill(key.hex);
        chosen_type_.fill(key.type);
        found_.fill({});
    }
    logged_sector_ = -1;
    say("login key " + which + "set to " + key_text(s.data));
    ordered_json result{
        {"command", "key set"}, {"key", key_text(s.data)}, {"type", key_name(key.type)}};
    if (s.sector != kNoSector) {
        result["sector"] = s.sector;
    }
    add(result);
    return true;
}

bool Session::key_load(const Step& s) {
    const Key key{KeyType::a, derive_login_key(s.cardno, s.basekey)};
    chosen_a_.fill(key.hex);
    chosen_type_.fill(KeyType::a);
    found_.fill({});
    logged_sector_ = -1;
    say("login key derived for card number " + s.cardno + " from the base key " +
        key_text(s.basekey));
    add({{"command", "key load"}, {"cardno", s.cardno}, {"basekey", key_text(s.basekey)}});
    return true;
}

bool Session::key_change(const Step& s, Failure* failure) {
    logged_sector_ = -1;
    const int sector = s.sector == SKERRICK_SECTORS_TWO_AND_THREE ? 2 : s.sector;
    // The driver names the trailer by the card application's rule (block 4 * sector + 3), which
    // is a trailer only in the card's 4-block sectors.
    const int last = s.sector == SKERRICK_SECTORS_TWO_AND_THREE ? 3 : sector;
    if (last >= layout().small_sectors) {
        *failure = {kBadInput, "key change: sector " + std::to_string(last) +
                                   " is not a 4-block sector of this " + layout_.name + " card (" +
                                   sector_range(layout_) + ", 4-block sectors 0 to " +
                                   std::to_string(layout_.small_sectors - 1) + ")"};
        return false;
    }
    // The driver rewrites the trailers in one call: Ctrl+C lets it finish, then says so.
    InterruptGuard interrupt;
    const int r = timed(&last_call_ms_, [&] {
        return link_.change_keys(key_a_for(sector), s.cardno, s.basekey, s.sector);
    });
    if (r != 0) {
        *failure = {kCardFailed,
                    "key change: " + describe_result(r, CodeContext::key_change, last_call_ms_), r};
        if (outcome_unknown(r)) {
            failure->message += "; a trailer may or may not have been rewritten: read it back";
        }
        return false;
    }
    ordered_json sectors = ordered_json::array();
    if (s.sector == SKERRICK_SECTORS_TWO_AND_THREE) {
        sectors = {2, 3};
        say("keys of sectors 2 and 3 changed: key B derived from the card number, key A the "
            "initial key");
    } else {
        sectors = {s.sector};
        say("keys of sector " + std::to_string(s.sector) + " changed");
    }
    add({{"command", "key change"},
         {"cardno", s.cardno},
         {"sectors", sectors},
         {"basekey", key_text(s.basekey)}});
    if (interrupt.requested()) {
        std::string names;
        for (const auto& n : sectors) {
            names += (names.empty() ? "" : " and ") + std::to_string(n.get<int>());
        }
        *failure = {kInterrupted,
                    "key change interrupted after the keys of sector " + names + " were changed"};
        return false;
    }
    return true;
}

}  // namespace skerrick_tool
