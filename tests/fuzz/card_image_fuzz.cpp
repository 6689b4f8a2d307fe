// The host tool's card image forms: the raw dump, the text form (64 lines of hex) and JSON.
//
// Property: no crash, no sanitizer report, no exception; the raw form is taken exactly at 1024
// bytes; a failure says why; and an image any form takes, written in every form and read back,
// is the same image.
#include <cstdint>
#include <string>

#include "card_image.h"
#include "fuzz_input.h"

namespace {

using skerrick_tool::CardImage;
using skerrick_tool::ImageFormat;

constexpr ImageFormat kFormats[] = {ImageFormat::mfd, ImageFormat::eml, ImageFormat::json};

bool same(const CardImage& a, const CardImage& b) {
    return a.blocks == b.blocks;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    rf_fuzz::Input in(data, size);
    const ImageFormat format = kFormats[in.byte() % 3];
    const std::string content = in.text(in.left());
    CardImage image;
    std::string error;
    const bool parsed = skerrick_tool::parse_image(format, content, &image, &error);
    if (format == ImageFormat::mfd) {
        RF_FUZZ_CHECK(parsed == (content.size() == skerrick_tool::kImageSize));
    }
    if (!parsed) {
        RF_FUZZ_CHECK(!error.empty());
        return 0;
    }
    for (const ImageFormat f : kFormats) {
        CardImage back;
        std::string why;
        RF_FUZZ_CHECK(
            skerrick_tool::parse_image(f, skerrick_tool::encode_image(f, image), &back, &why));
        RF_FUZZ_CHECK(same(back, image));
    }
    return 0;
}
