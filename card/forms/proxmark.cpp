// .pm3.json: the Proxmark3 client's dump: {"Created", "FileType": "mfcard", "Card": {UID, ATQA,
// SAK}, "blocks": {"0": hex, ...}, "SectorKeys": {"0": {KeyA, KeyB, AccessConditions,
// AccessConditionsText}}}. Its own loader takes the blocks and nothing else, and so does this
// one; the rest is written for people and other tools.
#include <algorithm>
#include <cctype>

#include "image_form.h"
#include "json_forms.h"

namespace skerrick_tool {

namespace {

using nlohmann::ordered_json;

// A key of "blocks": a block number of at most three digits.
bool block_number(const std::string& key) {
    return !key.empty() && key.size() <= 3 &&
           std::all_of(key.begin(), key.end(),
                       [](unsigned char c) { return std::isdigit(c) != 0; });
}

// Access conditions of a block, the way the Proxmark3 client words them, from the bits C1 C2 C3.
std::string access_text(const Block& trailer, int k) {
    if (!access_bytes_valid(trailer)) {
        return "invalid access bits";
    }
    const int c1 = trailer[7] >> (4 + k) & 1, c2 = trailer[8] >> k & 1,
              c3 = trailer[8] >> (4 + k) & 1;
    const int bits = c1 << 2 | c2 << 1 | c3;
    static const char* const kData[8] = {
        "read AB; write AB; increment AB; decrement transfer restore AB",
        "read AB; decrement transfer restore AB",
        "read AB",
        "read B; write B",
        "read AB; write B",
        "read B",
        "read AB; write B; increment B; decrement transfer restore AB",
        "none",
    };
    static const char* const kTrailer[8] = {
        "read A by A; read ACCESS by A; read/write B by A",
        "write A by A; read/write ACCESS by A; read/write B by A",
        "read ACCESS by A; read B by A",
        "write A by B; read ACCESS by AB; write ACCESS by B; write B by B",
        "write A by B; read ACCESS by AB; write B by B",
        "read ACCESS by AB; write ACCESS by B",
        "read ACCESS by AB",
        "read ACCESS by AB",
    };
    return k == 3 ? kTrailer[bits] : kData[bits];
}

std::string encode(const CardImage& image) {
    const CardLayout& layout = image.layout;
    const Block& b0 = image.blocks[0];
    ordered_json doc;
    doc["Created"] = "skerrick";
    doc["FileType"] = "mfcard";
    const int uid = uid_length(b0, layout), sak = sak_offset(uid);
    doc["Card"] = {{"UID", to_hex(&b0[0], static_cast<std::size_t>(uid))},
                   {"ATQA", to_hex(&b0[sak + 1], 2)},
                   {"SAK", to_hex(&b0[sak], 1)}};
    ordered_json blocks = ordered_json::object();
    for (int b = 0; b < block_count(layout); ++b) {
        blocks[std::to_string(b)] = to_hex(image.blocks[b]);
    }
    doc["blocks"] = blocks;
    ordered_json keys = ordered_json::object();
    for (int s = 0; s < sector_count(layout); ++s) {
        const Block& t = image.blocks[trailer_block(layout, s)];
        ordered_json text = ordered_json::object();
        for (int b = first_block(layout, s); b <= trailer_block(layout, s); ++b) {
            text["block" + std::to_string(b)] = access_text(t, access_group(layout, b));
        }
        text["UserData"] = to_hex(&t[9], 1);
        keys[std::to_string(s)] = {{"KeyA", to_hex(&t[0], 6)},
                                   {"KeyB", to_hex(&t[10], 6)},
                                   {"AccessConditions", to_hex(&t[6], 4)},
                                   {"AccessConditionsText", text}};
    }
    doc["SectorKeys"] = keys;
    return doc.dump(2) + "\n";
}

}  // namespace

bool is_proxmark_json(const ordered_json& doc) {
    if (!doc.is_object()) {
        return false;
    }
    const auto type = doc.find("FileType");
    const auto blocks = doc.find("blocks");
    return type != doc.end() && type->is_string() && blocks != doc.end() && blocks->is_object();
}

bool parse_proxmark_json(const ordered_json& doc, ImageSizes sizes, CardImage* image,
                         std::string* error) {
    const std::string type = doc["FileType"].get<std::string>();
    if (type.compare(0, 3, "mfc") != 0) {
        *error = "a Proxmark3 dump of another kind of card (\"FileType\": \"" + type +
                 "\"); this reader supports MIFARE Classic" +
                 (sizes == ImageSizes::only_1k ? " 1K" : "");
        return false;
    }
    const auto& blocks = doc["blocks"];
    // The dump holds every block of its card: the highest says which card.
    int highest = 0;
    for (auto it = blocks.begin(); it != blocks.end(); ++it) {
        if (block_number(it.key())) {
            highest = std::max(highest, std::stoi(it.key()));
        }
    }
    // Beyond every size it holds: the largest (or the one size taken) names the bounds.
    CardLayout layout = sizes == ImageSizes::any ? layout_of(CardSize::k4) : kLayout1K;
    layout_holding_block(highest, sizes, &layout);
    *image = CardImage(layout);
    std::vector<bool> seen(static_cast<std::size_t>(block_count(layout)), false);
    for (auto it = blocks.begin(); it != blocks.end(); ++it) {
        const std::string& key = it.key();
        if (!block_number(key)) {
            *error = "\"blocks\" key \"" + key + "\" is not a block number";
            return false;
        }
        const int b = std::stoi(key);
        if (!has_block(layout, b)) {
            *error = sizes == ImageSizes::only_1k
                         ? four_k("a dump with block " + key)
                         : "a dump with block " + key + ", which no card has (the largest, " +
                               layout.name + ", has " + block_range(layout) + ")";
            return false;
        }
        if (!it->is_string() ||
            !parse_marked_hex(it->get<std::string>(), kBlockSize, false, image, b, 0)) {
            *error = "\"blocks\" entry \"" + key + "\" is not 32 hex digits";
            return false;
        }
        seen[static_cast<std::size_t>(b)] = true;
    }
    const auto missing = std::find(seen.begin(), seen.end(), false);
    if (missing != seen.end()) {
        *error = "\"blocks\" must hold " + block_range(layout) + "; block " +
                 std::to_string(missing - seen.begin()) + " is missing";
        return false;
    }
    return true;
}

const ImageForm kProxmarkForm{ImageFormat::proxmark, {"json"}, ".pm3.json", false,
                              parse_any_json,        encode};

}  // namespace skerrick_tool
