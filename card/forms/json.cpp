// .json: this tool's form, the blocks as hex texts and each sector's keys and access bytes; an
// unknown byte is "--" in its hex text. Reading a .json file takes the Proxmark3 form too.
#include "json_forms.h"

#include "image_form.h"

namespace skerrick_tool {

namespace {

using nlohmann::ordered_json;

constexpr const char* kJsonFormatName = "skerrick-card-image";
constexpr int kJsonVersion = 1;

bool json_hex_field(const ordered_json& object, const char* name, int count, CardImage* image,
                    int block, int first) {
    auto it = object.find(name);
    return it != object.end() && it->is_string() &&
           parse_marked_hex(it->get<std::string>(), count, true, image, block, first);
}

bool parse_own_json(const ordered_json& doc, ImageSizes sizes, CardImage* image,
                    std::string* error) {
    if (!doc.contains("version") || doc["version"] != kJsonVersion) {
        *error = "unknown image version (this program reads version " +
                 std::to_string(kJsonVersion) + ")";
        return false;
    }
    const auto blocks = doc.find("blocks");
    if (sizes == ImageSizes::only_1k && blocks != doc.end() && blocks->is_array() &&
        blocks->size() == 4u * kBlockCount) {
        *error = four_k("an image of " + std::to_string(blocks->size()) + " blocks");
        return false;
    }
    CardLayout layout = kLayout1K;
    if (blocks == doc.end() || !blocks->is_array() ||
        blocks->size() > static_cast<std::size_t>(kImageSize) ||
        !layout_for_blocks(static_cast<int>(blocks->size()), sizes, &layout)) {
        *error = "\"blocks\" must be a list of " + size_counts(block_count, sizes) + " hex texts";
        return false;
    }
    *image = CardImage(layout);
    const int block_total = block_count(layout), sector_total = sector_count(layout);
    for (int b = 0; b < block_total; ++b) {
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
    if (!sectors->is_array() || sectors->size() != static_cast<std::size_t>(sector_total)) {
        *error = "\"sectors\" must be a list of " + std::to_string(sector_total) + " entries";
        return false;
    }
    for (int s = 0; s < sector_total; ++s) {
        const auto& entry = (*sectors)[s];
        const int t = trailer_block(layout, s);
        CardImage copy(layout);
        const bool ok = entry.is_object() && json_hex_field(entry, "key_a", 6, &copy, t, 0) &&
                        json_hex_field(entry, "access", 4, &copy, t, 6) &&
                        json_hex_field(entry, "key_b", 6, &copy, t, 10);
        if (!ok) {
            *error = "\"sectors\" entry " + std::to_string(s) +
                     " needs \"key_a\" (12 hex digits), \"access\" (8) and \"key_b\" (12)";
            return false;
        }
        if (marked_hex(copy, t, 0, kBlockSize) != marked_hex(*image, t, 0, kBlockSize)) {
            *error = "\"sectors\" entry " + std::to_string(s) + " disagrees with " +
                     block_where(layout, t);
            return false;
        }
    }
    return true;
}

std::string encode(const CardImage& image) {
    const CardLayout& layout = image.layout;
    ordered_json doc;
    doc["format"] = kJsonFormatName;
    doc["version"] = kJsonVersion;
    doc["uid"] = marked_hex(image, 0, 0, uid_length(image.blocks[0], layout));
    ordered_json blocks = ordered_json::array();
    for (int b = 0; b < block_count(layout); ++b) {
        blocks.push_back(marked_hex(image, b, 0, kBlockSize));
    }
    doc["blocks"] = blocks;
    ordered_json sectors = ordered_json::array();
    for (int s = 0; s < sector_count(layout); ++s) {
        const int t = trailer_block(layout, s);
        sectors.push_back({{"sector", s},
                           {"key_a", marked_hex(image, t, 0, 6)},
                           {"access", marked_hex(image, t, 6, 4)},
                           {"key_b", marked_hex(image, t, 10, 6)}});
    }
    doc["sectors"] = sectors;
    return doc.dump(2) + "\n";
}

}  // namespace

bool parse_any_json(const std::string& content, ImageSizes sizes, CardImage* image,
                    std::string* error) {
    const ordered_json doc = ordered_json::parse(content, nullptr, false);
    if (doc.is_discarded()) {
        *error = "not valid JSON";
        return false;
    }
    if (is_proxmark_json(doc)) {
        return parse_proxmark_json(doc, sizes, image, error);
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
    return parse_own_json(doc, sizes, image, error);
}

const ImageForm kJsonForm{ImageFormat::json, {"json"}, "", true, parse_any_json, encode};

}  // namespace skerrick_tool
