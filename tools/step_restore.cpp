// restore: an image written back to the card it was read from. Every sector it touches logs in,
// with a key the card's access bits let write what goes there, before the first write.
#include <algorithm>
#include <cstdio>
#include <iostream>

#include "access_bits.h"
#include "card_decode.h"
#include "host_platform.h"
#include "interrupt.h"
#include "progress.h"
#include "session.h"
#include "step_kind.h"

namespace skerrick_tool {

using nlohmann::ordered_json;
namespace sw = application::sw;

namespace {

bool check_restore(Step* s, const Settings&, Failure* failure) {
    if (!load_image(s, failure)) {
        return false;
    }
    const CardLayout& image = s->image.layout;
    if (s->block0) {
        if (!block_known(s->image, 0)) {
            return refuse(failure, s->file +
                                       ": block 0 is unknown in the image: --block0 has "
                                       "nothing to write");
        }
        CardAnswer answer;
        const int length = answer_of(s->image, &answer) ? static_cast<int>(answer.uid.size()) : 4;
        const std::string problem = block0_problem(s->image.blocks[0], length, s->image.layout);
        if (!problem.empty() && !s->force) {
            return refuse(failure, s->file +
                                       ": its block 0 would leave the card unselectable "
                                       "to many readers: " +
                                       problem + "; nothing written (--force writes it)");
        }
    }
    bool any_known = false;
    for (int b = 1; b < block_count(image) && !any_known; ++b) {
        any_known = block_known(s->image, b) && (s->trailers || !is_trailer(image, b));
    }
    if (!any_known) {
        return refuse(failure, s->file +
                                   ": the image holds no block a restore would write (every "
                                   "one unknown): nothing to restore");
    }
    // No restore writes a trailer that would lock its sector: --force confirms another card's
    // image, nothing else.
    if (s->trailers) {
        for (int sector = 0; sector < sector_count(image); ++sector) {
            const int b = trailer_block(image, sector);
            // A trailer with unknown bytes is never written.
            if (block_known(s->image, b) && !access_bytes_valid(s->image.blocks[b])) {
                return refuse(failure, s->file + ": " + trailer_problem(b));
            }
        }
    }
    return true;
}

// "blocks 1, 2, 4 written (sector 0 whole, sector 1 in part)": of the blocks planned, those done.
std::string written_text(const CardLayout& card, const std::vector<int>& done,
                         const std::vector<int>& planned) {
    if (done.empty()) {
        return "nothing written";
    }
    std::vector<int> wanted(static_cast<std::size_t>(sector_count(card))), written(wanted);
    for (int b : planned) {
        ++wanted[static_cast<std::size_t>(sector_of(card, b))];
    }
    std::string list;
    for (int b : done) {
        list += (list.empty() ? "" : ", ") + std::to_string(b);
        ++written[static_cast<std::size_t>(sector_of(card, b))];
    }
    std::string sectors;
    for (std::size_t sector = 0; sector < written.size(); ++sector) {
        if (written[sector] != 0) {
            sectors += (sectors.empty() ? "" : ", ") + std::string("sector ") +
                       std::to_string(sector) +
                       (written[sector] == wanted[sector] ? " whole" : " in part");
        }
    }
    return "blocks " + list + " written (" + sectors + ")";
}

}  // namespace

const StepKind restore_step = {
    "",
    "restore",
    Op::restore,
    "write an image back: every touched sector logs in first (the chosen keys, the image's own, "
    "the lists), nothing is written if one fails",
    [](CLI::App* sub, Step* s) {
        sub->add_option("FILE", s->file, image_in_help())->required();
        sub->add_flag("--trailers", s->trailers, "also write the sector trailers");
        sub->add_flag("--yes", s->yes, "do not ask before writing");
        sub->add_flag("--dry-run", s->dry_run, "print what would be written, write nothing");
        sub->add_flag("--force", s->force,
                      "restore another card's image; with --block0, write a block 0 that would "
                      "leave the card unselectable");
        sub->add_flag("--block0", s->block0,
                      "also write the image's block 0 (UID and maker bytes), last: a gen1a or "
                      "gen2 magic card only, and the image may be another card's");
        sub->add_flag("--skip-unwritable", s->skip_unwritable,
                      "leave out the blocks no key given may write (their access bits) that differ "
                      "from the image, and restore the rest");
        sub->add_flag("--fixed-access", s->fixed_access,
                      "with --trailers, also write trailers whose access bits no key can change "
                      "again (the sectors' rights are then fixed for good)");
    },
    check_restore,
    [](Session& session, const Step& s, Failure* failure) { return session.restore(s, failure); },
};

bool Session::confirm(const Step& s, int count) const {
    return ask(s, "restore: write " + std::to_string(count) + " blocks of " + s.file + " to card " +
                      card_number_ + "?");
}

bool Session::restore_card_matches(const Step& s, Failure* failure) const {
    const CardImage& image = s.image;
    const std::string image_uid = to_hex(image.blocks[0].data(), 4);
    const bool uid_known = !image.unknown.test(0) && !image.unknown.test(3);
    if ((uid_known && image_uid == card_number_) || s.force) {
        return true;
    }
    *failure = {kRefused, s.file + ": the image is of card " +
                              (uid_known ? image_uid : std::string("(unknown)")) +
                              ", the card in the field is " + card_number_ +
                              ": nothing written (--force restores it anyway)"};
    return false;
}

void Session::restore_blocks(const Step& s, RestorePlan* plan) {
    for (int b = 1; b < block_count(s.image.layout); ++b) {
        if (is_trailer(s.image.layout, b) && !s.trailers) {
            continue;
        }
        (block_known(s.image, b) ? plan->blocks : plan->skipped).push_back(b);
    }
}

// The keys to try for a sector: the session's (chosen, found), the image's own, then the lists.
std::vector<Key> Session::restore_candidates(const Step& s, int sector) const {
    std::vector<Key> keys = candidates(sector, false);
    const int t = trailer_block(s.image.layout, sector);
    auto push = [&](KeyType type, int at) {
        for (int i = at; i < at + 6; ++i) {
            if (s.image.unknown.test(static_cast<std::size_t>(t * kBlockSize + i))) {
                return;
            }
        }
        const Key k{type, to_hex(s.image.blocks[t].data() + at, 6)};
        if ((type == KeyType::a || link_.key_b_supported()) &&
            std::find(keys.begin(), keys.end(), k) == keys.end()) {
            keys.push_back(k);
        }
    };
    push(KeyType::a, 0);
    push(KeyType::b, 10);
    for (const Key& k : candidates(sector, true)) {
        if (std::find(keys.begin(), keys.end(), k) == keys.end()) {
            keys.push_back(k);
        }
    }
    return keys;
}

// Whether the card holds the image's block already, as far as the key logged in can tell: a data
// block read back; a trailer's access bytes read back and its keys those that logged in (or key
// B as read, where it reads back).
bool Session::restore_same_on_card(const Step& s, int b, const Key& key, const Block& trailer) {
    const Block& want = s.image.blocks[b];
    const int sector = sector_of(layout_, b);
    if (!is_trailer(layout_, b)) {
        Block now{};
        return login_cached(sector, key) == 0 &&
               timed(&last_call_ms_, [&] { return link_.read(b, &now); }) == 0 && now == want;
    }
    const std::string key_a = to_hex(want.data(), 6), key_b = to_hex(want.data() + 10, 6);
    const bool b_reads_back = key_b_readable(access_conditions(trailer)[3]);
    return std::equal(want.begin() + 6, want.begin() + 10, trailer.begin() + 6) &&
           found_[sector].a == key_a &&
           (b_reads_back ? to_hex(trailer.data() + 10, 6) == key_b : found_[sector].b == key_b);
}

// The key that logs in and that the card's access bits let write the most of what the restore
// puts in the sector (the first that may write it all). What no key may write is left out when
// the card holds it already; anything else is refused by name, or left out with
// --skip-unwritable.
bool Session::restore_writer(const Step& s, int sector, RestorePlan* plan, Failure* failure) {
    std::vector<int> wanted;
    for (int b : plan->blocks) {
        if (sector_of(layout_, b) == sector) {
            wanted.push_back(b);
        }
    }
    int last_code = sw::kAuthFailed;
    bool chosen = false, logged_in = false;
    std::vector<int> may_best;
    Block trailer_best{};
    for (const Key& key : restore_candidates(s, sector)) {
        const int r = login_cached(sector, key);
        if (r != 0) {
            last_code = r;
            if (card_gone(r)) {
                break;
            }
            continue;
        }
        logged_in = true;
        // A key that cannot even read the access bits is not trusted to write.
        Block trailer{};
        const bool read =
            timed(&last_call_ms_,
                  [&] { return link_.read(trailer_block(layout_, sector), &trailer); }) == 0 &&
            access_bytes_valid(trailer);
        logged_sector_ = -1;
        if (!read) {
            continue;
        }
        // Access bits no key could change again: only where the card has them already, or with
        // --fixed-access.
        const int t = trailer_block(layout_, sector);
        const Block& image_trailer = s.image.blocks[t];
        if (std::find(wanted.begin(), wanted.end(), t) != wanted.end() && !s.fixed_access &&
            !std::equal(trailer.begin() + 6, trailer.begin() + 10, image_trailer.begin() + 6) &&
            !fixed_access_problem(t, image_trailer).empty()) {
            add({{"command", "restore"},
                 {"file", s.file},
                 {"written", 0},
                 {"failed_sector", sector}});
            *failure = {kRefused, "restore: " + s.file + ": " +
                                      fixed_access_problem(t, image_trailer) +
                                      ": nothing written (--fixed-access writes it)"};
            return false;
        }
        std::vector<int> may;
        for (int b : wanted) {
            const bool ok = is_trailer(layout_, b)
                                ? trailer_write_applies(trailer, s.image.blocks[b], key.type)
                                : may_write_blocks(trailer, key.type, {access_group(layout_, b)});
            if (ok) {
                may.push_back(b);
            }
        }
        if (!chosen || may.size() > may_best.size()) {
            chosen = true;
            plan->writer[sector] = key;
            may_best = may;
            trailer_best = trailer;
        }
        if (may.size() == wanted.size()) {
            return true;
        }
    }
    if (!chosen || card_gone(last_code)) {
        add({{"command", "restore"}, {"file", s.file}, {"written", 0}, {"failed_sector", sector}});
        if (logged_in && !card_gone(last_code)) {
            *failure = {kCardFailed, "restore: no key given may read the access bits of sector " +
                                         std::to_string(sector) +
                                         ", so none is trusted to write it: nothing written"};
            return false;
        }
        return fail(
            failure,
            "restore: cannot log in to sector " + std::to_string(sector) + ", nothing written",
            last_code);
    }
    std::vector<int> differ;
    for (int b : wanted) {
        if (std::find(may_best.begin(), may_best.end(), b) != may_best.end()) {
            continue;
        }
        const bool same = restore_same_on_card(s, b, plan->writer[sector], trailer_best);
        logged_sector_ = -1;
        if (lost_ != 0) {
            return fail_lost(failure, "restore: at sector " + std::to_string(sector));
        }
        (same ? plan->unchanged : differ).push_back(b);
        plan->blocks.erase(std::find(plan->blocks.begin(), plan->blocks.end(), b));
    }
    if (differ.empty()) {
        return true;
    }
    std::string names;
    for (int b : differ) {
        names += (names.empty() ? "" : ", ") + std::to_string(b);
    }
    if (s.skip_unwritable) {
        plan->unwritable.insert(plan->unwritable.end(), differ.begin(), differ.end());
        return true;
    }
    add({{"command", "restore"}, {"file", s.file}, {"written", 0}, {"unwritable", differ}});
    const bool one = differ.size() == 1;
    *failure = {kCardFailed, "restore: no key given may write block" +
                                 std::string(one ? " " : "s ") + names + " of sector " +
                                 std::to_string(sector) +
                                 " (its access bits; a key B block needs key set --b KEY), and the "
                                 "card does not hold " +
                                 (one ? "it" : "them") +
                                 " as the image does (or cannot be read): nothing written; "
                                 "--skip-unwritable restores the rest"};
    return false;
}

bool Session::restore_dry_run(const Step& s, const RestorePlan& plan) {
    for (int b : plan.blocks) {
        std::string hex = to_hex(s.image.blocks[b]);
        say("would write block " + std::to_string(b) + ": " +
            (is_trailer(layout_, b) && !settings_.show_keys ? mask_trailer_hex(hex) : hex));
    }
    if (plan.magic) {
        say("would write block 0 last: " + to_hex(s.image.blocks[0]) + " (UID " +
            block0_uid(s.image) + "; the card: " + magic_name(plan.magic->kind) + ")");
    }
    say("dry run: " + std::to_string(plan.blocks.size() + (plan.magic ? 1 : 0)) + " blocks of " +
        s.file + " would be written to card " + card_number_ + "; nothing written");
    add({{"command", "restore"}, {"file", s.file}, {"dry_run", true}, {"blocks", plan.blocks}});
    return true;
}

bool Session::restore_write(const Step& s, const RestorePlan& plan, Failure* failure) {
    int written = 0;
    int code = 0;
    int failed_block = -1;
    InterruptGuard interrupt;
    {
        Progress bar(stderr_is_terminal() && !settings_.json, "restore",
                     static_cast<int>(plan.blocks.size()));
        for (int b : plan.blocks) {
            // Ctrl+C: the block in flight is finished, the next one not started.
            if (interrupt.requested()) {
                break;
            }
            const int sector = sector_of(layout_, b);
            code = login_cached(sector, plan.writer[static_cast<std::size_t>(sector)]);
            if (code == 0) {
                code = timed(&last_call_ms_, [&] { return link_.write(b, s.image.blocks[b]); });
            }
            if (code != 0) {
                logged_sector_ = -1;
                failed_block = b;
                break;
            }
            bar.update(++written);
        }
    }
    if (interrupt.requested() && failed_block < 0 &&
        written < static_cast<int>(plan.blocks.size())) {
        const std::vector<int> done(plan.blocks.begin(), plan.blocks.begin() + written);
        add({{"command", "restore"},
             {"file", s.file},
             {"written", written},
             {"interrupted", true},
             {"blocks", done}});
        *failure = {kInterrupted, "restore interrupted after " + std::to_string(written) + " of " +
                                      std::to_string(plan.blocks.size()) +
                                      " blocks: " + written_text(layout_, done, plan.blocks) +
                                      "; the rest of " + s.file + " was not written"};
        return false;
    }
    if (failed_block >= 0) {
        add({{"command", "restore"},
             {"file", s.file},
             {"written", written},
             {"failed_block", failed_block}});
        return fail_write(failure,
                          "restore stopped at block " + std::to_string(failed_block) + " after " +
                              std::to_string(written) + " blocks",
                          failed_block, code);
    }
    if (plan.magic) {
        if (!write_block0(*plan.magic, s.image.blocks[0], failure)) {
            add({{"command", "restore"},
                 {"file", s.file},
                 {"written", written},
                 {"failed_block", 0}});
            failure->message =
                "restore: " + std::to_string(written) + " blocks written, then " + failure->message;
            return false;
        }
        ++written;
        say("block 0 written: the card's UID is now " + block0_uid(s.image));
    }
    if (!plan.skipped.empty()) {
        say(std::to_string(plan.skipped.size()) + " blocks with unknown bytes in " + s.file +
            " left as they are on the card");
    }
    if (!plan.unchanged.empty()) {
        say(std::to_string(plan.unchanged.size()) +
            " blocks no key given may write already hold what the image holds");
    }
    if (!plan.unwritable.empty()) {
        std::string names;
        for (int b : plan.unwritable) {
            names += (names.empty() ? "" : ", ") + std::to_string(b);
        }
        say("not written (no key given may write them, and they differ from the image): blocks " +
            names);
    }
    say("restored " + std::to_string(written) + " blocks of " + s.file + " to card " +
        card_number_ +
        (s.trailers ? (plan.magic ? " (block 0, data blocks and trailers)"
                                  : " (data blocks and trailers; block 0 kept)")
                    : (plan.magic ? " (block 0 and data blocks; trailers kept)"
                                  : " (data blocks; trailers and block 0 kept)")));
    add({{"command", "restore"},
         {"file", s.file},
         {"written", written},
         {"trailers", s.trailers},
         {"block0", plan.magic.has_value()},
         {"skipped", plan.skipped},
         {"unchanged", plan.unchanged},
         {"unwritable", plan.unwritable}});
    return true;
}

bool Session::restore(const Step& s, Failure* failure) {
    // Another size lays its trailers elsewhere: no --force writes such an image.
    if (s.image.layout != layout()) {
        *failure = {kRefused, s.file + ": the image is of a " + s.image.layout.name +
                                  " card, the card in the field is a " + layout_.name + " (" +
                                  layout_source_ + "): nothing written"};
        return false;
    }
    RestorePlan plan;
    // Cloning a card onto a magic card is what --block0 is for: another card's image is the
    // rule there, and the question names the card.
    if (s.block0) {
        MagicProbe probe;
        if (!probe_magic(!s.dry_run, &probe, failure)) {
            return false;
        }
        if (probe.kind == MagicKind::genuine) {
            add({{"command", "restore"}, {"file", s.file}, {"written", 0}, {"magic", "genuine"}});
            *failure = {kRefused, "restore --block0: " + magic_refusal(probe)};
            return false;
        }
        plan.magic = probe;
    } else if (!restore_card_matches(s, failure)) {
        return false;
    }
    restore_blocks(s, &plan);
    std::vector<int> sectors;
    for (int b : plan.blocks) {
        if (sectors.empty() || sectors.back() != sector_of(layout_, b)) {
            sectors.push_back(sector_of(layout_, b));
        }
    }
    for (int sector : sectors) {
        if (!restore_writer(s, sector, &plan, failure)) {
            return false;
        }
    }
    if (s.dry_run) {
        return restore_dry_run(s, plan);
    }
    const int count = static_cast<int>(plan.blocks.size());
    if (s.block0 ? !ask(s, "restore: write " + std::to_string(count + 1) + " blocks of " + s.file +
                               ", block 0 last with UID " + block0_uid(s.image) + ", to the " +
                               magic_name(plan.magic->kind) + " card " + card_number_ + "?")
                 : !confirm(s, count)) {
        *failure = {kRefused, "restore not confirmed; nothing written"};
        return false;
    }
    return restore_write(s, plan, failure);
}

}  // namespace skerrick_tool
