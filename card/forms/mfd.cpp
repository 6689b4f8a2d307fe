// .mfd (also .bin, .dump, .raw): the image's bytes in block order, trailers with their keys.
#include "image_form.h"

namespace skerrick_tool {

namespace {

bool parse(const std::string& content, ImageSizes sizes, CardImage* image, std::string* error) {
    if (sizes == ImageSizes::only_1k && content.size() == 4u * kImageSize) {
        *error = four_k("a " + std::to_string(content.size()) + "-byte image");
        return false;
    }
    CardLayout layout = kLayout1K;
    const std::size_t blocks = content.size() / kBlockSize;
    if (content.size() % kBlockSize != 0 || blocks > static_cast<std::size_t>(kImageSize) ||
        !layout_for_blocks(static_cast<int>(blocks), sizes, &layout)) {
        *error = "a .mfd image holds exactly " + size_counts(byte_count, sizes) +
                 " bytes, this one " + std::to_string(content.size());
        return false;
    }
    *image = CardImage(layout);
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

// Any card's size: the text forms are asked first.
bool claims(const std::string& content) {
    CardLayout layout;
    return layout_for_bytes(content.size(), &layout);
}

}  // namespace

const ImageForm kMfdForm{
    ImageFormat::mfd, {"mfd", "bin", "dump", "raw"}, "", false, parse, encode, "mfd", claims};

}  // namespace skerrick_tool
