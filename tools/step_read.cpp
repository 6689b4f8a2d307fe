// read: blocks as hex (trailers' keys masked) or as text.
#include "session.h"
#include "step_kind.h"

namespace skerrick_tool {

using nlohmann::ordered_json;

namespace {

bool check_read(Step* s, const Settings& settings, Failure* failure) {
    if (!select_blocks(s, failure)) {
        return false;
    }
    if (s->len != kBlockSize && s->first != s->last) {
        return refuse(failure, "--len reads part of one block: not with a range or --sector");
    }
    // Hex output masks a trailer's keys, its characters could not be masked: a trailer asked
    // for alone is refused as text, one in a range shown as masked hex.
    for (int b = s->first; b <= s->last && s->first == s->last; ++b) {
        if (s->text && is_trailer(kLargestLayout, b) && !settings.show_keys) {
            return refuse(failure, "block " + std::to_string(b) +
                                       " is a trailer and holds keys: read it as hex, or add "
                                       "--show-keys");
        }
    }
    return true;
}

}  // namespace

const StepKind read_step = {
    "",
    "read",
    Op::read,
    "read blocks (hex, or text with --text)",
    [](CLI::App* sub, Step* s) {
        block_options(sub, s,
                      "block (0 to 19 on a Mini, 63 on a 1K, 127 on a 2K, 255 on a 4K card), or a "
                      "range FIRST-LAST",
                      true);
        sub->add_option("--len", s->len, "bytes to read of a single block, 1 to 16")
            ->capture_default_str()
            ->transform(decimal())
            ->check(number_from(1, kBlockSize, "takes 1 to 16 bytes"));
        sub->add_flag("--text", s->text, "decode the blocks as characters");
    },
    check_read,
    [](Session& session, const Step& s, Failure* failure) { return session.read(s, failure); },
};

bool Session::read(const Step& s, Failure* failure) {
    int first = 0, last = 0;
    if (!step_blocks(s, &first, &last, failure)) {
        return false;
    }
    for (int b = first; b <= last; ++b) {
        Block block{};
        const int r = with_sector(sector_of(layout_, b), list_for_access_,
                                  [&](const Key&) { return link_.read(b, &block); });
        if (r != 0) {
            if (r == kNotThroughLibrary) {
                *failure = {kBadInput, "key B logins need the built-in driver (no --library)"};
                return false;
            }
            return fail(failure, "read block " + std::to_string(b), r);
        }
        const int len = first == last ? s.len : kBlockSize;
        ordered_json result{{"command", "read"}, {"block", b}};
        if (s.text && !(is_trailer(layout_, b) && !settings_.show_keys)) {
            std::string text;
            for (int i = 0; i < len && block[i] != 0; ++i) {
                text += static_cast<char>(block[i]);
            }
            say("block " + std::to_string(b) + ": \"" + printable(text) + "\"");
            result["text"] = printable(text);
        } else {
            std::string hex = to_hex(block.data(), static_cast<std::size_t>(len));
            if (is_trailer(layout_, b) && !settings_.show_keys) {
                hex = mask_trailer_hex(hex);
            }
            say("block " + std::to_string(b) + ": " + hex);
            result["data"] = hex;
        }
        add(result);
    }
    return true;
}

}  // namespace skerrick_tool
