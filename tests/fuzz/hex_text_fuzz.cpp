// The driver's hex text helpers, in every mode and at every length.
//
// Property: no crash, no sanitizer report, and
// - pad_right gives exactly n characters (none for n <= 0) that start with the text's own;
// - answer_to_hex gives " " below 2 bytes, else 2 x (n - 2) upper-case hex digits of bytes 2..;
// - mode 0 gives upper-case hex in groups of four digits, and mode 1 turns it back into the
//   text when the text holds no character of code 32 or less;
// - mode 1 of any text gives no zero byte and at most two characters per four of input;
// - any other mode leaves the output as it was;
// - hex_to_int depends on the last eight characters only.
#include <cstdint>
#include <string>

#include "fuzz_input.h"
#include "uPublicDll.h"

namespace {

bool upper_hex(const std::string& s) {
    for (const char c : s) {
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) {
            return false;
        }
    }
    return true;
}

bool has_blank(const std::string& s) {
    for (const char c : s) {
        if (static_cast<unsigned char>(c) <= 32) {
            return true;
        }
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    rf_fuzz::Input in(data, size);
    const int n = static_cast<std::int16_t>(in.u16()) % 2048;
    const int mode = static_cast<std::int8_t>(in.byte());
    const std::string text = in.text(in.left());

    const std::string padded = skerrick::pad_right(text, n);
    RF_FUZZ_CHECK(padded.size() == static_cast<std::size_t>(n > 0 ? n : 0));
    RF_FUZZ_CHECK(padded.compare(0, std::min(padded.size(), text.size()), text, 0,
                                 std::min(padded.size(), text.size())) == 0);

    const int count = static_cast<int>(std::min<std::size_t>(text.size(), 255));
    const std::string hex =
        skerrick::answer_to_hex(reinterpret_cast<const std::uint8_t*>(text.data()), count);
    if (count < 2) {
        RF_FUZZ_CHECK(hex == " ");
    } else {
        RF_FUZZ_CHECK(hex.size() == 2 * static_cast<std::size_t>(count - 2));
        RF_FUZZ_CHECK(upper_hex(hex));
    }

    std::string out = "unchanged";
    skerrick::text_hex_convert(text, mode, &out);
    if (mode == 0) {
        RF_FUZZ_CHECK(out.size() % 4 == 0 && upper_hex(out));
        if (!has_blank(text)) {
            std::string back;
            skerrick::text_hex_convert(out, 1, &back);
            RF_FUZZ_CHECK(back == text);
        }
    } else if (mode == 1) {
        RF_FUZZ_CHECK(out.find('\0') == std::string::npos);
        RF_FUZZ_CHECK(out.size() <= (text.size() + 3) / 4 * 2);
    } else {
        RF_FUZZ_CHECK(out == "unchanged");
    }

    const std::int32_t value = skerrick::hex_to_int(text);
    const std::string last8 = text.size() > 8 ? text.substr(text.size() - 8) : text;
    RF_FUZZ_CHECK(value == skerrick::hex_to_int(last8));
    return 0;
}
