// Images of every card size: each form read back with its card's layout, the size told by the
// content, and a reader that takes 1K cards only refused every other size.
#include <gtest/gtest.h>

#include <algorithm>

#include <nlohmann/json.hpp>

#include "card_image.h"

namespace skerrick_tool {
namespace {

constexpr ImageFormat kAllFormats[] = {ImageFormat::mfd, ImageFormat::eml, ImageFormat::json,
                                       ImageFormat::mct, ImageFormat::proxmark};

// Every byte distinct enough to catch a shifted block; each trailer's general-purpose byte its
// sector's number, so a trailer taken from the wrong sector shows.
CardImage sample_image(const CardLayout& layout) {
    CardImage image(layout);
    for (int b = 0; b < block_count(layout); ++b) {
        for (int i = 0; i < kBlockSize; ++i) {
            image.blocks[b][i] = static_cast<std::uint8_t>(b * 7 + i * 13 + 1);
        }
    }
    for (int s = 0; s < sector_count(layout); ++s) {
        Block& t = image.blocks[trailer_block(layout, s)];
        const std::uint8_t access[4] = {0x7F, 0x07, 0x88, static_cast<std::uint8_t>(s)};
        std::copy(access, access + 4, t.begin() + 6);
    }
    image.blocks[0][5] = layout.size == CardSize::mini ? 0x09 : 0x08;  // the SAK a Mini has
    return image;
}

TEST(CardSizes, EveryFormRoundTripsEachSizeWithItsLayout) {
    for (const CardLayout& layout : kCardLayouts) {
        const CardImage image = sample_image(layout);
        for (ImageFormat f : kAllFormats) {
            SCOPED_TRACE(std::string(layout.name) + " form " + std::to_string(static_cast<int>(f)));
            std::string text, error;
            ASSERT_TRUE(encode_image(f, image, EncodeOptions{}, &text, &error)) << error;
            CardImage back;
            ASSERT_TRUE(parse_image(f, text, &back, &error, ImageSizes::any)) << error;
            EXPECT_EQ(back.layout, layout);
            EXPECT_EQ(back.blocks, image.blocks);
            EXPECT_EQ(back.unknown.size(), static_cast<std::size_t>(byte_count(layout)));
            EXPECT_TRUE(back.unknown.none());
            EXPECT_EQ(encode_image(f, back), text);
            // A reader of 1K images takes the 1K card's whole and refuses the others (a Mini's
            // dump of MifareClassicTool, which names only its sectors, is a 1K card's in part).
            CardImage only;
            const bool taken = parse_image(f, text, &only, &error);
            if (f == ImageFormat::mct && layout.size == CardSize::mini) {
                ASSERT_TRUE(taken) << error;
                EXPECT_EQ(partial_sectors(only).front(), 5);
            } else {
                EXPECT_EQ(taken, layout == kLayout1K) << error;
                EXPECT_EQ(error.empty(), taken) << error;
            }
        }
    }
}

// Unknown bytes in a 16-block sector: marked by the forms that can, and in a partial dump the
// trailer of that sector (block 143, not block 131) gets the transport access bytes.
TEST(CardSizes, UnknownBytesOfASixteenBlockSectorAndItsPartialForm) {
    const CardLayout& k4 = layout_of(CardSize::k4);
    CardImage image = sample_image(k4);
    image.blocks[130][2] = 0;  // as an unknown byte reads back
    image.unknown.set(130 * kBlockSize + 2);
    EXPECT_EQ(partial_sectors(image), std::vector<int>{32});
    for (ImageFormat f : {ImageFormat::json, ImageFormat::mct}) {
        CardImage back;
        std::string error;
        ASSERT_TRUE(parse_image(f, encode_image(f, image), &back, &error, ImageSizes::any))
            << error;
        EXPECT_EQ(back.unknown, image.unknown);
        EXPECT_EQ(back.blocks, image.blocks);
    }
    CardImage partial;
    std::string error;
    ASSERT_TRUE(parse_image(ImageFormat::mfd, encode_image(ImageFormat::mfd, image), &partial,
                            &error, ImageSizes::any))
        << error;
    EXPECT_EQ(to_hex(&partial.blocks[143][6], 4), "FF078069");
    EXPECT_EQ(partial.blocks[130][2], 0x00);
    EXPECT_EQ(partial.blocks[131], image.blocks[131]);
    EXPECT_EQ(partial.blocks[127], image.blocks[127]);
}

TEST(CardSizes, TheSizeComesFromTheContentAndOtherCountsAreRefusedNamingTheSizes) {
    const struct {
        std::size_t bytes;
        CardSize size;
    } sizes[] = {
        {320, CardSize::mini}, {1024, CardSize::k1}, {2048, CardSize::k2}, {4096, CardSize::k4}};
    for (const auto& s : sizes) {
        CardImage image;
        std::string error;
        ASSERT_TRUE(parse_image(ImageFormat::mfd, std::string(s.bytes, '\x11'), &image, &error,
                                ImageSizes::any))
            << s.bytes << ": " << error;
        EXPECT_EQ(image.layout, layout_of(s.size));
    }
    for (std::size_t bytes : {0u, 16u, 1000u, 3072u, 8192u}) {
        CardImage image;
        std::string error;
        EXPECT_FALSE(parse_image(ImageFormat::mfd, std::string(bytes, '\0'), &image, &error,
                                 ImageSizes::any));
        EXPECT_EQ(error, "a .mfd image holds exactly 320, 1024, 2048 or 4096 bytes, this one " +
                             std::to_string(bytes));
    }
    std::string eml;
    for (int b = 0; b < 100; ++b) {
        eml += std::string(32, '0') + "\n";
    }
    CardImage image;
    std::string error;
    EXPECT_FALSE(parse_image(ImageFormat::eml, eml, &image, &error, ImageSizes::any));
    EXPECT_EQ(error, "an .eml image holds exactly 20, 64, 128 or 256 lines, this one 100");
}

// A MifareClassicTool dump says its size only by its sectors: five of them are a Mini when
// block 0 holds a Mini's SAK, and a 1K card with the other sectors unknown otherwise.
TEST(CardSizes, AnMctDumpOfFiveSectorsIsAMiniOnlyWithAMinisSak) {
    const std::string mini =
        encode_image(ImageFormat::mct, sample_image(layout_of(CardSize::mini)));
    std::string one_k = mini;
    const std::size_t sak = one_k.find('\n') + 1 + 10;  // block 0's byte 5
    ASSERT_EQ(one_k.substr(sak, 2), "09");
    one_k.replace(sak, 2, "08");
    CardImage image;
    std::string error;
    ASSERT_TRUE(parse_image(ImageFormat::mct, mini, &image, &error, ImageSizes::any)) << error;
    EXPECT_EQ(image.layout.size, CardSize::mini);
    EXPECT_TRUE(image.unknown.none());
    ASSERT_TRUE(parse_image(ImageFormat::mct, one_k, &image, &error, ImageSizes::any)) << error;
    EXPECT_EQ(image.layout.size, CardSize::k1);
    EXPECT_EQ(partial_sectors(image).front(), 5);
    EXPECT_EQ(partial_sectors(image).size(), 11u);
}

TEST(CardSizes, BlocksAndSectorsBeyondTheLargestCardAreRefusedNamingItsBounds) {
    auto pm3 = nlohmann::ordered_json::parse(
        encode_image(ImageFormat::proxmark, sample_image(layout_of(CardSize::k4))));
    pm3["blocks"]["300"] = std::string(32, '0');
    CardImage image;
    std::string error;
    EXPECT_FALSE(parse_image(ImageFormat::proxmark, pm3.dump(), &image, &error, ImageSizes::any));
    EXPECT_NE(error.find("block 300"), std::string::npos) << error;
    EXPECT_NE(error.find("blocks 0 to 255"), std::string::npos) << error;
    EXPECT_FALSE(parse_image(ImageFormat::mct, "+Sector: 40\n", &image, &error, ImageSizes::any));
    EXPECT_EQ(error, "line 1: sector 40 is on no card (the largest, 4K, has sectors 0 to 39)");
}

// The Proxmark3 form words each block's access conditions: in a 16-block sector the five blocks
// of a group share theirs.
TEST(CardSizes, ProxmarkAccessTextOfASixteenBlockSectorFollowsItsGroups) {
    CardImage image = sample_image(layout_of(CardSize::k4));
    // Groups 0 and 2 read-only (010), group 1 and the trailer transport (000, 001): bytes
    // AF 07 85.
    const std::uint8_t access[3] = {0xAF, 0x07, 0x85};
    std::copy(access, access + 3, image.blocks[159].begin() + 6);
    ASSERT_TRUE(access_bytes_valid(image.blocks[159]));
    const auto doc = nlohmann::ordered_json::parse(encode_image(ImageFormat::proxmark, image));
    const auto& text = doc["SectorKeys"]["33"]["AccessConditionsText"];
    ASSERT_EQ(text.size(), 17u);  // 16 blocks and the user data byte
    for (int b = 144; b < 159; ++b) {
        const bool read_only = (b - 144) / 5 != 1;
        EXPECT_EQ(text["block" + std::to_string(b)].get<std::string>(),
                  read_only ? "read AB"
                            : "read AB; write AB; increment AB; decrement transfer restore AB")
            << b;
    }
    EXPECT_EQ(text["block159"].get<std::string>(),
              "write A by A; read/write ACCESS by A; read/write B by A");
}

// Block 0 says how long the UID is; the forms that carry the UID apart from the blocks give all
// of it, with the SAK and ATQA that follow it.
TEST(CardSizes, SevenByteUidsInBlockZeroAndInTheFormsThatNameTheUid) {
    const CardLayout& k4 = layout_of(CardSize::k4);
    const struct {
        const char* block0;
        int length;
    } cases[] = {
        {"5A3C9E17EF08040062636465666768 69", 4},
        {"04112233445566 18 4200 0000000000 00", 7},
        // The first four bytes of this 7-byte UID XOR to its fifth: the SAK and ATQA decide.
        {"04A1B2C3D4E5F6 18 4200 0000000000 00", 7},
        // A 4-byte UID whose block happens to hold 18 42 00 at bytes 7 to 9: its SAK decides.
        {"5A3C9E17EF 18 0200 18 4200 00000000", 4},
        // Neither form: taken as 4 bytes, as always.
        {"0102030405060708090A0B0C0D0E0F10", 4},
    };
    for (const auto& c : cases) {
        std::vector<std::uint8_t> bytes;
        std::string text = c.block0;
        text.erase(std::remove(text.begin(), text.end(), ' '), text.end());
        ASSERT_TRUE(parse_hex(text, &bytes));
        Block b0{};
        std::copy(bytes.begin(), bytes.end(), b0.begin());
        EXPECT_EQ(uid_length(b0, k4), c.length) << c.block0;
    }
    CardImage image = sample_image(k4);
    const std::uint8_t block0[16] = {0x04, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x18, 0x42, 0x00};
    std::copy(block0, block0 + 16, image.blocks[0].begin());
    const auto own = nlohmann::ordered_json::parse(encode_image(ImageFormat::json, image));
    EXPECT_EQ(own["uid"], "04112233445566");
    const auto pm3 = nlohmann::ordered_json::parse(encode_image(ImageFormat::proxmark, image));
    EXPECT_EQ(pm3["Card"]["UID"], "04112233445566");
    EXPECT_EQ(pm3["Card"]["SAK"], "18");
    EXPECT_EQ(pm3["Card"]["ATQA"], "4200");
}

}  // namespace
}  // namespace skerrick_tool
