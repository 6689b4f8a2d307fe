// .eml: a line of 32 hex digits for each block.
#include "image_form.h"

namespace skerrick_tool {

namespace {

bool parse(const std::string& content, ImageSizes sizes, CardImage* image, std::string* error) {
    const std::vector<std::string> lines = split_lines(content);
    if (sizes == ImageSizes::only_1k && lines.size() == 4u * kBlockCount) {
        *error = four_k("an .eml image of " + std::to_string(lines.size()) + " lines");
        return false;
    }
    CardLayout layout = kLayout1K;
    if (lines.size() > static_cast<std::size_t>(kImageSize) ||
        !layout_for_blocks(static_cast<int>(lines.size()), sizes, &layout)) {
        *error = "an .eml image holds exactly " + size_counts(block_count, sizes) +
                 " lines, this one " + std::to_string(lines.size());
        return false;
    }
    *image = CardImage(layout);
    const int blocks = block_count(layout);
    for (int b = 0; b < blocks; ++b) {
        if (!parse_hex_exact(lines[b], kBlockSize, image->blocks[b].data())) {
            *error = "line " + std::to_string(b + 1) + " is not 32 hex digits";
            return false;
        }
    }
    return true;
}

std::string encode(const CardImage& image) {
    std::string text;
    for (const Block& b : image.blocks) {
        text += to_hex(b) + "\n";
    }
    return text;
}

}  // namespace

const ImageForm kEmlForm{ImageFormat::eml, {"eml"}, "", false, parse, encode};

}  // namespace skerrick_tool
