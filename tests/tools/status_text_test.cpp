#include "status_text.h"

#include <gtest/gtest.h>

namespace skerrick_tool {
namespace {

struct Case {
    int code;
    CodeContext context;
    const char* want;
};

TEST(StatusText, KeepsTheNumberInFrontOfAShortMeaning) {
    constexpr Case kCases[] = {
        {0x6982, CodeContext::link,
         "6982: security status not satisfied (wrong key, or not logged in)"},
        {0x6300, CodeContext::link, "6300: authentication failed (wrong key)"},
        {0x6A82, CodeContext::link,
         "6A82: not found (no card in the field, or no such application)"},
        {0x1234, CodeContext::link, "1234: status word of the card"},
        {-4, CodeContext::link, "-4: no complete answer from the reader within 5 s"},
        {-2, CodeContext::purse_read,
         "-2: neither purse copy (blocks 12 and 13) has a valid check byte"},
        {-2, CodeContext::link, "-2: writing to the serial port failed"},
        {-4, CodeContext::purse_read, "-4: reading purse block 13 failed"},
        {-1, CodeContext::key_change,
         "-1: card number or base key unusable (16 hex digits each), or no port open"},
        {-9, CodeContext::link, "-9: unknown code"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(describe_result(c.code, c.context), c.want);
    }
}

TEST(StatusText, StatusWordsAreFourHexDigitsOtherCodesDecimal) {
    EXPECT_EQ(code_text(0x9000), "9000");
    EXPECT_EQ(code_text(0x0063), "0063");
    EXPECT_EQ(code_text(-3), "-3");
    EXPECT_EQ(code_text(70000), "70000");
}

}  // namespace
}  // namespace skerrick_tool
