// The bridge's conversion between UTF-8 (the JSON side) and UTF-16 (the control's strings).
//
// Property: no crash, no sanitizer report (also for bytes that are not UTF-8, which the JSON
// parser never lets through), and
// - valid UTF-8 converted to UTF-16 and back is the same bytes, and the UTF-16 holds as many
//   units as the code points need (two for those past U+FFFF);
// - any UTF-16 units convert to valid UTF-8, which converts back to the same units with each
//   unpaired surrogate replaced by U+FFFD.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "utf.h"

namespace {

using Utf16 = std::basic_string<OLECHAR>;

// The number of code points of valid UTF-8 (shortest forms, no surrogates, at most U+10FFFF),
// or -1 for anything else.
long CodePointUnits(const std::string& s) {
    long units = 0;
    for (std::size_t i = 0; i < s.size();) {
        const auto b = static_cast<unsigned char>(s[i]);
        std::size_t n = 0;
        char32_t c = 0;
        if (b < 0x80) {
            n = 1;
            c = b;
        } else if (b >= 0xC2 && b < 0xE0) {
            n = 2;
            c = b & 0x1F;
        } else if (b >= 0xE0 && b < 0xF0) {
            n = 3;
            c = b & 0x0F;
        } else if (b >= 0xF0 && b < 0xF5) {
            n = 4;
            c = b & 0x07;
        } else {
            return -1;
        }
        if (i + n > s.size()) {
            return -1;
        }
        for (std::size_t k = 1; k < n; ++k) {
            const auto t = static_cast<unsigned char>(s[i + k]);
            if ((t & 0xC0) != 0x80) {
                return -1;
            }
            c = (c << 6) | (t & 0x3F);
        }
        if ((n == 3 && c < 0x800) || (n == 4 && (c < 0x10000 || c > 0x10FFFF)) ||
            (c >= 0xD800 && c < 0xE000)) {
            return -1;
        }
        units += c >= 0x10000 ? 2 : 1;
        i += n;
    }
    return units;
}

Utf16 WithoutLoneSurrogates(const Utf16& text) {
    Utf16 out = text;
    for (std::size_t i = 0; i < out.size(); ++i) {
        const char16_t c = out[i];
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < out.size() && out[i + 1] >= 0xDC00 &&
            out[i + 1] < 0xE000) {
            ++i;  // a pair
        } else if (c >= 0xD800 && c < 0xE000) {
            out[i] = 0xFFFD;
        }
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    rf_fuzz::Input in(data, size);
    const bool as_utf16 = (in.byte() & 1) != 0;
    const std::vector<std::uint8_t> bytes = in.rest();
    if (!as_utf16) {
        const std::string utf8(bytes.begin(), bytes.end());
        const Utf16 wide = Utf8ToUtf16(utf8);
        const long units = CodePointUnits(utf8);
        if (units >= 0) {
            RF_FUZZ_CHECK(static_cast<long>(wide.size()) == units);
            RF_FUZZ_CHECK(Utf16ToUtf8(wide.data(), wide.size()) == utf8);
        }
        return 0;
    }
    Utf16 wide;
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        wide.push_back(static_cast<OLECHAR>(bytes[i] | bytes[i + 1] << 8));
    }
    const std::string utf8 = Utf16ToUtf8(wide.data(), wide.size());
    RF_FUZZ_CHECK(CodePointUnits(utf8) >= 0);
    RF_FUZZ_CHECK(Utf8ToUtf16(utf8) == WithoutLoneSurrogates(wide));
    return 0;
}
