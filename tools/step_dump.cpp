// dump: the whole card, as far as the keys open it, into an image file; info reads the card the
// same way.
#include <cstdio>

#include "access_bits.h"
#include "host_platform.h"
#include "progress.h"
#include "session.h"
#include "step_kind.h"

namespace skerrick_tool {

using nlohmann::ordered_json;
namespace sw = application::sw;

namespace {

// The unknown bytes of a partial dump beside a form that cannot mark them; a whole dump, or one
// in a form that marks them, leaves no such file of an earlier one behind.
bool write_unknown_bytes(const Step& s, const CardImage& image, std::string* error) {
    const std::string path = unknown_bytes_path(s.file);
    if (!image.unknown.any() || format_marks_unknown(s.format)) {
        std::remove(path.c_str());
        return true;
    }
    PendingFile marks;
    return marks.create(path, error) && marks.commit(unknown_bytes_text(image), error);
}

bool check_dump(Step* s, const Settings& settings, Failure* failure) {
    if (!s->key_b_text.empty() && !settings.library.empty()) {
        return refuse(failure,
                      "--key-b is tried as a key B login, which needs the built-in driver: the "
                      "exports of --library have none");
    }
    std::string error;
    if (!output_format(s->file, s->format_name, &s->format, &error)) {
        return refuse(failure, error);
    }
    if (!s->keys_out.empty() && s->keys_out == s->file) {
        return refuse(failure, "--keys-out names the image file itself");
    }
    s->key_b_text = upper(s->key_b_text);
    return true;
}

}  // namespace

const StepKind dump_step = {
    "",
    "dump",
    Op::dump,
    "read the card into an image file, with the keys that open it",
    [](CLI::App* sub, Step* s) {
        sub->add_option("FILE", s->file, image_out_help())->required();
        sub->add_option("--format", s->format_name, "the form to write, whatever FILE's extension");
        sub->add_option("--keys-out", s->keys_out,
                        "also write the keys found as a Proxmark3 key file (key A of every "
                        "sector, then key B; a key not found is FFFFFFFFFFFF)");
        sub->add_option("--key-b", s->key_b_text,
                        "a key B to try first in every sector; recorded where it logs in")
            ->check(hex_digits(12, "takes 12 hex digits"));
        sub->add_flag("--partial", s->partial,
                      "write .mfd/.eml/.pm3.json even with unknown bytes, which FILE.unknown "
                      "names (a restore leaves them as they are on the card)");
    },
    check_dump,
    [](Session& session, const Step& s, Failure* failure) { return session.dump(s, failure); },
};

bool Session::write_keys_found(const Step& s, PendingFile* keys_file, Failure* failure) {
    // As many sectors as the card has: the file's size tells the client the card's.
    std::vector<SectorKeys> keys;
    int found = 0;
    for (int sector = 0; sector < sector_count(layout()); ++sector) {
        const Found& f = found_[sector];
        keys.push_back({f.a, f.b});
        found += (f.a.empty() ? 0 : 1) + (f.b.empty() ? 0 : 1);
    }
    std::string error;
    if (!keys_file->commit(encode_key_bin(keys), &error)) {
        *failure = {kFileError, error};
        return false;
    }
    const int all = 2 * static_cast<int>(keys.size());
    say("keys found written to " + s.keys_out + " (" + std::to_string(found) + " of " +
        std::to_string(all) + (found < all ? "; those not found are FFFFFFFFFFFF there)" : ")"));
    return true;
}

int Session::read_card(CardImage* image, ordered_json* gaps, const std::string& key_b_given) {
    const CardLayout& card = layout();
    *image = CardImage(card);
    ByteFlags* unknown = &image->unknown;
    unknown->set();
    int blocks_read = 0;
    Progress bar(stderr_is_terminal() && !settings_.json, "dump", sector_count(card));
    for (int sector = 0; sector < sector_count(card) && lost_ == 0; ++sector) {
        const bool reached =
            blocks_in_sector(card, sector) == kSmallSectorBlocks || link_.reaches_large_sectors();
        if (reached && !key_b_given.empty() && found_[sector].b.empty()) {
            login_cached(sector, {KeyType::b, key_b_given});
        }
        if (reached) {
            search_keys(sector);
        }
        const bool opens = !found_[sector].a.empty() || !found_[sector].b.empty();
        const int t = trailer_block(card, sector);
        for (int b = first_block(card, sector); b <= t && lost_ == 0; ++b) {
            Block block{};
            // The search tried every key: what it found is all there is to try.
            const int r = !reached ? kBeyondReader
                          : opens  ? with_sector(sector, false,
                                                 [&](const Key&) { return link_.read(b, &block); })
                                   : sw::kAuthFailed;
            if (r == 0) {
                image->blocks[b] = block;
                for (int i = 0; i < kBlockSize; ++i) {
                    unknown->reset(b * kBlockSize + i);
                }
                ++blocks_read;
            } else {
                gaps->push_back({{"block", b}, {"code", r}, {"message", describe(r)}});
            }
        }
        Block& trailer = image->blocks[t];
        const bool trailer_read = !unknown->test(t * kBlockSize + 6);
        // Key A never reads back: it is known where a key A logged in.
        auto set_key = [&](int at, const std::string& hex) {
            std::vector<std::uint8_t> bytes;
            parse_hex(hex, &bytes);
            for (int i = 0; i < 6; ++i) {
                trailer[at + i] = bytes[i];
                unknown->reset(t * kBlockSize + at + i);
            }
        };
        for (int i = 0; i < 6; ++i) {
            unknown->set(t * kBlockSize + i);
        }
        if (!found_[sector].a.empty()) {
            set_key(0, found_[sector].a);
        }
        // Key B reads back only where the access bits say so; elsewhere it is what logged in.
        const bool b_readable = trailer_read && access_bytes_valid(trailer) &&
                                key_b_readable(access_conditions(trailer)[3]);
        if (!b_readable) {
            for (int i = 10; i < 16; ++i) {
                unknown->set(t * kBlockSize + i);
            }
            // Only a key that logged in is recorded: a key given but wrong stays unknown.
            if (!found_[sector].b.empty()) {
                set_key(10, found_[sector].b);
            }
        }
        bar.update(sector + 1);
    }
    return blocks_read;
}

bool Session::dump(const Step& s, Failure* failure) {
    PendingFile file, keys_file;
    std::string error;
    if (!file.create(s.file, &error) ||
        (!s.keys_out.empty() && !keys_file.create(s.keys_out, &error))) {
        *failure = {kFileError, error};
        return false;
    }
    CardImage image;
    ordered_json gaps = ordered_json::array();
    const int blocks_read = read_card(&image, &gaps, s.key_b_text);
    if (lost_ != 0) {
        return fail_lost(failure,
                         "dump: after " + std::to_string(blocks_read) + " blocks, nothing written");
    }
    int keys_unknown = 0;
    for (int sector = 0; sector < sector_count(image.layout); ++sector) {
        const int t = trailer_block(image.layout, sector);
        keys_unknown += image.unknown.test(static_cast<std::size_t>(t * kBlockSize + 10)) ? 1 : 0;
    }
    const std::vector<int> unknown_sectors = partial_sectors(image);
    std::string content;
    EncodeOptions options;
    options.partial = s.partial;
    if (!encode_image(s.format, image, options, &content, &error)) {
        *failure = {kDumpIncomplete,
                    s.file + ": " + error + "; nothing written (--partial writes that form)"};
        return false;
    }
    if (!file.commit(content, &error) || !write_unknown_bytes(s, image, &error)) {
        *failure = {kFileError, error};
        return false;
    }
    if (!s.keys_out.empty() && !write_keys_found(s, &keys_file, failure)) {
        return false;
    }
    bool beyond_said = false;
    for (const auto& u : gaps) {
        // The blocks the reader cannot address are one reason, said once.
        const bool beyond = u["code"].get<int>() == kBeyondReader;
        if (!beyond || !beyond_said) {
            say((beyond ? std::string("unread: ")
                        : "block " + std::to_string(u["block"].get<int>()) + " unreadable: ") +
                u["message"].get<std::string>());
        }
        beyond_said = beyond_said || beyond;
    }
    ordered_json listed = ordered_json::array();
    for (int sector : unknown_sectors) {
        listed.push_back(sector);
    }
    if (!unknown_sectors.empty()) {
        std::string names;
        for (int sector : unknown_sectors) {
            names += (names.empty() ? "" : " ") + std::to_string(sector);
        }
        say("sectors with unknown bytes (keys that did not log in or read back): " + names +
            (format_marks_unknown(s.format)
                 ? " (marked unknown in the file)"
                 : " (named in " + unknown_bytes_path(s.file) +
                       ", which a restore reads; a trailer whose access bytes are unknown "
                       "carries the transport access bytes FF078069 in the file)"));
    }
    say(std::string("dumped ") + image.layout.name + " card " + card_number_ + " to " + s.file +
        " (" + std::to_string(blocks_read) + " of " + std::to_string(block_count(image.layout)) +
        " blocks read)");
    ordered_json result = {{"command", "dump"},          {"file", s.file},
                           {"blocks_read", blocks_read}, {"unreadable", gaps},
                           {"unknown_sectors", listed},  {"keys_b_unknown", keys_unknown}};
    if (!s.keys_out.empty()) {
        result["keys_out"] = s.keys_out;
    }
    add(std::move(result));
    if (!gaps.empty()) {
        *failure = {kDumpIncomplete, std::to_string(gaps.size()) +
                                         " blocks could not be read; they are unknown in " +
                                         s.file};
        return false;
    }
    if (!unknown_sectors.empty()) {
        *failure = {kDumpIncomplete, "keys of " + std::to_string(unknown_sectors.size()) +
                                         " sectors are unknown in " + s.file};
        return false;
    }
    return true;
}

}  // namespace skerrick_tool
