// uid set, and what restore --block0 and info share with it: a magic card told from a genuine
// one, and a block 0 checked before it goes on the card.
#include <cstdio>
#include <iostream>

#include "session.h"
#include "step_kind.h"

namespace skerrick_tool {

using nlohmann::ordered_json;
namespace sw = application::sw;

namespace {

constexpr std::uint8_t kCascadeTag = 0x88;

bool check_uid_set(Step* s, const Settings&, Failure*) {
    s->data = upper(s->data);
    return true;
}

}  // namespace

const char* magic_name(MagicKind kind) {
    switch (kind) {
        case MagicKind::gen1a:
            return "gen1a";
        case MagicKind::gen2:
            return "gen2";
        case MagicKind::untested:
            return "not gen1a (gen2 not tried)";
        case MagicKind::genuine:
            break;
    }
    return "genuine";
}

std::string block0_uid(const CardImage& image) {
    CardAnswer answer;
    if (answer_of(image, &answer)) {
        return to_hex(answer.uid.data(), answer.uid.size());
    }
    return to_hex(image.blocks[0].data(), 4);
}

const StepKind uid_set_step = {
    "uid",
    "set",
    Op::uid_set,
    "write a new UID into a magic card's block 0 (gen1a or gen2), its BCC with it and the "
    "card's SAK, ATQA and maker bytes kept",
    [](CLI::App* sub, Step* s) {
        sub->add_option("UID", s->data, "8 or 14 hex digits, as long as the card's own UID")
            ->required()
            ->check(limit(
                [](const std::string& text) {
                    std::vector<std::uint8_t> bytes;
                    return (text.size() == 8 || text.size() == 14) && parse_hex(text, &bytes);
                },
                "takes 8 or 14 hex digits (a 4- or 7-byte UID)"));
        sub->add_flag("--yes", s->yes, "do not ask before writing");
        sub->add_flag("--force", s->force,
                      "write a block 0 that would leave the card unselectable to many readers");
    },
    check_uid_set,
    [](Session& session, const Step& s, Failure* failure) { return session.uid_set(s, failure); },
};

int uid_length_of(const std::string& card_number, const Block& block0) {
    if (card_number.size() == 14) {
        return 7;
    }
    // The driver's card number is the UID's first four bytes at most: a 4-byte UID's check
    // byte follows it in block 0, a 7-byte UID's fifth byte only by chance.
    return (block0[0] ^ block0[1] ^ block0[2] ^ block0[3]) == block0[4] ? 4 : 7;
}

std::string block0_problem(const Block& block0, int uid_length, const CardLayout& layout) {
    if (uid_length != 4) {
        // A 7-byte UID card's block 0 holds its UID only: the card's answer is elsewhere.
        return "";
    }
    const std::uint8_t bcc = block0[0] ^ block0[1] ^ block0[2] ^ block0[3];
    if (block0[0] == kCascadeTag) {
        return "its UID starts with 88, the cascade tag, which readers take for the first part "
               "of a longer UID";
    }
    if (block0[4] != bcc) {
        return "its BCC " + to_hex(&block0[4], 1) + " is not the XOR of the UID bytes (" +
               to_hex(&bcc, 1) + ")";
    }
    const CardAnswer want = standard_answer(layout, {block0.begin(), block0.begin() + 4});
    if (block0[5] != want.sak || block0[6] != want.atqa[0] || block0[7] != want.atqa[1]) {
        return "its SAK " + to_hex(&block0[5], 1) + " and ATQA " + to_hex(&block0[6], 2) +
               " are not a " + layout.name + " card's (" + to_hex(&want.sak, 1) + ", " +
               to_hex(want.atqa.data(), 2) + ")";
    }
    return "";
}

bool Session::probe_magic(bool write_probe, MagicProbe* probe, Failure* failure) {
    *probe = MagicProbe{};
    const int unlock = link_.gen1a_unlock();
    logged_sector_ = -1;
    if (unlock == 0) {
        const int r = link_.gen1a_read(0, &probe->block0);
        const int end = link_.gen1a_end();
        if (r != 0 || end != 0) {
            return fail(failure, "the gen1a card's block 0 could not be read", r != 0 ? r : end);
        }
        probe->kind = MagicKind::gen1a;
        probe->unlock = "answered";
        return true;
    }
    if (unlock == kNoRawFrames) {
        probe->unlock = "not sent";
    } else if (unlock == sw::kNotFound) {
        probe->unlock = "not answered";
        if (const int end = link_.gen1a_end(); end != 0) {
            return fail(failure, "the card was not found again after the gen1a unlock", end);
        }
    } else {
        return fail(failure, "the gen1a unlock failed", unlock);
    }
    // A genuine card refuses a write of block 0; a gen2 card takes it. The probe writes back
    // what the card holds, so it changes nothing either way.
    const int read =
        with_sector(0, true, [&](const Key&) { return link_.read(0, &probe->block0); });
    if (read != 0) {
        return fail(failure, "block 0 could not be read", read);
    }
    if (!write_probe) {
        probe->kind = MagicKind::untested;
        return true;
    }
    const int wrote = timed(&last_call_ms_, [&] { return link_.write(0, probe->block0); });
    note_lost(wrote);
    if (wrote != 0) {
        logged_sector_ = -1;
    }
    if (lost_ != 0 || outcome_unknown(wrote)) {
        return fail(failure, "the card's kind could not be told", wrote);
    }
    probe->kind = wrote == 0 ? MagicKind::gen2 : MagicKind::genuine;
    if (probe->unlock == "not sent" && probe->kind == MagicKind::gen2) {
        say("the gen1a unlock cannot be sent over " + link_.reader_name() +
            " (raw frames need the PN532): the card took a gen2 card's block-0 write");
    }
    return true;
}

std::string Session::magic_refusal(const MagicProbe& probe) const {
    std::string why = "card " + card_number_ + " is a genuine card: it did not answer ";
    why += probe.unlock == "not sent" ? "a block-0 write (the gen1a unlock cannot be sent over " +
                                            link_.reader_name() + ": raw frames need the PN532)"
                                      : "the gen1a unlock nor a block-0 write";
    return why + "; nothing written";
}

bool Session::write_block0(const MagicProbe& probe, const Block& block0, Failure* failure) {
    Block back{};
    int r = 0;
    if (probe.kind == MagicKind::gen1a) {
        r = link_.gen1a_unlock();
        if (r == 0) {
            r = link_.gen1a_write(0, block0);
        }
        if (r == 0) {
            r = link_.gen1a_read(0, &back);
        }
        const int end = link_.gen1a_end();
        r = r != 0 ? r : end;
    } else {
        r = with_sector(0, true, [&](const Key&) { return link_.write(0, block0); });
        if (r == 0) {
            r = timed(&last_call_ms_, [&] { return link_.read(0, &back); });
        }
        logged_sector_ = -1;
    }
    if (r != 0) {
        return fail_write(failure, "block 0 not written", 0, r);
    }
    if (back != block0) {
        *failure = {kCardFailed, "block 0 reads back " + to_hex(back) + ", not " + to_hex(block0)};
        return false;
    }
    return true;
}

bool Session::ask(const Step& s, const std::string& question) const {
    if (s.yes || s.dry_run) {
        return true;
    }
    std::fprintf(stderr, "%s [y/N] ", question.c_str());
    std::fflush(stderr);
    std::string answer;
    if (!std::getline(std::cin, answer)) {
        std::fprintf(stderr, "\n");
        return false;
    }
    return confirmed(answer);
}

bool Session::uid_set(const Step& s, Failure* failure) {
    MagicProbe probe;
    if (!probe_magic(true, &probe, failure)) {
        return false;
    }
    ordered_json result = {{"command", "uid_set"},
                           {"card", card_number_},
                           {"magic", magic_name(probe.kind)},
                           {"gen1a_unlock", probe.unlock}};
    if (probe.kind == MagicKind::genuine) {
        result["written"] = false;
        add(result);
        *failure = {kRefused, "uid set: " + magic_refusal(probe)};
        return false;
    }
    std::vector<std::uint8_t> uid;
    parse_hex(s.data, &uid);
    const int length = uid_length_of(card_number_, probe.block0);
    if (static_cast<int>(uid.size()) != length) {
        *failure = {kRefused, "uid set: card " + card_number_ + " has a " + std::to_string(length) +
                                  "-byte UID; " + s.data +
                                  " does not fit its block 0: nothing written"};
        return false;
    }
    Block block0 = probe.block0;
    std::copy(uid.begin(), uid.end(), block0.begin());
    if (length == 4) {
        block0[4] = uid[0] ^ uid[1] ^ uid[2] ^ uid[3];
    }
    const std::string problem = block0_problem(block0, length, layout());
    if (!problem.empty() && !s.force) {
        *failure = {kRefused, "uid set: block 0 " + to_hex(block0) +
                                  " would leave the card "
                                  "unselectable to many readers: " +
                                  problem + "; nothing written (--force writes it)"};
        return false;
    }
    if (!ask(s, "uid set: write block 0 of the " + std::string(magic_name(probe.kind)) + " card " +
                    card_number_ + " with UID " + s.data + "?")) {
        *failure = {kRefused, "uid set not confirmed; nothing written"};
        return false;
    }
    if (!write_block0(probe, block0, failure)) {
        return false;
    }
    say("card " + card_number_ + " (" + magic_name(probe.kind) + "): block 0 is now " +
        to_hex(block0) + ", UID " + s.data);
    result["written"] = true;
    result["uid"] = s.data;
    result["block0"] = to_hex(block0);
    add(result);
    return true;
}

}  // namespace skerrick_tool
