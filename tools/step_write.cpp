// write: one block, padded with zero bytes; a trailer only with valid access bytes.
#include <algorithm>

#include "access_bits.h"
#include "session.h"
#include "step_kind.h"

namespace skerrick_tool {

namespace sw = application::sw;

namespace {

bool check_write(Step* s, const Settings&, Failure* failure) {
    parse_blocks(s->block_text, &s->first, &s->last);
    if (s->first == 0 && !s->force) {
        return refuse(failure,
                      "block 0 holds the card's serial number and maker data; --force to try");
    }
    std::string error;
    if (!data_bytes(s->data, s->text, kBlockSize, &s->bytes, &error)) {
        return refuse(failure, error);
    }
    if (is_trailer(kLargestLayout, s->first) && !access_bytes_valid(s->bytes) && !s->force) {
        return refuse(failure, trailer_problem(s->first) + "; --force writes it anyway");
    }
    return true;
}

}  // namespace

const StepKind write_step = {
    "",
    "write",
    Op::write,
    "write a block (padded with zero bytes)",
    [](CLI::App* sub, Step* s) {
        sub->add_option("BLOCK", s->block_text,
                        "block number, 1 to the card's last (19 on a Mini, 63 on a 1K, 127 on a "
                        "2K, 255 on a 4K card)")
            ->required()
            ->check(block_argument(false));
        sub->add_option("DATA", s->data, "up to 32 hex digits, or 16 characters with --text")
            ->required();
        sub->add_flag("--text", s->text, "DATA is text, written as its character codes");
        sub->add_flag("--force", s->force,
                      "write block 0, or a trailer with invalid access bytes or with access bits "
                      "no key can change again");
    },
    check_write,
    [](Session& session, const Step& s, Failure* failure) { return session.write(s, failure); },
};

bool Session::write(const Step& s, Failure* failure) {
    const int b = s.first;
    if (!block_on_card(b, "write", failure)) {
        return false;
    }
    // A card applies a trailer write only in the fields the key may write: the rights are read
    // first, and a key that would leave part of the trailer as it was does not write.
    // Access bits that no key could change again are written only when they are the card's
    // already, or with --force.
    bool in_part = false;
    std::string fixed;
    const int r = with_sector(sector_of(layout_, b), list_for_access_, [&](const Key& key) {
        in_part = false;
        if (is_trailer(layout_, b)) {
            Block current{};
            const int read = link_.read(b, &current);
            if (read != 0) {
                return read;
            }
            if (!std::equal(current.begin() + 6, current.begin() + 10, s.bytes.begin() + 6) &&
                !s.force) {
                fixed = fixed_access_problem(b, s.bytes);
                if (!fixed.empty()) {
                    return 0;
                }
            }
            if (!trailer_write_applies(current, s.bytes, key.type)) {
                in_part = true;
                return static_cast<int>(sw::kSecurity);
            }
        }
        return link_.write(b, s.bytes);
    });
    if (!fixed.empty()) {
        logged_sector_ = -1;
        *failure = {kRefused, fixed + ": nothing written (--force writes it)"};
        return false;
    }
    if (r != 0 && in_part) {
        *failure = {kCardFailed,
                    "write block " + std::to_string(b) +
                        ": the card's access bits let no key given write all of "
                        "this trailer (key A, access bits, key B), so the card would "
                        "keep part of it: nothing written",
                    r};
        return false;
    }
    if (r != 0) {
        return fail_write(failure, "write block " + std::to_string(b), b, r);
    }
    std::string hex = to_hex(s.bytes);
    if (is_trailer(layout_, b) && !settings_.show_keys) {
        hex = mask_trailer_hex(hex);
    }
    say("block " + std::to_string(b) + " written: " + hex);
    add({{"command", "write"}, {"block", b}, {"data", hex}});
    return true;
}

}  // namespace skerrick_tool
