#include "card_decode.h"

#include <cstdio>

#include "access_bits.h"
#include "value_block.h"

namespace skerrick_tool {

using nlohmann::ordered_json;

namespace {

bool bytes_known(const CardImage& image, int block, int from, int count) {
    for (int i = from; i < from + count; ++i) {
        if (image.unknown.test(static_cast<std::size_t>(block * kBlockSize + i))) {
            return false;
        }
    }
    return true;
}

std::string bits_text(int bits) {
    std::string t;
    for (int i = 2; i >= 0; --i) {
        t += ((bits >> i) & 1) ? '1' : '0';
    }
    return t;
}

// The purse copy of a block: 15 bytes and a check byte of 255 minus their sum.
bool check_byte_ok(const Block& b) {
    unsigned sum = 0;
    for (int i = 0; i < 15; ++i) {
        sum += b[i];
    }
    return static_cast<std::uint8_t>(255 - (sum & 0xFF)) == b[15];
}

std::string hex_with_unknown(const CardImage& image, int block, bool mask_keys) {
    std::string out;
    for (int i = 0; i < kBlockSize; ++i) {
        const bool key_byte = is_trailer(image.layout, block) && (i < 6 || i >= 10);
        if (image.unknown.test(static_cast<std::size_t>(block * kBlockSize + i))) {
            out += "--";
        } else if (key_byte && mask_keys) {
            out += "**";
        } else {
            out += to_hex(&image.blocks[block][i], 1);
        }
    }
    return out;
}

struct Paint {
    bool on;
    std::string red(const std::string& t) const { return on ? "\x1b[31m" + t + "\x1b[0m" : t; }
    std::string green(const std::string& t) const { return on ? "\x1b[32m" + t + "\x1b[0m" : t; }
    std::string bold(const std::string& t) const { return on ? "\x1b[1m" + t + "\x1b[0m" : t; }
};

// The UID's length in the decoded block 0: 4 or 7 bytes, from its hex text.
int uid_length_of(const ordered_json& d) {
    return static_cast<int>(d["uid"].get<std::string>().size() / 2);
}

// The ATQA a card of this size gives with the decoded UID, as the decode writes it: "0002".
std::string expected_atqa(const CardLayout& layout, const ordered_json& d) {
    const std::uint16_t atqa = atqa_of(layout, uid_length_of(d));
    const std::uint8_t bytes[] = {static_cast<std::uint8_t>(atqa >> 8),
                                  static_cast<std::uint8_t>(atqa & 0xFF)};
    return to_hex(bytes, 2);
}

std::string expected_answer_text(const CardLayout& layout, const ordered_json& d) {
    return std::string("a ") + layout.name + " card with a " + std::to_string(uid_length_of(d)) +
           "-byte UID gives SAK " + to_hex(&layout.sak, 1) + ", ATQA " + expected_atqa(layout, d);
}

// Whether block 0's (or the told) SAK and ATQA are those of a card of the image's size with a
// UID of this length: a mismatch makes readers take the card for another size, or not select it.
bool answer_fits(const CardLayout& layout, const ordered_json& d) {
    return d["sak"].get<std::string>() == to_hex(&layout.sak, 1) &&
           d["atqa"].get<std::string>() == expected_atqa(layout, d);
}

}  // namespace

bool block_known(const CardImage& image, int block) {
    for (int i = 0; i < kBlockSize; ++i) {
        if (image.unknown.test(static_cast<std::size_t>(block * kBlockSize + i))) {
            return false;
        }
    }
    return true;
}

std::string data_rights_text(int bits) {
    const DataRights r = data_rights(bits);
    return "read " + who_text(r.read) + ", write " + who_text(r.write) + ", increment " +
           who_text(r.increment) + ", decrement/transfer/restore " + who_text(r.decrement);
}

std::string manufacturer_rights_text(int bits) {
    return "manufacturer block: read " + who_text(data_rights(bits).read) +
           ", write never (read-only on genuine cards, whatever its access bits say)";
}

std::string trailer_rights_text(int bits) {
    const TrailerRights r = trailer_rights(bits);
    std::string t = "key A write " + who_text(r.key_a_write) + "; access bits read " +
                    who_text(r.access_read) + ", write " + who_text(r.access_write) +
                    "; key B read " + who_text(r.key_b_read) + ", write " + who_text(r.key_b_write);
    if (key_b_readable(bits)) {
        t += " (key B readable, so it opens nothing)";
    }
    return t;
}

ordered_json decode_image(const CardImage& image) {
    ordered_json out{{"command", "decode"}};
    const Block& b0 = image.blocks[0];
    const bool long_uid = image.answer.has_value() && image.answer->uid.size() == 7;
    if (long_uid) {
        // A 7-byte UID has no check byte in block 0; SAK and ATQA are the card's answer.
        const CardAnswer& a = *image.answer;
        out["uid"] = to_hex(a.uid.data(), a.uid.size());
        out["sak"] = to_hex(&a.sak, 1);
        out["atqa"] = to_hex(&a.atqa[1], 1) + to_hex(&a.atqa[0], 1);
        out["manufacturer"] =
            block_known(image, 0) ? ordered_json(to_hex(&b0[7], 9)) : ordered_json();
    } else if (block_known(image, 0)) {
        const std::uint8_t bcc = b0[0] ^ b0[1] ^ b0[2] ^ b0[3];
        out["uid"] = to_hex(b0.data(), 4);
        out["bcc"] = to_hex(&b0[4], 1);
        out["bcc_ok"] = bcc == b0[4];
        out["sak"] = to_hex(&b0[5], 1);
        out["atqa"] = to_hex(&b0[7], 1) + to_hex(&b0[6], 1);
        out["manufacturer"] = to_hex(&b0[8], 8);
    } else {
        out["uid"] = nullptr;
    }
    out["size"] = image.layout.name;
    if (!out["uid"].is_null()) {
        out["answer_fits_size"] = answer_fits(image.layout, out);
    }
    ordered_json sectors = ordered_json::array();
    for (int sector = 0; sector < sector_count(image.layout); ++sector) {
        const int first = first_block(image.layout, sector);
        const int t = trailer_block(image.layout, sector);
        const Block& trailer = image.blocks[t];
        ordered_json s{{"sector", sector}};
        if (!bytes_known(image, t, 6, 3)) {
            s["access"] = nullptr;
            sectors.push_back(s);
            continue;
        }
        s["access_bytes"] = to_hex(&trailer[6], 4);
        const bool valid = access_bytes_valid(trailer);
        s["consistent"] = valid;
        if (valid) {
            const auto bits = access_conditions(trailer);
            ordered_json blocks = ordered_json::array();
            for (int b = first; b <= t; ++b) {
                const int g = access_group(image.layout, b);
                ordered_json e{{"block", b},
                               {"bits", bits_text(bits[g])},
                               {"rights", b == t   ? trailer_rights_text(bits[g])
                                          : b == 0 ? manufacturer_rights_text(bits[g])
                                                   : data_rights_text(bits[g])}};
                ValueBlock v;
                if (b != t && b != 0 && block_known(image, b) &&
                    decode_value_block(image.blocks[b], &v)) {
                    e["value"] = v.value;
                    e["address"] = v.address;
                }
                blocks.push_back(e);
            }
            s["blocks"] = blocks;
        }
        sectors.push_back(s);
    }
    out["sectors"] = sectors;
    ordered_json purse = ordered_json::array();
    for (int b : {12, 13}) {
        if (!block_known(image, b)) {
            purse.push_back({{"block", b}, {"record", nullptr}});
            continue;
        }
        purse.push_back({{"block", b},
                         {"record", to_hex(image.blocks[b].data(), 15)},
                         {"check_byte", to_hex(&image.blocks[b][15], 1)},
                         {"check_ok", check_byte_ok(image.blocks[b])}});
    }
    out["purse"] = purse;
    return out;
}

std::string decoded_text(const CardImage& image, const std::string& title, bool color,
                         bool show_keys) {
    const Paint p{color};
    const ordered_json d = decode_image(image);
    std::string out = p.bold(title) + "\n";
    if (d["uid"].is_null()) {
        out += "block 0 unknown\n";
    } else {
        out += "UID " + d["uid"].get<std::string>();
        if (d.contains("bcc")) {
            out += ", BCC " + d["bcc"].get<std::string>() + " " +
                   (d["bcc_ok"].get<bool>() ? p.green("(matches)")
                                            : p.red("(WRONG: not the XOR of the UID)"));
        }
        out += ", SAK " + d["sak"].get<std::string>() + ", ATQA " + d["atqa"].get<std::string>() +
               ", manufacturer data " +
               (d["manufacturer"].is_null() ? std::string("unknown")
                                            : d["manufacturer"].get<std::string>()) +
               "\n";
    }
    out += "size " + d["size"].get<std::string>() + ": " +
           std::to_string(sector_count(image.layout)) + " sectors, " +
           std::to_string(block_count(image.layout)) + " blocks";
    if (d.contains("answer_fits_size")) {
        out += d["answer_fits_size"].get<bool>()
                   ? ", " + p.green("SAK and ATQA as such a card gives with this UID")
                   : ", " + p.red("SAK or ATQA NOT what such a card gives with this UID (" +
                                  expected_answer_text(image.layout, d) + ")");
    }
    out += "\n";
    for (const auto& s : d["sectors"]) {
        const int sector = s["sector"].get<int>();
        out += p.bold("sector " + std::to_string(sector)) + ": ";
        if (!s.contains("access_bytes")) {
            out += "access bytes unknown\n";
        } else if (!s["consistent"].get<bool>()) {
            out += "access bytes " + s["access_bytes"].get<std::string>() + " " +
                   p.red(
                       "INCONSISTENT: each bit is not next to its inverse; the sector is "
                       "blocked for good on a card") +
                   "\n";
        } else {
            out += "access bytes " + s["access_bytes"].get<std::string>() + "\n";
        }
        const int first = first_block(image.layout, sector);
        for (int b = first; b <= trailer_block(image.layout, sector); ++b) {
            out += "  block " + std::to_string(b) + ": " + hex_with_unknown(image, b, !show_keys) +
                   "\n";
            if (s.contains("blocks")) {
                const auto& e = s["blocks"][b - first];
                out += "    " + e["bits"].get<std::string>() + ": " +
                       e["rights"].get<std::string>() + "\n";
                if (e.contains("value")) {
                    out += "    value block: " + std::to_string(e["value"].get<int>()) +
                           " (address " + std::to_string(e["address"].get<int>()) + ")\n";
                }
            }
        }
    }
    for (const auto& c : d["purse"]) {
        out += "purse copy in block " + std::to_string(c["block"].get<int>()) + ": ";
        if (c["record"].is_null()) {
            out += "unknown\n";
            continue;
        }
        out += c["record"].get<std::string>() + ", check byte " +
               c["check_byte"].get<std::string>() + " " +
               (c["check_ok"].get<bool>() ? p.green("(valid)") : p.red("(WRONG)")) + "\n";
    }
    return out;
}

void print_decoded(const CardImage& image, const std::string& title, const Settings& settings,
                   ordered_json* results) {
    if (!settings.json) {
        std::fputs(decoded_text(image, title, settings.color, settings.show_keys).c_str(), stdout);
        std::fflush(stdout);
    }
    ordered_json d = decode_image(image);
    d["command"] = "view";
    d["source"] = title;
    results->push_back(d);
}

}  // namespace skerrick_tool
