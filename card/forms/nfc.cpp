// .nfc: a Flipper Zero NFC device file of a MIFARE Classic card. "Key: value" lines, `#` lines
// comments: the file type and version (4 written, 2 to 4 read), the device type, UID, ATQA, SAK,
// the card's size and the data format version, then "Block N:" with 16 spaced bytes, "??" for an
// unknown byte. Since version 3 the ATQA is written most significant byte first ("00 04"), the
// reverse of its order on the air, in block 0 and in the Proxmark3 client's files. A trailer's
// key A, access bytes and key B are each known or unknown as a whole, as the device keeps them.
#include <algorithm>
#include <map>

#include "image_form.h"

namespace skerrick_tool {

namespace {

constexpr const char* kFileType = "Flipper NFC device";
constexpr const char* kDeviceType = "Mifare Classic";
constexpr int kVersionWritten = 4;
constexpr int kOldestVersion = 2;
constexpr int kFirstMsbAtqaVersion = 3;
constexpr const char* kDataFormatWritten = "2";
const std::string kBlockKey = "Block ";

// The trailer's fields, each known or unknown as a whole: key A, access bytes, key B.
struct Group {
    int first, count;
};
constexpr Group kTrailerGroups[] = {{0, 6}, {6, 4}, {10, 6}};

// The device's names of the sizes it knows; it has none for a 2K card.
struct TypeName {
    CardSize size;
    const char* name;
};
constexpr TypeName kTypeNames[] = {
    {CardSize::mini, "MINI"}, {CardSize::k1, "1K"}, {CardSize::k4, "4K"}};

const char* type_name(const CardLayout& layout) {
    for (const TypeName& t : kTypeNames) {
        if (t.size == layout.size) {
            return t.name;
        }
    }
    return nullptr;
}

std::string spaced_hex(const std::uint8_t* bytes, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) {
        out += (i == 0 ? "" : " ") + to_hex(&bytes[i], 1);
    }
    return out;
}

// "5A 3C 9E 17": bytes separated by one space; "??" an unknown byte where `unknown` is given.
bool parse_spaced(const std::string& text, std::vector<std::uint8_t>* bytes,
                  std::vector<bool>* unknown) {
    bytes->clear();
    if (unknown != nullptr) {
        unknown->clear();
    }
    if ((text.size() + 1) % 3 != 0) {
        return false;
    }
    for (std::size_t at = 0; at < text.size(); at += 3) {
        if (at + 2 < text.size() && text[at + 2] != ' ') {
            return false;
        }
        const char hi = text[at], lo = text[at + 1];
        const bool marked = unknown != nullptr && hi == '?' && lo == '?';
        if (!marked && (hex_digit(hi) < 0 || hex_digit(lo) < 0)) {
            return false;
        }
        bytes->push_back(marked ? 0
                                : static_cast<std::uint8_t>(hex_digit(hi) * 16 + hex_digit(lo)));
        if (unknown != nullptr) {
            unknown->push_back(marked);
        }
    }
    return true;
}

struct Line {
    int number;
    std::string value;
};

// The file's "Key: value" lines by key, and its "Block N" lines by block number.
struct Lines {
    std::map<std::string, Line> fields;
    std::map<int, Line> blocks;
};

bool all_digits(const std::string& text) {
    return !text.empty() && text.size() <= 4 &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A trailer's field with an unknown byte is unknown as a whole.
void widen_to_groups(std::vector<bool>* unknown) {
    for (const Group& g : kTrailerGroups) {
        const auto from = unknown->begin() + g.first;
        if (std::find(from, from + g.count, true) != from + g.count) {
            std::fill(from, from + g.count, true);
        }
    }
}

bool read_lines(const std::string& content, Lines* out, std::string* error) {
    const std::vector<std::string> lines = split_lines(content);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        const int number = static_cast<int>(i + 1);
        const std::string where = "line " + std::to_string(number);
        if (line.empty() || line[0] == '#') {
            continue;
        }
        const auto colon = line.find(": ");
        if (colon == std::string::npos || colon == 0) {
            *error = where + " is not a \"Key: value\" line";
            return false;
        }
        const std::string key = line.substr(0, colon);
        std::string value = line.substr(colon + 2);
        value.erase(value.find_last_not_of(" \t") + 1);
        const Line entry{number, value};
        if (key.compare(0, kBlockKey.size(), kBlockKey) == 0) {
            const std::string n = key.substr(kBlockKey.size());
            if (!all_digits(n)) {
                *error = where + ": \"" + key + "\" is not a block number";
                return false;
            }
            if (!out->blocks.emplace(std::stoi(n), entry).second) {
                *error = where + ": block " + n + " appears twice";
                return false;
            }
        } else if (!out->fields.emplace(key, entry).second) {
            *error = where + ": \"" + key + "\" appears twice";
            return false;
        }
    }
    return true;
}

// The header: the file and device type, the version (for the ATQA's order), the card's answer
// and its size.
bool parse_header(Lines& file, ImageSizes sizes, CardSize* size, CardAnswer* answer,
                  std::string* error) {
    auto field = [&](const char* key, std::string* value) {
        const auto it = file.fields.find(key);
        if (it == file.fields.end()) {
            *error = std::string("no \"") + key + ":\" line";
            return false;
        }
        *value = it->second.value;
        return true;
    };
    auto bad = [&](const char* key, const std::string& why) {
        *error = "line " + std::to_string(file.fields[key].number) + ": " + why;
        return false;
    };
    std::string type, version, device, uid_text, atqa_text, sak_text, size_text, data_format;
    if (!field("Filetype", &type) || !field("Version", &version)) {
        return false;
    }
    if (type != kFileType) {
        return bad("Filetype", std::string("not a \"") + kFileType + "\" file");
    }
    const int v = all_digits(version) ? std::stoi(version) : 0;
    if (v < kOldestVersion || v > kVersionWritten) {
        return bad("Version", "version " + version + " (this program reads versions " +
                                  std::to_string(kOldestVersion) + " to " +
                                  std::to_string(kVersionWritten) + ")");
    }
    if (!field("Device type", &device) || !field("UID", &uid_text) || !field("ATQA", &atqa_text) ||
        !field("SAK", &sak_text) || !field("Mifare Classic type", &size_text)) {
        return false;
    }
    if (device != kDeviceType) {
        return bad("Device type",
                   "a \"" + device + "\" device; this program reads \"" + kDeviceType + "\"");
    }
    const auto named = std::find_if(std::begin(kTypeNames), std::end(kTypeNames),
                                    [&](const TypeName& t) { return size_text == t.name; });
    if (named == std::end(kTypeNames)) {
        return bad("Mifare Classic type", "type \"" + size_text + "\" (MINI, 1K or 4K)");
    }
    if (sizes == ImageSizes::only_1k && named->size != CardSize::k1) {
        return bad("Mifare Classic type",
                   std::string("a ") + layout_of(named->size).name +
                       " card's image; this reader supports 1K cards only (" +
                       std::to_string(kImageSize) + " bytes: " + std::to_string(kSectorCount) +
                       " sectors of 4 blocks)");
    }
    *size = named->size;
    if (file.fields.count("Data format version") != 0) {
        data_format = file.fields["Data format version"].value;
        if (data_format != "1" && data_format != kDataFormatWritten) {
            return bad("Data format version", "data format " + data_format + " (1 or 2)");
        }
    }
    std::vector<std::uint8_t> atqa, sak;
    if (!parse_spaced(uid_text, &answer->uid, nullptr) ||
        (answer->uid.size() != 4 && answer->uid.size() != 7)) {
        return bad("UID", "the UID takes 4 or 7 bytes, each 2 hex digits, spaced");
    }
    if (!parse_spaced(atqa_text, &atqa, nullptr) || atqa.size() != 2) {
        return bad("ATQA", "the ATQA takes 2 bytes");
    }
    if (!parse_spaced(sak_text, &sak, nullptr) || sak.size() != 1) {
        return bad("SAK", "the SAK takes 1 byte");
    }
    if (v >= kFirstMsbAtqaVersion) {
        std::swap(atqa[0], atqa[1]);
    }
    answer->atqa = {atqa[0], atqa[1]};
    answer->sak = sak[0];
    return true;
}

// The blocks into the image; a block the file leaves out stays unknown.
bool parse_blocks(const Lines& file, CardImage* image, std::string* error) {
    const CardLayout& layout = image->layout;
    image->unknown.set();
    for (const auto& b : file.blocks) {
        const std::string where = "line " + std::to_string(b.second.number);
        if (!has_block(layout, b.first)) {
            *error = where + ": a " + layout.name + " card has " + block_range(layout);
            return false;
        }
        std::vector<std::uint8_t> bytes;
        std::vector<bool> unknown;
        if (!parse_spaced(b.second.value, &bytes, &unknown) || bytes.size() != kBlockSize) {
            *error = where + " (" + block_where(layout, b.first) +
                     ") is not 16 spaced bytes of 2 hex digits or \"??\"";
            return false;
        }
        if (is_trailer(layout, b.first)) {
            widen_to_groups(&unknown);
        }
        for (int i = 0; i < kBlockSize; ++i) {
            image->blocks[b.first][i] = unknown[i] ? 0 : bytes[i];
            image->unknown.set(static_cast<std::size_t>(b.first * kBlockSize + i), unknown[i]);
        }
    }
    return true;
}

bool parse(const std::string& content, ImageSizes sizes, CardImage* image, std::string* error) {
    Lines file;
    CardSize size = CardSize::k1;
    CardAnswer answer;
    if (!read_lines(content, &file, error) || !parse_header(file, sizes, &size, &answer, error)) {
        return false;
    }
    CardImage parsed(layout_of(size));
    if (!parse_blocks(file, &parsed, error)) {
        return false;
    }
    for (std::size_t i = 0; i < answer.uid.size(); ++i) {
        if (!parsed.unknown[i] && parsed.blocks[0][i] != answer.uid[i]) {
            *error = "line " + std::to_string(file.fields["UID"].number) + ": the UID " +
                     file.fields["UID"].value + " disagrees with block 0";
            return false;
        }
    }
    parsed.answer = answer;
    *image = parsed;
    return true;
}

std::string encode(const CardImage& image) {
    const CardLayout& layout = image.layout;
    CardAnswer answer;
    answer_of(image, &answer);
    std::string out = std::string("Filetype: ") + kFileType + "\n";
    out += "Version: " + std::to_string(kVersionWritten) + "\n";
    out += std::string("Device type: ") + kDeviceType + "\n";
    out += "# UID, ATQA and SAK as the card answers a reader; ATQA most significant byte first\n";
    out += "UID: " + spaced_hex(answer.uid.data(), answer.uid.size()) + "\n";
    const std::uint8_t atqa[2] = {answer.atqa[1], answer.atqa[0]};
    out += "ATQA: " + spaced_hex(atqa, 2) + "\n";
    out += "SAK: " + spaced_hex(&answer.sak, 1) + "\n";
    out += std::string("Mifare Classic type: ") + type_name(layout) + "\n";
    out += std::string("Data format version: ") + kDataFormatWritten + "\n";
    out += "# The blocks; ?? for a byte not read\n";
    for (int b = 0; b < block_count(layout); ++b) {
        std::vector<bool> unknown(kBlockSize);
        for (int i = 0; i < kBlockSize; ++i) {
            unknown[i] = byte_unknown(image, b, i);
        }
        if (is_trailer(layout, b)) {
            widen_to_groups(&unknown);
        }
        out += kBlockKey + std::to_string(b) + ":";
        for (int i = 0; i < kBlockSize; ++i) {
            out += " " + (unknown[i] ? std::string("??") : to_hex(&image.blocks[b][i], 1));
        }
        out += "\n";
    }
    return out;
}

bool claims(const std::string& content) {
    return first_content_line(content) == std::string("Filetype: ") + kFileType;
}

// The device has no name for a 2K card, and a file without the card's UID is no device.
bool refuse(const CardImage& image, std::string* why) {
    CardAnswer answer;
    if (type_name(image.layout) == nullptr) {
        *why = std::string("a ") + image.layout.name +
               " card cannot be written as .nfc (the form knows MINI, 1K and 4K cards)";
        return true;
    }
    if (!answer_of(image, &answer)) {
        *why = "the card's UID is unknown (block 0 was not read), and .nfc needs it";
        return true;
    }
    return false;
}

}  // namespace

const ImageForm kNfcForm{ImageFormat::nfc, {"nfc"}, "", true, parse, encode, "nfc", claims, refuse};

}  // namespace skerrick_tool
