/*
 * Converts text between UTF-8 and the control's UTF-16 strings, one code point at a time. Each
 * direction decodes a char32_t from its input and hands it to the writer of the other form, which
 * appends to the growing result. Surrogate pairs are joined on the way to UTF-8 and split on the
 * way to UTF-16.
 */
#include "utf.h"

namespace {

void PutUtf16(std::basic_string<OLECHAR>& out, char32_t c) {
    if (c < 0x10000) {
        out.push_back(static_cast<OLECHAR>(c));
        return;
    }
    // U+1F600 leaves 0xF600 here, whose upper ten bits give 0xD83D and lower ten 0xDE00.
    c -= 0x10000;
    out.push_back(static_cast<OLECHAR>(0xD800 + (c >> 10)));
    out.push_back(static_cast<OLECHAR>(0xDC00 + (c & 0x3FF)));
}

void PutUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

}  // namespace

std::basic_string<OLECHAR> Utf8ToUtf16(const std::string& utf8) {
    std::basic_string<OLECHAR> out;
    out.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size();) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        // Relies on valid input: a stray continuation byte would count as a two-byte lead.
        const std::size_t n = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        char32_t c = n == 1   ? lead
                     : n == 2 ? (lead & 0x1F)
                     : n == 3 ? (lead & 0x0F)
                              : (lead & 0x07);
        // The size test stops a cut-off sequence from reading past the end.
        for (std::size_t k = 1; k < n && i + k < utf8.size(); ++k) {
            c = (c << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        }
        PutUtf16(out, c);
        i += n;
    }
    return out;
}

std::string Utf16ToUtf8(const OLECHAR* text, std::size_t length) {
    std::string out;
    out.reserve(length);
    for (std::size_t i = 0; i < length; ++i) {
        const char32_t c = static_cast<char16_t>(text[i]);
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < length) {
            const char32_t low = static_cast<char16_t>(text[i + 1]);
            if (low >= 0xDC00 && low < 0xE000) {
                // 0xD83D 0xDE00 joins to 0x10000 + 0xF400 + 0x200, which is U+1F600; the extra
                // step of i skips the low half.
                PutUtf8(out, 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00));
                ++i;
                continue;
            }
        }
        PutUtf8(out, c >= 0xD800 && c < 0xE000 ? 0xFFFD : c);
    }
    return out;
}
