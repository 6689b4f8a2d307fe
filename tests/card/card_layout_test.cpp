// The card layouts: each size's counts and the places of its sectors' first blocks and trailers,
// written out from the datasheets, and the rules every layout must keep.
#include <gtest/gtest.h>

#include "card_layout.h"

namespace skerrick_tool {
namespace {

struct SizeRow {
    CardSize size;
    const char* name;
    int sectors, blocks, bytes;
    std::uint8_t sak;
    std::uint16_t atqa4, atqa7;
    // A sector, its first block and its trailer; the last sector's trailer is the last block.
    int sector, first, trailer;
};
constexpr SizeRow kSizes[] = {
    {CardSize::mini, "Mini", 5, 20, 320, 0x09, 0x0004, 0x0044, 4, 16, 19},
    {CardSize::k1, "1K", 16, 64, 1024, 0x08, 0x0004, 0x0044, 15, 60, 63},
    {CardSize::k2, "2K", 32, 128, 2048, 0x08, 0x0004, 0x0044, 31, 124, 127},
    {CardSize::k4, "4K", 40, 256, 4096, 0x18, 0x0002, 0x0042, 32, 128, 143},
};

TEST(CardLayout, EachSizeHasTheDatasheetsCountsAndPlaces) {
    for (const SizeRow& row : kSizes) {
        SCOPED_TRACE(row.name);
        const CardLayout& l = layout_of(row.size);
        EXPECT_STREQ(l.name, row.name);
        EXPECT_EQ(sector_count(l), row.sectors);
        EXPECT_EQ(block_count(l), row.blocks);
        EXPECT_EQ(byte_count(l), row.bytes);
        EXPECT_EQ(l.sak, row.sak);
        EXPECT_EQ(atqa_of(l, 4), row.atqa4);
        EXPECT_EQ(atqa_of(l, 7), row.atqa7);
        EXPECT_EQ(first_block(l, row.sector), row.first);
        EXPECT_EQ(trailer_block(l, row.sector), row.trailer);
        EXPECT_EQ(sector_of(l, row.first), row.sector);
        EXPECT_EQ(sector_of(l, row.trailer), row.sector);
        EXPECT_TRUE(is_trailer(l, row.trailer));
        EXPECT_FALSE(is_trailer(l, row.first));
        EXPECT_EQ(trailer_block(l, sector_count(l) - 1), block_count(l) - 1);
        EXPECT_TRUE(has_block(l, row.blocks - 1));
        EXPECT_FALSE(has_block(l, row.blocks));
        EXPECT_FALSE(has_block(l, -1));
        EXPECT_TRUE(has_sector(l, row.sectors - 1));
        EXPECT_FALSE(has_sector(l, row.sectors));
        CardLayout by_bytes{};
        ASSERT_TRUE(layout_for_bytes(static_cast<std::size_t>(row.bytes), &by_bytes));
        EXPECT_EQ(by_bytes, l);
    }
}

// The sectors tile the card: each starts after the last one's trailer, every block belongs to
// exactly the sector that holds it, and only the last block of each sector is its trailer.
TEST(CardLayout, SectorsTileTheCardWithTheTrailerLastInEach) {
    for (const CardLayout& l : kCardLayouts) {
        SCOPED_TRACE(l.name);
        int next = 0;
        for (int s = 0; s < sector_count(l); ++s) {
            EXPECT_EQ(first_block(l, s), next);
            EXPECT_EQ(blocks_in_sector(l, s), s < l.small_sectors ? 4 : 16);
            for (int b = first_block(l, s); b <= trailer_block(l, s); ++b) {
                EXPECT_EQ(sector_of(l, b), s) << b;
                EXPECT_EQ(is_trailer(l, b), b == trailer_block(l, s)) << b;
                EXPECT_TRUE(may_be_trailer(b) || !is_trailer(l, b)) << b;
            }
            next = trailer_block(l, s) + 1;
        }
        EXPECT_EQ(next, block_count(l));
    }
}

// A 16-block sector's data blocks come in three groups of five, each under one C1 C2 C3, and the
// trailer under the fourth; a 4-block sector gives each block its own.
TEST(CardLayout, AccessGroupsOfFourAndSixteenBlockSectors) {
    const CardLayout& k4 = layout_of(CardSize::k4);
    const int expected[16] = {0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 3};
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(access_group(k4, 128 + i), expected[i]) << 128 + i;
        EXPECT_EQ(access_group(k4, 240 + i), expected[i]) << 240 + i;
    }
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(access_group(k4, 124 + i), i);
        EXPECT_EQ(access_group(kLayout1K, 60 + i), i);
    }
}

TEST(CardLayout, SizesByImageBytesAndByName) {
    CardLayout l = kLayout1K;
    for (std::size_t bytes : {0u, 16u, 1023u, 1025u, 3072u, 8192u}) {
        EXPECT_FALSE(layout_for_bytes(bytes, &l)) << bytes;
    }
    EXPECT_EQ(l, kLayout1K);  // untouched on refusal
    const struct {
        const char* text;
        CardSize size;
    } names[] = {
        {"mini", CardSize::mini}, {"1k", CardSize::k1}, {"2K", CardSize::k2}, {"4k", CardSize::k4}};
    for (const auto& n : names) {
        ASSERT_TRUE(layout_for_name(n.text, &l)) << n.text;
        EXPECT_EQ(l, layout_of(n.size)) << n.text;
    }
    for (const char* bad : {"", "8k", "1", "classic"}) {
        EXPECT_FALSE(layout_for_name(bad, &l)) << bad;
    }
}

TEST(CardLayout, RangesNameTheRealBounds) {
    EXPECT_EQ(sector_range(kLayout1K), "sectors 0 to 15");
    EXPECT_EQ(block_range(kLayout1K), "blocks 0 to 63");
    EXPECT_EQ(sector_range(layout_of(CardSize::k4)), "sectors 0 to 39");
    EXPECT_EQ(block_range(layout_of(CardSize::mini)), "blocks 0 to 19");
}

}  // namespace
}  // namespace skerrick_tool
