#include <gtest/gtest.h>

#include "access_bits.h"
#include "card_decode.h"

namespace skerrick_tool {
namespace {

// Block 0 gets the manufacturer block's line, with the read right its bits give; block 1 beside
// it, under the same bits, keeps a data block's line.
TEST(CardDecode, BlockZeroHasTheManufacturerBlocksOwnAccessLine) {
    struct Case {
        std::array<int, 4> bits;
        const char* bits_text;
        const char* block0;
    };
    const Case kCases[] = {
        {{0, 0, 0, 1},
         "000",
         "manufacturer block: read A|B, write never (read-only on genuine cards, whatever its "
         "access bits say)"},
        {{3, 0, 0, 3},
         "011",
         "manufacturer block: read B, write never (read-only on genuine cards, whatever its access "
         "bits say)"},
    };
    for (const Case& c : kCases) {
        CardImage image;
        const auto bytes = access_bytes(c.bits);
        for (int t = 3; t < kBlockCount; t += 4) {
            std::copy(bytes.begin(), bytes.end(), image.blocks[t].begin() + 6);
        }
        const auto d = decode_image(image);
        EXPECT_EQ(d["sectors"][0]["blocks"][0]["rights"], c.block0);
        EXPECT_EQ(d["sectors"][0]["blocks"][1]["rights"], data_rights_text(0));
        EXPECT_EQ(d["sectors"][1]["blocks"][0]["rights"], data_rights_text(c.bits[0]));
        EXPECT_NE(decoded_text(image, "x", false, false)
                      .find(std::string("    ") + c.bits_text + ": " + c.block0 + "\n"),
                  std::string::npos);
    }
}

// A 7-byte UID card: the UID in full and the answer's SAK and ATQA, no check byte to test.
TEST(CardDecode, ASevenByteUidCardIsShownAsItAnswers) {
    CardImage image;
    const std::uint8_t block0[16] = {0x04, 0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6, 0x08,
                                     0x44, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
    std::copy(block0, block0 + 16, image.blocks[0].begin());
    image.answer = standard_answer(kLayout1K, {0x04, 0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6});
    const auto d = decode_image(image);
    EXPECT_EQ(d["uid"], "04A1B2C3D4E5F6");
    EXPECT_FALSE(d.contains("bcc"));
    EXPECT_EQ(d["atqa"], "0044");
    EXPECT_EQ(d["sak"], "08");
    EXPECT_EQ(d["manufacturer"], "084400112233445566");
    EXPECT_NE(decoded_text(image, "x", false, false)
                  .find("UID 04A1B2C3D4E5F6, SAK 08, ATQA 0044, manufacturer data "
                        "084400112233445566\n"),
              std::string::npos);
    for (int i = 0; i < 16; ++i) {
        image.unknown.set(static_cast<std::size_t>(i));
    }
    EXPECT_NE(decoded_text(image, "x", false, false)
                  .find("UID 04A1B2C3D4E5F6, SAK 08, ATQA 0044, manufacturer data unknown\n"),
              std::string::npos);
}

}  // namespace
}  // namespace skerrick_tool
