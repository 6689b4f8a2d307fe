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

bool parse_mfd(const std::string& content, CardImage* image, std::string* error) {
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

bool json_hex_field(const ordered_json& object, const char* name, std::size_t count,
                    std::uint8_t* out) {
    auto it = object.find(name);
    return it != object.end() && it->is_string() &&
           parse_hex_exact(it->get<std::string>(), count, out);
}

bool parse_json(const std::string& content, CardImage* image, std::string* error) {
    const ordered_json doc = ordered_json::parse(content, nullptr, false);
    if (doc.is_discarded()) {
        *error = "not valid JSON";
        return false;
    }
    // The format is looked up, not taken with a default: a "format" that is no text would
    // make the lookup throw.
    const auto format = doc.is_object() ? doc.find("format") : doc.end();
    if (format == doc.end() || !format->is_string() ||
        format->get<std::string>() != kJsonFormatName) {
        *error = std::string("not a card image (\"format\" is not \"") + kJsonFormatName + "\")";
        return false;
    }
    if (!doc.contains("version") || doc["version"] != kJsonVersion) {
        *error = "unknown image version (this program reads version " +
                 std::to_string(kJsonVersion) + ")";
        return false;
    }
    const auto blocks = doc.find("blocks");
    if (blocks == doc.end() || !blocks->is_array() ||
        blocks->size() != static_cast<std::size_t>(kBlockCount)) {
        *error = "\"blocks\" must be a list of " + std::to_string(kBlockCount) + " hex texts";
        return false;
    }
    for (int b = 0; b < kBlockCount; ++b) {
        const auto& item = (*blocks)[b];
        if (!item.is_string() ||
            !parse_hex_exact(item.get<std::string>(), kBlockSize, image->blocks[b].data())) {
            *error = "\"blocks\" entry " + std::to_string(b) + " is not 32 hex digits";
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
        Block trailer{};
        const bool ok = entry.is_object() && json_hex_field(entry, "key_a", 6, &trailer[0]) &&
                        json_hex_field(entry, "access", 4, &trailer[6]) &&
                        json_hex_field(entry, "key_b", 6, &trailer[10]);
        if (!ok) {
            *error = "\"sectors\" entry " + std::to_string(s) +
                     " needs \"key_a\" (12 hex digits), \"access\" (8) and \"key_b\" (12)";
            return false;
        }
        if (trailer != image->blocks[s * 4 + 3]) {
            *error = "\"sectors\" entry " + std::to_string(s) + " disagrees with " +
                     block_where(s * 4 + 3);
            return false;
        }
    }
    return true;
}

std::string encode_json(const CardImage& image) {
    ordered_json doc;
    doc["format"] = kJsonFormatName;
    doc["version"] = kJsonVersion;
    doc["uid"] = to_hex(image.blocks[0].data(), 4);
    ordered_json blocks = ordered_json::array();
    for (const Block& b : image.blocks) {
        blocks.push_back(to_hex(b));
    }
    doc["blocks"] = blocks;
    ordered_json sectors = ordered_json::array();
    for (int s = 0; s < kSectorCount; ++s) {
        const Block& t = image.blocks[s * 4 + 3];
        sectors.push_back({{"sector", s},
                           {"key_a", to_hex(&t[0], 6)},
                           {"access", to_hex(&t[6], 4)},
                           {"key_b", to_hex(&t[10], 6)}});
    }
    doc["sectors"] = sectors;
    return doc.dump(2) + "\n";
}

}  // namespace

bool format_from_path(const std::string& path, ImageFormat* format) {
    const std::size_t slash = path.find_last_of("/\\");
    const std::size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
        return false;
    }
    const std::string ext = lower(path.substr(dot + 1));
    if (ext == "mfd" || ext == "bin") {
        *format = ImageFormat::mfd;
    } else if (ext == "eml") {
        *format = ImageFormat::eml;
    } else if (ext == "json") {
        *format = ImageFormat::json;
    } else {
        return false;
    }
    return true;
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
            ok = parse_json(content, &parsed, error);
            break;
    }
    if (ok) {
        *image = parsed;
    }
    return ok;
}

std::string encode_image(ImageFormat format, const CardImage& image) {
    std::string out;
    switch (format) {
        case ImageFormat::mfd:
            for (const Block& b : image.blocks) {
                out.append(reinterpret_cast<const char*>(b.data()), b.size());
            }
            break;
        case ImageFormat::eml:
            for (const Block& b : image.blocks) {
                out += to_hex(b) + "\n";
            }
            break;
        case ImageFormat::json:
            out = encode_json(image);
            break;
    }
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
