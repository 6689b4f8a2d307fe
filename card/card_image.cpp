#include "card_image.h"

#include <algorithm>
#include <cctype>

#include "image_form.h"

namespace skerrick_tool {

namespace {

// The forms, one row each (forms/).
const ImageForm* const kImageForms[] = {&kMfdForm, &kEmlForm, &kJsonForm, &kMctForm,
                                        &kProxmarkForm};

const ImageForm& form_of(ImageFormat format) {
    for (const ImageForm* form : kImageForms) {
        if (form->format == format) {
            return *form;
        }
    }
    return kMfdForm;  // every format has its row
}

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

bool ends_with(const std::string& text, const std::string& ending) {
    return text.size() >= ending.size() &&
           text.compare(text.size() - ending.size(), ending.size(), ending) == 0;
}

// The image as a form without unknown bytes may carry it: unknown data 00, unknown keys FF, and
// the transport access bytes in the trailer of every sector that had an unknown byte.
CardImage partial_form(const CardImage& image) {
    const CardLayout& layout = image.layout;
    CardImage out = image;
    for (int s : partial_sectors(image)) {
        const int trailer = trailer_block(layout, s);
        for (int b = first_block(layout, s); b <= trailer; ++b) {
            for (int i = 0; i < kBlockSize; ++i) {
                if (byte_unknown(image, b, i)) {
                    out.blocks[b][i] = b == trailer ? 0xFF : 0x00;
                }
            }
        }
        static const std::uint8_t kTransport[4] = {0xFF, 0x07, 0x80, 0x69};
        std::copy(kTransport, kTransport + 4, out.blocks[trailer].begin() + 6);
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

bool ByteFlags::any() const {
    return std::find(bits_.begin(), bits_.end(), true) != bits_.end();
}

bool format_from_path(const std::string& path, ImageFormat* format) {
    const std::size_t slash = path.find_last_of("/\\");
    const std::size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
        return false;
    }
    const std::string ext = lower(path.substr(dot + 1));
    const std::string name = lower(path.substr(slash == std::string::npos ? 0 : slash + 1));
    const ImageForm* found = nullptr;
    for (const ImageForm* form : kImageForms) {
        const auto& exts = form->extensions;
        if (std::find(exts.begin(), exts.end(), ext) == exts.end()) {
            continue;
        }
        // A form named by a longer ending wins where a name comes before that ending.
        if (!form->name_ending.empty()) {
            if (name.size() > form->name_ending.size() && ends_with(name, form->name_ending)) {
                found = form;
                break;
            }
        } else if (found == nullptr) {
            found = form;
        }
    }
    if (found == nullptr) {
        return false;
    }
    *format = found->format;
    return true;
}

bool format_marks_unknown(ImageFormat format) {
    return form_of(format).marks_unknown;
}

bool parse_image(ImageFormat format, const std::string& content, CardImage* image,
                 std::string* error, ImageSizes sizes) {
    CardImage parsed;
    if (!form_of(format).parse(content, sizes, &parsed, error)) {
        return false;
    }
    *image = parsed;
    return true;
}

std::vector<int> partial_sectors(const CardImage& image) {
    const CardLayout& layout = image.layout;
    std::vector<int> sectors;
    for (int s = 0; s < sector_count(layout); ++s) {
        bool any = false;
        for (int b = first_block(layout, s); b <= trailer_block(layout, s) && !any; ++b) {
            for (int i = 0; i < kBlockSize && !any; ++i) {
                any = byte_unknown(image, b, i);
            }
        }
        if (any) {
            sectors.push_back(s);
        }
    }
    return sectors;
}

bool encode_image(ImageFormat format, const CardImage& image, const EncodeOptions& options,
                  std::string* out, std::string* error) {
    const ImageForm& form = form_of(format);
    if (image.unknown.any() && !form.marks_unknown && !options.partial) {
        *error = "the image has unknown bytes in sector(s) " + sector_list(partial_sectors(image)) +
                 ", which this form cannot mark; write it as a partial dump (unknown trailers "
                 "get the transport access bytes FF078069) or as .json or .mct";
        return false;
    }
    *out = form.encode(form.marks_unknown ? image : partial_form(image));
    return true;
}

std::string encode_image(ImageFormat format, const CardImage& image) {
    std::string out, error;
    // The partial option is set, so the refusal for unknown bytes cannot happen and the result and
    // error text are ignored.
    encode_image(format, image, EncodeOptions{true}, &out, &error);
    return out;
}

int uid_length(const Block& b0, const CardLayout& layout) {
    const std::uint16_t atqa7 = atqa_of(layout, 7);
    const bool marks_of_7 =
        b0[sak_offset(7)] == layout.sak && b0[sak_offset(7) + 1] == (atqa7 & 0xFF) &&
        b0[sak_offset(7) + 2] == (atqa7 >> 8) && b0[sak_offset(4)] != layout.sak;
    return marks_of_7 ? 7 : 4;
}

bool access_bytes_valid(const Block& trailer) {
    const unsigned b6 = trailer[6], b7 = trailer[7], b8 = trailer[8];
    // Byte 6 holds ~C2 (high) and ~C1 (low); byte 7 C1 (high) and ~C3 (low); byte 8 C3 (high)
    // and C2 (low).
    const unsigned c1 = b7 >> 4, c2 = b8 & 0x0F, c3 = b8 >> 4;
    const unsigned not_c1 = b6 & 0x0F, not_c2 = b6 >> 4, not_c3 = b7 & 0x0F;
    // A nibble XORed with its inverse is 0x0F. FF 07 80 passes with 0 ^ F, 0 ^ F and 8 ^ 7; a
    // trailer of zero bytes fails, as 0 ^ 0 is 0.
    return (c1 ^ not_c1) == 0x0F && (c2 ^ not_c2) == 0x0F && (c3 ^ not_c3) == 0x0F;
}

bool parse_hex(const std::string& text, std::vector<std::uint8_t>* bytes) {
    // An odd length cannot be whole bytes. An empty text is accepted and gives no bytes, so
    // callers that need a certain count check it themselves, as parse_hex_exact does.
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
        // High half first, in upper case: 0x3C becomes "3C".
        out += kDigits[bytes[i] >> 4];
        out += kDigits[bytes[i] & 0x0F];
    }
    return out;
}

}  // namespace skerrick_tool
