/*
 * Tests the card image code by encoding one patterned card and reading it back in its three file
 * forms. The pattern from sample_image gives the layout tests known bytes to look for, and the
 * refusal test damages encoded copies of it one fault at a time. Separate tables cover the choice
 * of format from a path, the consistency rule for access bytes and the hex helpers. The tests
 * share no state, since each builds its own image.
 */
#include "card_image.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace skerrick_tool {
namespace {

// A card with every byte distinct enough to catch a shifted or swapped block.
CardImage sample_image() {
    CardImage image;
    for (int b = 0; b < kBlockCount; ++b) {
        for (int i = 0; i < kBlockSize; ++i) {
            // Neighbouring bytes differ by 13 and the same position in the next block by 7,
            // wrapping at 256. Byte 5 of block 17 is 17 * 7 + 5 * 13 + 1 = 185.
            image.blocks[b][i] = static_cast<std::uint8_t>(b * 7 + i * 13 + 1);
        }
    }
    for (int s = 0; s < kSectorCount; ++s) {
        // The last block of each sector is its trailer, with the access bytes at 6 to 9: sector 5
        // has block 23. The fourth byte holds the sector number, so trailers taken from the wrong
        // sector stand out.
        Block& t = image.blocks[s * 4 + 3];
        const std::uint8_t access[4] = {0x7F, 0x07, 0x88, static_cast<std::uint8_t>(s)};
        std::copy(access, access + 4, t.begin() + 6);
    }
    return image;
}

TEST(CardImage, FormatFollowsTheExtension) {
    struct Case {
        const char* path;
        bool known;
        ImageFormat format;
    };
    // Case does not matter, and only an extension of the file name itself counts: the dot in
    // "dir.mfd/card" belongs to the directory. In rows with known false the format is a filler and
    // is not compared.
    const Case kCases[] = {
        {"card.mfd", true, ImageFormat::mfd},      {"dir.x/card.BIN", true, ImageFormat::mfd},
        {"c.eml", true, ImageFormat::eml},         {"C:\\cards\\a.Json", true, ImageFormat::json},
        {"card.txt", false, ImageFormat::mfd},     {"card", false, ImageFormat::mfd},
        {"dir.mfd/card", false, ImageFormat::mfd},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.path);
        // Starts as eml so that the mfd and json rows cannot pass on a value that was never
        // written.
        ImageFormat f = ImageFormat::eml;
        ASSERT_EQ(format_from_path(c.path, &f), c.known);
        if (c.known) {
            EXPECT_EQ(f, c.format);
        }
    }
}

TEST(CardImage, EveryFormRoundTripsTheWholeCard) {
    const CardImage image = sample_image();
    for (ImageFormat f : {ImageFormat::mfd, ImageFormat::eml, ImageFormat::json}) {
        SCOPED_TRACE(static_cast<int>(f));
        // A new image for each format, so nothing read in an earlier round can hide a loss.
        CardImage back;
        std::string error;
        ASSERT_TRUE(parse_image(f, encode_image(f, image), &back, &error)) << error;
        EXPECT_EQ(back.blocks, image.blocks);
    }
}

TEST(CardImage, MfdIsTheBlocksInOrder) {
    const CardImage image = sample_image();
    const std::string mfd = encode_image(ImageFormat::mfd, image);
    ASSERT_EQ(mfd.size(), 1024u);
    // Block 17 starts at 17 * 16 = 272, so its byte 5 is at offset 277. The cast is needed because
    // char may be signed and 185 would then compare as negative.
    EXPECT_EQ(static_cast<std::uint8_t>(mfd[17 * 16 + 5]), image.blocks[17][5]);
}

TEST(CardImage, EmlIsSixtyFourLinesOfUpperCaseHexAndReadsEitherCaseAndCrLf) {
    const CardImage image = sample_image();
    const std::string eml = encode_image(ImageFormat::eml, image);
    // Each line has 32 hex digits and one newline, 33 characters in all.
    ASSERT_EQ(eml.size(), 64u * 33u);
    EXPECT_EQ(eml.substr(0, 33), to_hex(image.blocks[0]) + "\n");
    // Builds the same text in lower case with CR LF line ends, so one parse covers both
    // variations.
    std::string windows;
    for (char c : eml) {
        windows +=
            c == '\n' ? std::string("\r\n") : std::string(1, static_cast<char>(std::tolower(c)));
    }
    CardImage back;
    std::string error;
    ASSERT_TRUE(parse_image(ImageFormat::eml, windows, &back, &error)) << error;
    EXPECT_EQ(back.blocks, image.blocks);
}

TEST(CardImage, JsonCarriesTheSectorKeysAndAccessBytes) {
    const CardImage image = sample_image();
    const auto doc = nlohmann::json::parse(encode_image(ImageFormat::json, image));
    EXPECT_EQ(doc["format"], "skerrick-card-image");
    EXPECT_EQ(doc["blocks"].size(), 64u);
    // The uid is the first four bytes of block 0, here 010E1B28 by the pattern.
    EXPECT_EQ(doc["uid"], to_hex(image.blocks[0].data(), 4));
    ASSERT_EQ(doc["sectors"].size(), 16u);
    // Block 23 is 5 * 4 + 3, the trailer of sector 5: key A in bytes 0 to 5, access bytes in 6 to
    // 9, key B in 10 to 15.
    const Block& t5 = image.blocks[23];
    EXPECT_EQ(doc["sectors"][5]["key_a"], to_hex(&t5[0], 6));
    EXPECT_EQ(doc["sectors"][5]["access"], "7F078805");
    EXPECT_EQ(doc["sectors"][5]["key_b"], to_hex(&t5[10], 6));
}

// Each broken input is refused with a message and leaves the caller's image untouched.
TEST(CardImage, BrokenInputsAreRefused) {
    const CardImage good = sample_image();
    const std::string eml = encode_image(ImageFormat::eml, good);
    const std::string json = encode_image(ImageFormat::json, good);
    // Replaces the first match only. The check that the text was found guards against a case that
    // would quietly run on an undamaged file.
    auto edited = [&](std::string text, const std::string& from, const std::string& to) {
        const auto at = text.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return text.replace(at, from.size(), to);
    };
    auto doc = nlohmann::json::parse(json);
    // Each variant is a copy of doc with one change, so a refusal can be traced to that change.
    auto without_blocks = doc;
    without_blocks.erase("blocks");
    auto short_blocks = doc;
    // Index 63 is the last block, which leaves 63 entries.
    short_blocks["blocks"].erase(63);
    auto wrong_sector = doc;
    // Only the sector list changes while the block keeps its key, so the two disagree. The trailer
    // of sector 2 is block 2 * 4 + 3 = 11, the number named in the expected message.
    wrong_sector["sectors"][2]["key_b"] = "000000000000";
    auto wrong_format = doc;
    wrong_format["format"] = "other";
    auto format_not_text = doc;  // found by fuzzing: it made the reader throw
    format_not_text["format"] = nlohmann::json::array({1, 2});
    auto wrong_version = doc;
    wrong_version["version"] = 2;
    auto short_key = doc;
    short_key["sectors"][0]["key_a"] = "00";
    struct Case {
        const char* what;
        ImageFormat format;
        std::string content;
        const char* message;
    };
    const Case kCases[] = {
        {"mfd short", ImageFormat::mfd, std::string(1023, '\0'),
         "exactly 1024 bytes, this one 1023"},
        {"mfd long", ImageFormat::mfd, std::string(1025, '\0'), "this one 1025"},
        {"mfd empty", ImageFormat::mfd, "", "this one 0"},
        {"eml 63 lines", ImageFormat::eml, eml.substr(0, 63 * 33), "this one 63"},
        {"eml blank line", ImageFormat::eml, eml + "\n", "this one 65"},
        {"eml not hex", ImageFormat::eml,
         edited(eml, to_hex(good.blocks[9]), std::string(31, '0') + "G"),
         "line 10 is not 32 hex digits"},
        {"eml short line", ImageFormat::eml, edited(eml, to_hex(good.blocks[0]), "00"), "line 1"},
        {"json syntax", ImageFormat::json, json.substr(0, json.size() / 2), "not valid JSON"},
        {"json no blocks", ImageFormat::json, without_blocks.dump(), "\"blocks\" must be"},
        {"json 63 blocks", ImageFormat::json, short_blocks.dump(), "\"blocks\" must be"},
        {"json sector disagrees", ImageFormat::json, wrong_sector.dump(),
         "\"sectors\" entry 2 disagrees with block 11"},
        {"json other format", ImageFormat::json, wrong_format.dump(), "not a card image"},
        {"json format not a text", ImageFormat::json, format_not_text.dump(), "not a card image"},
        {"json other version", ImageFormat::json, wrong_version.dump(), "unknown image version"},
        {"json short key", ImageFormat::json, short_key.dump(), "\"sectors\" entry 0 needs"},
        {"json array", ImageFormat::json, "[]", "not a card image"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        // Starts as the good card rather than empty, so a reader that copied part of the
        // zero-filled mfd rows before refusing them would be caught below.
        CardImage image = good;
        std::string error;
        EXPECT_FALSE(parse_image(c.format, c.content, &image, &error));
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
        EXPECT_EQ(image.blocks, good.blocks);
    }
}

TEST(CardImage, JsonWithoutSectorListTakesTheTrailersAsTheyAre) {
    auto doc = nlohmann::json::parse(encode_image(ImageFormat::json, sample_image()));
    // The sector list repeats what the trailers in "blocks" already hold, so the file can be read
    // without it.
    doc.erase("sectors");
    CardImage image;
    std::string error;
    ASSERT_TRUE(parse_image(ImageFormat::json, doc.dump(), &image, &error)) << error;
    EXPECT_EQ(image.blocks, sample_image().blocks);
}

// Each group of four bits is stored once plain and once inverted. C1 is the high half of byte 7
// with its inverse in the low half of byte 6; C2 is the low half of byte 8, inverse in the high
// half of byte 6; C3 is the high half of byte 8, inverse in the low half of byte 7. In FF 07 80,
// C3 is 8 and its inverse 7, which fits; in FF 07 81, C2 is 1 but its inverse half is F, not E.
TEST(AccessBytes, ValidOnlyWhenEveryBitSitsNextToItsInverse) {
    struct Case {
        std::uint8_t b6, b7, b8;
        bool valid;
    };
    constexpr Case kCases[] = {
        {0xFF, 0x07, 0x80, true},   // transport configuration
        {0x7F, 0x07, 0x88, true},   // key B rewrites the trailer
        {0x0F, 0x00, 0xFF, true},   // C2 and C3 set, C1 clear (every block 011)
        {0x00, 0xF0, 0xFF, true},   // every bit set
        {0xFF, 0x0F, 0x00, true},   // every bit clear
        {0x00, 0x00, 0x00, false},  // all zero: locks the sector
        {0xFF, 0xFF, 0xFF, false}, {0xFF, 0x07, 0x81, false},  // one C2 bit without its inverse
        {0x7F, 0x17, 0x88, false},  // one C1 bit with its inverse also set
        {0x7F, 0x07, 0x98, false},  // one C3 bit flipped
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message()
                     << std::hex << int(c.b6) << " " << int(c.b7) << " " << int(c.b8));
        // The key bytes stay zero, so the result depends on the access bytes alone.
        Block t{};
        t[6] = c.b6;
        t[7] = c.b7;
        t[8] = c.b8;
        t[9] = 0x55;  // the general-purpose byte never matters
        EXPECT_EQ(access_bytes_valid(t), c.valid);
    }
}

TEST(Hex, EvenLengthEitherCaseOnly) {
    std::vector<std::uint8_t> bytes;
    ASSERT_TRUE(parse_hex("00aBfF", &bytes));
    EXPECT_EQ(bytes, (std::vector<std::uint8_t>{0x00, 0xAB, 0xFF}));
    // An odd number of digits fails; the next two have an even length and fail on the x and the
    // space.
    EXPECT_FALSE(parse_hex("abc", &bytes));
    EXPECT_FALSE(parse_hex("0x12", &bytes));
    EXPECT_FALSE(parse_hex("12 3", &bytes));
    // bytes still holds the first result, which shows that the three refused parses left it alone.
    // Output is in upper case whatever the input was.
    EXPECT_EQ(to_hex(bytes.data(), bytes.size()), "00ABFF");
}

}  // namespace
}  // namespace skerrick_tool
