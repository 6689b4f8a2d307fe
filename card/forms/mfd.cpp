// .mfd (also .bin): the image's bytes in block order, trailers with their keys.
#include "image_form.h"

namespace skerrick_tool {

namespace {

bool parse(const std::string& content, CardImage* image, std::string* error) {
    const CardLayout& layout = image->layout;
    const auto size = static_cast<std::size_t>(byte_count(layout));
    if (content.size() == 4u * size) {
        *error = four_k("a " + std::to_string(content.size()) + "-byte image");
        return false;
    }
    if (content.size() != size) {
        *error = "a .mfd image holds exactly " + std::to_string(size) + " bytes, this one " +
                 std::to_string(content.size());
        return false;
    }
    for (int b = 0; b < block_count(layout); ++b) {
        for (int i = 0; i < kBlockSize; ++i) {
            image->blocks[b][i] = static_cast<std::uint8_t>(content[b * kBlockSize + i]);
        }
    }
    return true;
}

std::string encode(const CardImage& image) {
    std::string text;
    for (const Block& b : image.blocks) {
        text.append(reinterpret_cast<const char*>(b.data()), b.size());
    }
    return text;
}

}  // namespace

const ImageForm kMfdForm{ImageFormat::mfd, {"mfd", "bin"}, "", false, parse, encode};

}  // namespace skerrick_tool
