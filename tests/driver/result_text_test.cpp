// The one table of result texts: the context decides what -1 to -4 mean, status words are looked
// up whatever the context, and every code gets a text.
#include <gtest/gtest.h>

#include <string>

#include "skerrick_errors.h"

namespace {

// One lookup: a code, the context it is read in, and the exact text expected for the pair.
struct Case {
    int32_t code;
    skerrick_result_context context;
    const char* text;
};

// The same negative code appears under several contexts on purpose: -2 is a failed write for a
// link or a key change, but two invalid copies for a purse read. 0x6A83 stands for status words
// without a text of their own, and -5 and -100 for negative codes outside the known range; both
// kinds must still give a text.
constexpr Case kCases[] = {
    {0, SKERRICK_CONTEXT_LINK, "success"},
    {0, SKERRICK_CONTEXT_PURSE_READ, "success"},
    {0x9000, SKERRICK_CONTEXT_LINK, "success"},
    {0x6982, SKERRICK_CONTEXT_PURSE_READ,
     "security status not satisfied (wrong key, or not logged in)"},
    {0x6A82, SKERRICK_CONTEXT_KEY_CHANGE,
     "not found (no card in the field, or no such application)"},
    {0x6300, SKERRICK_CONTEXT_LINK, "authentication failed (wrong key)"},
    {0x6A83, SKERRICK_CONTEXT_LINK, "status word of the card"},
    {-1, SKERRICK_CONTEXT_LINK, "no serial port open (or the port could not be opened)"},
    {-1, SKERRICK_CONTEXT_PURSE_READ, "no serial port open (or the port could not be opened)"},
    {-1, SKERRICK_CONTEXT_KEY_CHANGE,
     "card number or base key unusable (16 hex digits each), or no port open"},
    {-2, SKERRICK_CONTEXT_LINK, "writing to the serial port failed"},
    {-2, SKERRICK_CONTEXT_KEY_CHANGE, "writing to the serial port failed"},
    {-2, SKERRICK_CONTEXT_PURSE_READ,
     "neither purse copy (blocks 12 and 13) has a valid check byte"},
    {-3, SKERRICK_CONTEXT_LINK, "short write, or an answer too long for the driver"},
    {-3, SKERRICK_CONTEXT_PURSE_READ, "reading purse block 12 failed"},
    {-4, SKERRICK_CONTEXT_LINK, "no complete answer from the reader within 5 s"},
    {-4, SKERRICK_CONTEXT_PURSE_READ, "reading purse block 13 failed"},
    {-5, SKERRICK_CONTEXT_LINK, "unknown code"},
    {-100, SKERRICK_CONTEXT_PURSE_READ, "unknown code"},
};

TEST(ResultText, EachCodeReadsAsItsContextMeansIt) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::to_string(c.code) + " in context " + std::to_string(c.context));
        // The std::string makes this a comparison of characters; two bare char pointers would be
        // compared by address.
        EXPECT_EQ(std::string(skerrick_strerror(c.code, c.context)), c.text);
    }
}

// The link codes and the purse codes overlap: -2, -3 and -4 each have two names, which is why a
// text lookup needs the context as well as the number.
TEST(ResultText, TheNamedCodesAreTheLibrarysNumbers) {
    EXPECT_EQ(SKERRICK_SUCCESS, 0);
    EXPECT_EQ(SKERRICK_ENOPORT, -1);
    EXPECT_EQ(SKERRICK_EWRITE, -2);
    EXPECT_EQ(SKERRICK_ELENGTH, -3);
    EXPECT_EQ(SKERRICK_ETIMEOUT, -4);
    EXPECT_EQ(SKERRICK_PURSE_EINVALID, -2);
    EXPECT_EQ(SKERRICK_PURSE_EBLOCK12, -3);
    EXPECT_EQ(SKERRICK_PURSE_EBLOCK13, -4);
    // The status words are written in decimal here: 36864 is 0x9000, 27010 is 0x6982 and 27266 is
    // 0x6A82.
    EXPECT_EQ(SKERRICK_SW_SUCCESS, 36864);
    EXPECT_EQ(SKERRICK_SW_SECURITY_NOT_SATISFIED, 27010);
    EXPECT_EQ(SKERRICK_SW_NOT_FOUND, 27266);
}

}  // namespace
