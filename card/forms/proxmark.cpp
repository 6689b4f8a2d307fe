// .pm3.json: the Proxmark3 client's dump, written as its "mfc v2" file: {"Created", "FileType",
// "Card": {UID, ATQA, SAK, ATS}, "blocks": {"0": hex, ...}, "SectorKeys": {"0": {KeyA, KeyB,
// AccessConditions, AccessConditionsText}}}. Its loader takes the blocks from "0" up, each 32 hex
// digits; the rest is written for people and other tools. Read by the JSON forms
// (forms/peer_json.cpp).
#include <algorithm>
#include <cctype>

#include "image_form.h"
#include "json_forms.h"

namespace skerrick_tool {

namespace {

using nlohmann::ordered_json;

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
    CardAnswer answer;
    answer_of(image, &answer);
    ordered_json doc;
    doc["Created"] = "skerrick";
    doc["FileType"] = "mfc v2";
    // The client's order: UID, ATQA as on the air, SAK, and the ATS a MIFARE Classic card has none
    // of.
    doc["Card"] = {{"UID", to_hex(answer.uid.data(), answer.uid.size())},
                   {"ATQA", to_hex(answer.atqa.data(), 2)},
                   {"SAK", to_hex(&answer.sak, 1)},
                   {"ATS", ""}};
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

const ImageForm kProxmarkForm{ImageFormat::proxmark, {"json"}, ".pm3.json", false,
                              parse_any_json,        encode,   "pm3"};

}  // namespace skerrick_tool
