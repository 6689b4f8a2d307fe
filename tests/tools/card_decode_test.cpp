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

}  // namespace
}  // namespace skerrick_tool
