#include "status_text.h"

#include <cstdio>

#include "skerrick_errors.h"

namespace skerrick_tool {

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
    if (code == -4 && elapsed_ms >= 0 && elapsed_ms < kSilenceTimeoutMs - 500 &&
        context != CodeContext::purse_read) {
        char early[160];
        std::snprintf(early, sizeof early,
                      "-4: the reader's line failed after %.1f s (device unplugged or gone), "
                      "before any answer",
                      static_cast<double>(elapsed_ms) / 1000.0);
        return early;
    }
    const skerrick_result_context which =
        context == CodeContext::purse_read   ? SKERRICK_CONTEXT_PURSE_READ
        : context == CodeContext::key_change ? SKERRICK_CONTEXT_KEY_CHANGE
                                             : SKERRICK_CONTEXT_LINK;
    return code_text(code) + ": " + skerrick_strerror(code, which);
}

}  // namespace skerrick_tool
