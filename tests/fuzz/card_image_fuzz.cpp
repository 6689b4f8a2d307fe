// The host tool's card image forms: the raw dump, the text form (64 lines of hex), JSON, the
// MifareClassicTool dump, the Proxmark3 JSON dump and the Flipper file; and reading by content.
//
// Property: no crash, no sanitizer report, no exception; the raw form is taken exactly at 1024
// bytes; a failure says why; reading by content takes what the named form takes, or fails with a
// reason; an image any form takes, written in every form that marks unknown bytes and read back,
// is the same image, unknown bytes included (the Flipper file may widen them to a trailer's
// whole field, or refuse an image without a UID); written in the others (as a partial form when
// it has unknown bytes) it reads back with its known bytes outside the partial sectors and a
// trailer with valid access bytes in each partial sector.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "card_image.h"
#include "fuzz_input.h"

namespace {

using skerrick_tool::CardImage;
using skerrick_tool::ImageFormat;

constexpr ImageFormat kFormats[] = {ImageFormat::mfd, ImageFormat::eml,      ImageFormat::json,
                                    ImageFormat::mct, ImageFormat::proxmark, ImageFormat::nfc};

// Every byte known in `image` is known in `back` with its value, or unknown there with the rest
// of its trailer field; no byte unknown in `image` is known in `back`.
bool same_or_wider(const CardImage& image, const CardImage& back) {
    for (std::size_t i = 0; i < image.unknown.size(); ++i) {
        const auto b = static_cast<int>(i / 16), at = static_cast<int>(i % 16);
        if (image.unknown[i] ? !back.unknown[i]
                             : !back.unknown[i] && back.blocks[b][at] != image.blocks[b][at]) {
            return false;
        }
        if (!image.unknown[i] && back.unknown[i] && !skerrick_tool::is_trailer(b)) {
            return false;
        }
    }
    return true;
}

bool same(const CardImage& a, const CardImage& b) {
    return a.blocks == b.blocks && a.unknown == b.unknown;
}

// A partial form's reading: the blocks of every sector without unknown bytes as they were, and a
// trailer that does not lock the sector in every other.
bool safe_partial(const CardImage& image, const CardImage& back) {
    const std::vector<int> partial = skerrick_tool::partial_sectors(image);
    for (int s = 0; s < skerrick_tool::kSectorCount; ++s) {
        const bool is_partial = std::find(partial.begin(), partial.end(), s) != partial.end();
        for (int b = s * 4; b < s * 4 + 4; ++b) {
            if (!is_partial && back.blocks[b] != image.blocks[b]) {
                return false;
            }
        }
        if (is_partial && !skerrick_tool::access_bytes_valid(back.blocks[s * 4 + 3])) {
            return false;
        }
    }
    return back.unknown.none();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    rf_fuzz::Input in(data, size);
    const ImageFormat format = kFormats[in.byte() % 6];
    const std::string content = in.text(in.left());
    CardImage image;
    std::string error;
    const bool parsed = skerrick_tool::parse_image(format, content, &image, &error);
    CardImage by_content;
    ImageFormat found = ImageFormat::mfd;
    std::string why_not;
    if (!skerrick_tool::read_image(content, &by_content, &found, &why_not)) {
        RF_FUZZ_CHECK(!why_not.empty());
    } else if (parsed && found == format) {
        RF_FUZZ_CHECK(same(by_content, image));
    }
    if (format == ImageFormat::mfd) {
        RF_FUZZ_CHECK(parsed == (content.size() == skerrick_tool::kImageSize));
    }
    if (!parsed) {
        RF_FUZZ_CHECK(!error.empty());
        return 0;
    }
    for (const ImageFormat f : kFormats) {
        CardImage back;
        std::string why, text;
        if (f == ImageFormat::nfc) {
            if (skerrick_tool::encode_image(f, image, {}, &text, &why)) {
                RF_FUZZ_CHECK(skerrick_tool::parse_image(f, text, &back, &why));
                RF_FUZZ_CHECK(same_or_wider(image, back));
            }
            continue;
        }
        RF_FUZZ_CHECK(
            skerrick_tool::parse_image(f, skerrick_tool::encode_image(f, image), &back, &why));
        RF_FUZZ_CHECK(skerrick_tool::format_marks_unknown(f) ? same(back, image)
                                                             : safe_partial(image, back));
    }
    return 0;
}
