#include "status_text.h"

#include <cstdio>

namespace skerrick_tool {

namespace {

struct Meaning {
    int code;
    const char* text;
};

// Status words after ISO/IEC 7816-4, as the reader and its card application answer them.
constexpr Meaning kStatusWords[] = {
    {0x9000, "success"},
    {0x6300, "authentication failed (wrong key)"},
    {0x6700, "wrong length"},
    {0x6982, "security status not satisfied (wrong key, or not logged in)"},
    {0x6983, "sector blocked (its access bytes were invalid); it cannot be used again"},
    {0x6985, "conditions of use not satisfied (card application not selected)"},
    {0x6A82, "not found (no card in the field, or no such application)"},
    {0x6A86, "incorrect parameters (block or sector outside the card)"},
    {0x6D00, "instruction not supported by the reader"},
    {0x6E00, "class not supported by the reader"},
};

constexpr Meaning kLinkCodes[] = {
    {-1, "no serial port open (or the port could not be opened)"},
    {-2, "writing to the serial port failed"},
    {-3, "short write, or an answer too long for the driver"},
    {-4, "no complete answer from the reader within 5 s"},
};

constexpr Meaning kPurseCodes[] = {
    {-2, "neither purse copy (blocks 12 and 13) has a valid check byte"},
    {-3, "reading purse block 12 failed"},
    {-4, "reading purse block 13 failed"},
};

template <std::size_t N>
const char* find(const Meaning (&table)[N], int code) {
    for (const Meaning& m : table) {
        if (m.code == code) {
            return m.text;
        }
    }
    return nullptr;
}

}  // namespace

std::string code_text(int code) {
    char text[16];
    if (code > 0 && code <= 0xFFFF) {
        std::snprintf(text, sizeof text, "%04X", static_cast<unsigned>(code));
    } else {
        std::snprintf(text, sizeof text, "%d", code);
    }
    return text;
}

std::string describe_result(int code, CodeContext context, long elapsed_ms) {
    const char* text = nullptr;
    if (code == -4 && elapsed_ms >= 0 && elapsed_ms < kSilenceTimeoutMs - 500 &&
        context != CodeContext::purse_read) {
        char early[160];
        std::snprintf(early, sizeof early,
                      "-4: the reader's line failed after %.1f s (device unplugged or gone), "
                      "before any answer",
                      static_cast<double>(elapsed_ms) / 1000.0);
        return early;
    }
    if (code > 0) {
        text = find(kStatusWords, code);
        if (text == nullptr) {
            text = "status word of the card";
        }
    } else if (context == CodeContext::purse_read) {
        text = find(kPurseCodes, code);
    } else if (context == CodeContext::key_change && code == -1) {
        text = "card number or base key unusable (16 hex digits each), or no port open";
    }
    if (text == nullptr) {
        text = find(kLinkCodes, code);
    }
    if (text == nullptr) {
        text = code == 0 ? "success" : "unknown code";
    }
    return code_text(code) + ": " + text;
}

}  // namespace skerrick_tool
