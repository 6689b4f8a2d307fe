// The hex text helpers, as tables of cases.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "uPublicDll.h"

namespace {

using skerrick::answer_to_hex;
using skerrick::hex_to_int;
using skerrick::pad_right;
using skerrick::text_hex_convert;

// A negative length behaves like 0, and a leading blank counts as a character: " 1" padded to 4
// becomes " 100".
TEST(PadRight, PadsWithZerosAtTheEndOrCutsToExactlyN) {
    struct Case {
        const char* text;
        int n;
        const char* expected;
    };
    constexpr Case kCases[] = {
        {"ABC", 5, "ABC00"}, {"ABCDEF", 4, "ABCD"},
        {"ABCDEF", 0, ""},   {"ABC", -3, ""},
        {"", 3, "000"},      {"ABC", 3, "ABC"},
        {" 1", 4, " 100"},   {"1", 32, "10000000000000000000000000000000"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(std::string(c.text) + " to " + std::to_string(c.n));
        EXPECT_EQ(pad_right(c.text, c.n), c.expected);
    }
}

// Two header bytes are skipped, so n bytes give 2 * (n - 2) digits. Below 2 the result is a single
// blank, which differs from the empty text for a bare header. The caller's n sets the length, not
// the second byte: with 04 there and n = 3, only AB comes out.
TEST(AnswerToHex, GivesTheBytesAfterTheHeaderInUpperCase) {
    struct Case {
        const char* name;
        std::uint8_t bytes[10];
        int n;
        const char* expected;
    };
    constexpr Case kCases[] = {
        {"n = 0", {0x80}, 0, " "},
        {"n = 1", {0x80}, 1, " "},
        {"n = 2: header only", {0x80, 0x00}, 2, ""},
        {"serial number and status",
         {0x00, 0x06, 0x12, 0x34, 0x56, 0x78, 0x90, 0x00},
         8,
         "123456789000"},
        {"upper case", {0x80, 0x04, 0xab, 0xcd, 0xef, 0x0a}, 6, "ABCDEF0A"},
        {"n shorter than the data", {0x80, 0x04, 0xab, 0xcd, 0xef, 0x0a}, 3, "AB"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(answer_to_hex(c.bytes, c.n), c.expected);
    }
}

TEST(AnswerToHex, CoversTheLongestAnswer) {
    std::uint8_t bytes[255];
    // Each byte holds its own index, so the digits show which positions were converted: 02 first,
    // FE (254) last.
    for (int i = 0; i < 255; ++i) {
        bytes[i] = static_cast<std::uint8_t>(i);
    }
    const std::string hex = answer_to_hex(bytes, 255);
    // Must stop the test on a mismatch, because on a text shorter than 4 characters the size() - 4
    // below would wrap and substr would throw.
    ASSERT_EQ(hex.size(), 2u * 253);
    EXPECT_EQ(hex.substr(0, 6), "020304");
    EXPECT_EQ(hex.substr(hex.size() - 4), "FDFE");
}

struct ConvertCase {
    const char* name;
    const char* text;
    int mode;
    const char* expected;
};

void check_convert(const ConvertCase& c) {
    SCOPED_TRACE(std::string(c.name) + ": \"" + c.text + "\" mode " + std::to_string(c.mode));
    // A starting value no conversion here produces, so an output left alone can be told from one
    // set to empty.
    std::string out = "unchanged";
    text_hex_convert(c.text, c.mode, &out);
    EXPECT_EQ(out, c.expected);
}

// The rows fit one rule: conversion stops once only blanks remain, otherwise it takes the next two
// characters, filling a missing second one with 00. "AB " stops after AB, "A " is a pair and keeps
// its 20, and "A B" becomes 4120 then 4200.
TEST(TextHexConvert, TextToHexTakesTwoCharactersAtATime) {
    constexpr ConvertCase kCases[] = {
        {"even length", "AB", 0, "4142"},
        {"odd length ends in 00", "ABC", 0, "41424300"},
        {"trailing blank dropped", "AB ", 0, "4142"},
        {"blank inside a pair kept", "A ", 0, "4120"},
        {"leading blank encoded", " A", 0, "2041"},
        {"blank between characters encoded", "A B", 0, "41204200"},
        {"only blanks remain after a pair", "ABCD \t\r\n", 0, "41424344"},
        {"empty", "", 0, ""},
        {"spaces only", "    ", 0, ""},
        {"control characters only", "\t\r\n", 0, ""},
        {"digits", "0123456789", 0, "30313233343536373839"},
        {"lower case letters", "az", 0, "617A"},
        {"high characters in upper-case hex", "\xff\x80", 0, "FF80"},
    };
    for (const ConvertCase& c : kCases) {
        check_convert(c);
    }
}

// Each group of four digits gives up to two characters and ends early at a zero or non-hex pair,
// after which the next group starts afresh. "00414243" loses 41 along with the 00 and yields BC;
// "41ZZ4344" yields A, then CD.
TEST(TextHexConvert, HexToTextTakesFourDigitsAtATime) {
    constexpr ConvertCase kCases[] = {
        {"two groups", "41424344", 1, "ABCD"},
        {"zero second byte ends its group", "41004243", 1, "ABC"},
        {"zero first byte drops the whole group", "00414243", 1, "BC"},
        {"lower case digits", "6a6B", 1, "jk"},
        {"short last group", "414243", 1, "ABC"},
        {"single trailing digit decodes to nothing", "41424", 1, "AB"},
        {"non-hex pair stops its group only", "41ZZ4344", 1, "ACD"},
        {"non-hex first pair drops the group", "ZZ414344", 1, "CD"},
        {"trailing blanks dropped", "4142  ", 1, "AB"},
        {"empty", "", 1, ""},
        {"blanks only", "  \t ", 1, ""},
        {"round trip of a key text", "3132333435363738", 1, "12345678"},
    };
    for (const ConvertCase& c : kCases) {
        check_convert(c);
    }
}

// The expected text is the value check_convert puts into the output beforehand.
TEST(TextHexConvert, OtherModesLeaveTheOutputAsItWas) {
    constexpr ConvertCase kCases[] = {
        {"mode 2", "4142", 2, "unchanged"},
        {"mode -1", "4142", -1, "unchanged"},
        {"mode 255", "AB", 255, "unchanged"},
    };
    for (const ConvertCase& c : kCases) {
        check_convert(c);
    }
}

// Each character is weighted by its place from the right, modulo 2^32, and the result is read as
// signed. "1G" is 1 * 16 + 0, and " 1 " is also 16 because the trailing blank holds the units
// place. The ninth digit from the right weighs 16^8 = 2^32 and vanishes, so "123456789" gives
// 0x23456789.
TEST(HexToInt, SumsDigitValuesWithWrapAround) {
    struct Case {
        const char* text;
        std::int32_t expected;
    };
    // The smallest value is written as a subtraction because 2147483648 does not fit a 32-bit int
    // before the minus sign is applied.
    constexpr Case kCases[] = {
        {"FF", 255},
        {"ff", 255},
        {"1G", 16},  // a non-digit adds nothing but keeps its place
        {"G1", 1},
        {"", 0},
        {"0", 0},
        {"7FFFFFFF", 2147483647},
        {"80000000", -2147483647 - 1},
        {"FFFFFFFF", -1},
        {"100000000", 0},  // only the last eight positions count
        {"123456789", 0x23456789},
        {"9000", 36864},
        {"aBcD", 0xABCD},
        {" 1 ", 16},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(hex_to_int(c.text), c.expected);
    }
}

}  // namespace
