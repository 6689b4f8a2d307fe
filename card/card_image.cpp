#include "card_image.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include <nlohmann/json.hpp>

namespace skerrick_tool {

namespace {

using nlohmann::ordered_json;

constexpr const char* kJsonFormatName = "skerrick-card-image";
constexpr int kJsonVersion = 1;

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// Exactly `count` bytes of hex into `out`.
bool parse_hex_exact(const std::string& text, std::size_t count, std::uint8_t* out) {
    std::vector<std::uint8_t> bytes;
    if (!parse_hex(text, &bytes) || bytes.size() != count) {
        return false;
    }
    std::copy(bytes.begin(), bytes.end(), out);
    return true;
}

std::string block_where(int block) {
    return "block " + std::to_string(block) + " (sector " + std::to_string(sector_of(block)) + ")";
}

// A 4K card's image: refused with the size of what this reader supports.
std::string four_k(const std::string& what) {
    return what + " is a 4K card's image; this reader supports 1K cards only (" +
           std::to_string(kImageSize) + " bytes: " + std::to_string(kSectorCount) +
           " sectors of 4 blocks)";
}

bool byte_unknown(const CardImage& image, int block, int i) {
    return image.unknown[static_cast<std::size_t>(block * kBlockSize + i)];
}

// Hex of `count` bytes of a block from `first`, "--" for an unknown byte.
std::string marked_hex(const CardImage& image, int block, int first, int count) {
    std::string out;
    for (int i = first; i < first + count; ++i) {
        out +=
            byte_unknown(image, block, i) ? std::string("--") : to_hex(&image.blocks[block][i], 1);
    }
    return out;
}

// Exactly `count` bytes of hex, a byte "--" when `dashes`, into a block from `first`.
bool parse_marked_hex(const std::string& text, int count, bool dashes, CardImage* image, int block,
                      int first) {
    if (text.size() != static_cast<std::size_t>(2 * count)) {
        return false;
    }
    for (int i = 0; i < count; ++i) {
        const char hi = text[2 * i], lo = text[2 * i + 1];
        const auto bit = static_cast<std::size_t>(block * kBlockSize + first + i);
        if (dashes && hi == '-' && lo == '-') {
            image->blocks[block][first + i] = 0;
            image->unknown.set(bit);
            continue;
        }
        if (hex_digit(hi) < 0 || hex_digit(lo) < 0) {
            return false;
        }
        image->blocks[block][first + i] =
            static_cast<std::uint8_t>(hex_digit(hi) * 16 + hex_digit(lo));
        image->unknown.reset(bit);
    }
    return true;
}

std::vector<std::string> split_lines(const std::string& content) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < content.size()) {
        std::size_t end = content.find('\n', start);
        if (end == std::string::npos) {
            end = content.size();
        }
        std::string line = content.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

bool parse_mfd(const std::string& content, CardImage* image, std::string* error) {
    if (content.size() == 4u * kImageSize) {
        *error = four_k("a " + std::to_string(content.size()) + "-byte image");
        return false;
    }
    if (content.size() != static_cast<std::size_t>(kImageSize)) {
        *error = "a .mfd image holds exactly " + std::to_string(kImageSize) + " bytes, this one " +
                 std::to_string(content.size());
        return false;
    }
    for (int b = 0; b < kBlockCount; ++b) {
        for (int i = 0; i < kBlockSize; ++i) {
            image->blocks[b][i] = static_cast<std::uint8_t>(content[b * kBlockSize + i]);
        }
    }
    return true;
}

bool parse_eml(const std::string& content, CardImage* image, std::string* error) {
    const std::vector<std::string> lines = split_lines(content);
    if (lines.size() == 4u * kBlockCount) {
        *error = four_k("an .eml image of " + std::to_string(lines.size()) + " lines");
        return false;
    }
    if (lines.size() != static_cast<std::size_t>(kBlockCount)) {
        *error = "an .eml image holds exactly " + std::to_string(kBlockCount) +
                 " lines, this one " + std::to_string(lines.size());
        return false;
    }
    for (int b = 0; b < kBlockCount; ++b) {
        if (!parse_hex_exact(lines[b], kBlockSize, image->blocks[b].data())) {
            *error = "line " + std::to_string(b + 1) + " is not 32 hex digits";
            return false;
        }
    }
    return true;
}

// A MifareClassicTool dump: "+Sector: N" and the sector's 4 lines, "--" for an unknown byte; a
// sector the file leaves out, or marks with a line starting "*" (no key found), is unknown.
bool parse_mct(const std::string& content, CardImage* image, std::string* error) {
    image->unknown.set();
    const std::vector<std::string> lines = split_lines(content);
    std::bitset<kSectorCount> seen;
    const std::string kHeader = "+Sector: ";
    std::size_t at = 0;
    while (at < lines.size()) {
        const std::string& line = lines[at];
        const std::string where = "line " + std::to_string(at + 1);
        ++at;
        if (line.empty()) {
            continue;
        }
        int sector = -1;
        if (line.compare(0, kHeader.size(), kHeader) == 0 && line.size() > kHeader.size() &&
            line.size() <= kHeader.size() + 2 &&
            std::all_of(line.begin() + static_cast<long>(kHeader.size()), line.end(),
                        [](unsigned char c) { return std::isdigit(c) != 0; })) {
            sector = std::stoi(line.substr(kHeader.size()));
        }
        if (sector < 0) {
            *error = where + " should be a \"+Sector: N\" header";
            return false;
        }
        if (sector >= kSectorCount) {
            *error = four_k("a dump with sector " + std::to_string(sector));
            return false;
        }
        if (seen[static_cast<std::size_t>(sector)]) {
            *error = where + ": sector " + std::to_string(sector) + " appears twice";
            return false;
        }
        seen.set(static_cast<std::size_t>(sector));
        if (at < lines.size() && !lines[at].empty() && lines[at][0] == '*') {
            ++at;  // the sector was not read: it stays unknown
            continue;
        }
        for (int k = 0; k < 4; ++k, ++at) {
            const int block = sector * 4 + k;
            if (at >= lines.size() ||
                !parse_marked_hex(lines[at], kBlockSize, true, image, block, 0)) {
                *error = "line " + std::to_string(at + 1) + " (" + block_where(block) +
                         ") is not 32 hex digits or \"--\" pairs";
                return false;
            }
        }
    }
    return true;
}

std::string encode_mct(const CardImage& image) {
    std::string out;
    for (int s = 0; s < kSectorCount; ++s) {
        out += "+Sector: " + std::to_string(s) + "\n";
        for (int k = 0; k < 4; ++k) {
            out += marked_hex(image, s * 4 + k, 0, kBlockSize) + "\n";
        }
    }
    return out;
}

bool json_hex_field(const ordered_json& object, const char* name, int count, CardImage* image,
                    int block, int first) {
    auto it = object.find(name);
    return it != object.end() && it->is_string() &&
           parse_marked_hex(it->get<std::string>(), count, true, image, block, first);
}

bool parse_own_json(const ordered_json& doc, CardImage* image, std::string* error) {
    if (!doc.contains("version") || doc["version"] != kJsonVersion) {
        *error = "unknown image version (this program reads version " +
                 std::to_string(kJsonVersion) + ")";
        return false;
    }
    const auto blocks = doc.find("blocks");
    if (blocks != doc.end() && blocks->is_array() && blocks->size() == 4u * kBlockCount) {
        *error = four_k("an image of " + std::to_string(blocks->size()) + " blocks");
        return false;
    }
    if (blocks == doc.end() || !blocks->is_array() ||
        blocks->size() != static_cast<std::size_t>(kBlockCount)) {
        *error = "\"blocks\" must be a list of " + std::to_string(kBlockCount) + " hex texts";
        return false;
    }
    for (int b = 0; b < kBlockCount; ++b) {
        const auto& item = (*blocks)[b];
        if (!item.is_string() ||
            !parse_marked_hex(item.get<std::string>(), kBlockSize, true, image, b, 0)) {
            *error = "\"blocks\" entry " + std::to_string(b) +
                     " is not 32 hex digits (\"--\" for an unknown byte)";
            return false;
        }
    }
    // The sector list repeats what the trailers hold; an image whose two copies disagree is
    // refused rather than guessed at.
    const auto sectors = doc.find("sectors");
    if (sectors == doc.end()) {
        return true;
    }
    if (!sectors->is_array() || sectors->size() != static_cast<std::size_t>(kSectorCount)) {
        *error = "\"sectors\" must be a list of " + std::to_string(kSectorCount) + " entries";
        return false;
    }
    for (int s = 0; s < kSectorCount; ++s) {
        const auto& entry = (*sectors)[s];
        const int t = s * 4 + 3;
        CardImage copy;
        const bool ok = entry.is_object() && json_hex_field(entry, "key_a", 6, &copy, t, 0) &&
                        json_hex_field(entry, "access", 4, &copy, t, 6) &&
                        json_hex_field(entry, "key_b", 6, &copy, t, 10);
        if (!ok) {
            *error = "\"sectors\" entry " + std::to_string(s) +
                     " needs \"key_a\" (12 hex digits), \"access\" (8) and \"key_b\" (12)";
            return false;
        }
        if (marked_hex(copy, t, 0, kBlockSize) != marked_hex(*image, t, 0, kBlockSize)) {
            *error = "\"sectors\" entry " + std::to_string(s) + " disagrees with " + block_where(t);
            return false;
        }
    }
    return true;
}

std::string encode_json(const CardImage& image) {
    ordered_json doc;
    doc["format"] = kJsonFormatName;
    doc["version"] = kJsonVersion;
    doc["uid"] = marked_hex(image, 0, 0, 4);
    ordered_json blocks = ordered_json::array();
    for (int b = 0; b < kBlockCount; ++b) {
        blocks.push_back(marked_hex(image, b, 0, kBlockSize));
    }
    doc["blocks"] = blocks;
    ordered_json sectors = ordered_json::array();
    for (int s = 0; s < kSectorCount; ++s) {
        const int t = s * 4 + 3;
        sectors.push_back({{"sector", s},
                           {"key_a", marked_hex(image, t, 0, 6)},
                           {"access", marked_hex(image, t, 6, 4)},
                           {"key_b", marked_hex(image, t, 10, 6)}});
    }
    doc["sectors"] = sectors;
    return doc.dump(2) + "\n";
}

// The Proxmark3 client's dump: {"Created", "FileType": "mfcard", "Card": {UID, ATQA, SAK},
// "blocks": {"0": hex, ...}, "SectorKeys": {"0": {KeyA, KeyB, AccessConditions,
// AccessConditionsText}}}. Its own loader takes the blocks and nothing else, and so does this
// one; the rest is written for people and other tools.
bool is_proxmark_json(const ordered_json& doc) {
    if (!doc.is_object()) {
        return false;
    }
    const auto type = doc.find("FileType");
    const auto blocks = doc.find("blocks");
    return type != doc.end() && type->is_string() && blocks != doc.end() && blocks->is_object();
}

bool parse_proxmark_json(const ordered_json& doc, CardImage* image, std::string* error) {
    const std::string type = doc["FileType"].get<std::string>();
    if (type.compare(0, 3, "mfc") != 0) {
        *error = "a Proxmark3 dump of another kind of card (\"FileType\": \"" + type +
                 "\"); this reader supports MIFARE Classic 1K";
        return false;
    }
    const auto& blocks = doc["blocks"];
    std::bitset<kBlockCount> seen;
    for (auto it = blocks.begin(); it != blocks.end(); ++it) {
        const std::string& key = it.key();
        const bool number = !key.empty() && key.size() <= 3 &&
                            std::all_of(key.begin(), key.end(),
                                        [](unsigned char c) { return std::isdigit(c) != 0; });
        if (!number) {
            *error = "\"blocks\" key \"" + key + "\" is not a block number";
            return false;
        }
        const int b = std::stoi(key);
        if (b >= kBlockCount) {
            *error = four_k("a dump with block " + key);
            return false;
        }
        if (!it->is_string() ||
            !parse_marked_hex(it->get<std::string>(), kBlockSize, false, image, b, 0)) {
            *error = "\"blocks\" entry \"" + key + "\" is not 32 hex digits";
            return false;
        }
        seen.set(static_cast<std::size_t>(b));
    }
    if (!seen.all()) {
        int missing = 0;
        while (seen[static_cast<std::size_t>(missing)]) {
            ++missing;
        }
        *error = "\"blocks\" must hold blocks 0 to " + std::to_string(kBlockCount - 1) +
                 "; block " + std::to_string(missing) + " is missing";
        return false;
    }
    return true;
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

std::string encode_proxmark_json(const CardImage& image) {
    const Block& b0 = image.blocks[0];
    ordered_json doc;
    doc["Created"] = "skerrick";
    doc["FileType"] = "mfcard";
    doc["Card"] = {
        {"UID", to_hex(&b0[0], 4)}, {"ATQA", to_hex(&b0[6], 2)}, {"SAK", to_hex(&b0[5], 1)}};
    ordered_json blocks = ordered_json::object();
    for (int b = 0; b < kBlockCount; ++b) {
        blocks[std::to_string(b)] = to_hex(image.blocks[b]);
    }
    doc["blocks"] = blocks;
    ordered_json keys = ordered_json::object();
    for (int s = 0; s < kSectorCount; ++s) {
        const Block& t = image.blocks[s * 4 + 3];
        ordered_json text = ordered_json::object();
        for (int k = 0; k < 4; ++k) {
            text["block" + std::to_string(s * 4 + k)] = access_text(t, k);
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

// Either JSON form, told apart by its content.
bool parse_any_json(const std::string& content, CardImage* image, std::string* error) {
    const ordered_json doc = ordered_json::parse(content, nullptr, false);
    if (doc.is_discarded()) {
        *error = "not valid JSON";
        return false;
    }
    if (is_proxmark_json(doc)) {
        return parse_proxmark_json(doc, image, error);
    }
    // The format is looked up, not taken with a default: a "format" that is no text would
    // make the lookup throw.
    const auto format = doc.is_object() ? doc.find("format") : doc.end();
    if (format == doc.end() || !format->is_string() ||
        format->get<std::string>() != kJsonFormatName) {
        *error = std::string("not a card image (\"format\" is not \"") + kJsonFormatName +
                 "\", nor a Proxmark3 dump with \"FileType\" and \"blocks\")";
        return false;
    }
    return parse_own_json(doc, image, error);
}

// The image as a form without unknown bytes may carry it: unknown data 00, unknown keys FF, and
// the transport access bytes in every trailer whose access bytes are unknown.
CardImage partial_form(const CardImage& image) {
    CardImage out = image;
    for (int s : partial_sectors(image)) {
        for (int b = s * 4; b < s * 4 + 4; ++b) {
            for (int i = 0; i < kBlockSize; ++i) {
                if (byte_unknown(image, b, i)) {
                    out.blocks[b][i] = is_trailer(b) ? 0xFF : 0x00;
                }
            }
        }
        // Access bytes that were read, and valid, are kept: they are the card's own.
        const int t = s * 4 + 3;
        if (byte_unknown(image, t, 6) || byte_unknown(image, t, 7) || byte_unknown(image, t, 8) ||
            byte_unknown(image, t, 9) || !access_bytes_valid(image.blocks[t])) {
            static const std::uint8_t kTransport[4] = {0xFF, 0x07, 0x80, 0x69};
            std::copy(kTransport, kTransport + 4, out.blocks[t].begin() + 6);
        }
    }
    out.unknown.reset();
    return out;
}

std::string sector_list(const std::vector<int>& sectors) {
    std::string out;
    for (int s : sectors) {
        out += (out.empty() ? "" : ", ") + std::to_string(s);
    }
    return out;
}

}  // namespace

bool format_from_path(const std::string& path, ImageFormat* format) {
    const std::size_t slash = path.find_last_of("/\\");
    const std::size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
        return false;
    }
    const std::string ext = lower(path.substr(dot + 1));
    const std::string name = lower(path.substr(slash == std::string::npos ? 0 : slash + 1));
    const std::string pm3 = ".pm3.json";
    if (ext == "mfd" || ext == "bin") {
        *format = ImageFormat::mfd;
    } else if (ext == "eml") {
        *format = ImageFormat::eml;
    } else if (ext == "json") {
        const bool proxmark = name.size() > pm3.size() &&
                              name.compare(name.size() - pm3.size(), pm3.size(), pm3) == 0;
        *format = proxmark ? ImageFormat::proxmark : ImageFormat::json;
    } else if (ext == "mct") {
        *format = ImageFormat::mct;
    } else {
        return false;
    }
    return true;
}

bool format_marks_unknown(ImageFormat format) {
    return format == ImageFormat::json || format == ImageFormat::mct;
}

bool parse_image(ImageFormat format, const std::string& content, CardImage* image,
                 std::string* error) {
    CardImage parsed;
    bool ok = false;
    switch (format) {
        case ImageFormat::mfd:
            ok = parse_mfd(content, &parsed, error);
            break;
        case ImageFormat::eml:
            ok = parse_eml(content, &parsed, error);
            break;
        case ImageFormat::json:
        case ImageFormat::proxmark:
            ok = parse_any_json(content, &parsed, error);
            break;
        case ImageFormat::mct:
            ok = parse_mct(content, &parsed, error);
            break;
    }
    if (ok) {
        *image = parsed;
    }
    return ok;
}

std::vector<int> partial_sectors(const CardImage& image) {
    std::vector<int> sectors;
    for (int s = 0; s < kSectorCount; ++s) {
        bool any = false;
        for (int i = s * 4 * kBlockSize; i < (s + 1) * 4 * kBlockSize && !any; ++i) {
            any = image.unknown[static_cast<std::size_t>(i)];
        }
        if (any) {
            sectors.push_back(s);
        }
    }
    return sectors;
}

bool encode_image(ImageFormat format, const CardImage& image, const EncodeOptions& options,
                  std::string* out, std::string* error) {
    if (image.unknown.any() && !format_marks_unknown(format) && !options.partial) {
        *error = "the image has unknown bytes in sector(s) " + sector_list(partial_sectors(image)) +
                 ", which this form cannot mark; write it as a partial dump (unknown trailers "
                 "get the transport access bytes FF078069) or as .json or .mct";
        return false;
    }
    const CardImage known = format_marks_unknown(format) ? image : partial_form(image);
    std::string text;
    switch (format) {
        case ImageFormat::mfd:
            for (const Block& b : known.blocks) {
                text.append(reinterpret_cast<const char*>(b.data()), b.size());
            }
            break;
        case ImageFormat::eml:
            for (const Block& b : known.blocks) {
                text += to_hex(b) + "\n";
            }
            break;
        case ImageFormat::json:
            text = encode_json(known);
            break;
        case ImageFormat::mct:
            text = encode_mct(known);
            break;
        case ImageFormat::proxmark:
            text = encode_proxmark_json(known);
            break;
    }
    *out = text;
    return true;
}

std::string encode_image(ImageFormat format, const CardImage& image) {
    std::string out, error;
    encode_image(format, image, EncodeOptions{true}, &out, &error);
    return out;
}

bool access_bytes_valid(const Block& trailer) {
    const unsigned b6 = trailer[6], b7 = trailer[7], b8 = trailer[8];
    // Byte 6 holds ~C2 (high) and ~C1 (low); byte 7 C1 (high) and ~C3 (low); byte 8 C3 (high)
    // and C2 (low).
    const unsigned c1 = b7 >> 4, c2 = b8 & 0x0F, c3 = b8 >> 4;
    const unsigned not_c1 = b6 & 0x0F, not_c2 = b6 >> 4, not_c3 = b7 & 0x0F;
    return (c1 ^ not_c1) == 0x0F && (c2 ^ not_c2) == 0x0F && (c3 ^ not_c3) == 0x0F;
}

bool parse_hex(const std::string& text, std::vector<std::uint8_t>* bytes) {
    if (text.size() % 2 != 0) {
        return false;
    }
    std::vector<std::uint8_t> out;
    out.reserve(text.size() / 2);
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int hi = hex_digit(text[i]), lo = hex_digit(text[i + 1]);
        if (hi < 0 || lo < 0) {
            return false;
        }
        out.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
    }
    *bytes = out;
    return true;
}

std::string to_hex(const std::uint8_t* bytes, std::size_t count) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(count * 2);
    for (std::size_t i = 0; i < count; ++i) {
        out += kDigits[bytes[i] >> 4];
        out += kDigits[bytes[i] & 0x0F];
    }
    return out;
}

}  // namespace skerrick_tool
