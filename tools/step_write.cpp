// write: one block, padded with zero bytes; a trailer only with valid access bytes.
#include "access_bits.h"
#include "session.h"
#include "step_kind.h"

namespace skerrick_tool {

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
    if (is_trailer(s->first) && !access_bytes_valid(s->bytes) && !s->force) {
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
        sub->add_option("BLOCK", s->block_text, "block number, 1 to 63")
            ->required()
            ->check(block_argument(false));
        sub->add_option("DATA", s->data, "up to 32 hex digits, or 16 characters with --text")
            ->required();
        sub->add_flag("--text", s->text, "DATA is text, written as its character codes");
        sub->add_flag("--force", s->force, "write a trailer with invalid access bytes, or block 0");
    },
    check_write,
    [](Session& session, const Step& s, Failure* failure) { return session.write(s, failure); },
};

bool Session::write(const Step& s, Failure* failure) {
    const int b = s.first;
    const int r = with_sector(sector_of(b), list_for_access_,
                              [&](const Key&) { return link_.write(b, s.bytes); });
    if (r != 0) {
        return fail_write(failure, "write block " + std::to_string(b), b, r);
    }
    std::string hex = to_hex(s.bytes);
    if (is_trailer(b) && !settings_.show_keys) {
        hex = mask_trailer_hex(hex);
    }
    say("block " + std::to_string(b) + " written: " + hex);
    add({{"command", "write"}, {"block", b}, {"data", hex}});
    return true;
}

}  // namespace skerrick_tool
