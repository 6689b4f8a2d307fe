// .eml: a line of 32 hex digits for each block; `#` lines are comments, as the Proxmark3
// client's loader takes them.
#include "image_form.h"

namespace skerrick_tool {

namespace {

bool parse(const std::string& content, ImageSizes sizes, CardImage* image, std::string* error) {
    std::vector<std::string> lines;
    std::vector<int> numbers;  // each line's number in the file, for messages
    int number = 0;
    for (const std::string& line : split_lines(content)) {
        ++number;
        if (line.empty() || line[0] != '#') {
            lines.push_back(line);
            numbers.push_back(number);
        }
    }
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
            *error = "line " + std::to_string(numbers[b]) + " is not 32 hex digits";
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

bool claims(const std::string& content) {
    Block block;
    return parse_hex_exact(first_content_line(content), kBlockSize, block.data());
}

}  // namespace

const ImageForm kEmlForm{ImageFormat::eml, {"eml"}, "", false, parse, encode, "eml", claims};

}  // namespace skerrick_tool
