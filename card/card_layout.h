// The block layout of a MIFARE Classic card, by its size: sectors of 4 blocks from block 0, on a
// 4K card then sectors of 16 blocks, the trailer the last block of each. Everything that counts
// sectors or blocks (the image forms, the simulator's card, the command) asks a layout, so a size
// is a row of the table below and nothing else.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace skerrick_tool {

constexpr int kBlockSize = 16;
constexpr int kSmallSectorBlocks = 4;
constexpr int kLargeSectorBlocks = 16;

enum class CardSize { mini, k1, k2, k4 };

struct CardLayout {
    CardSize size;
    const char* name;    // as the datasheets name the card: "Mini", "1K", "2K", "4K"
    int small_sectors;   // sectors of 4 blocks, from block 0
    int large_sectors;   // sectors of 16 blocks after them
    std::uint8_t sak;    // the select's answer (SEL_RES)
    std::uint16_t atqa;  // the answer to a request (SENS_RES) with a 4-byte UID
};

// The sizes, smallest first (the 2K card is a MIFARE Plus 2K in security level 1).
inline constexpr CardLayout kCardLayouts[] = {
    {CardSize::mini, "Mini", 5, 0, 0x09, 0x0004},
    {CardSize::k1, "1K", 16, 0, 0x08, 0x0004},
    {CardSize::k2, "2K", 32, 0, 0x08, 0x0004},
    {CardSize::k4, "4K", 32, 8, 0x18, 0x0002},
};

constexpr const CardLayout& layout_of(CardSize size) {
    return kCardLayouts[static_cast<int>(size)];
}
// The card everything assumes unless told otherwise.
inline constexpr const CardLayout& kLayout1K = layout_of(CardSize::k1);

constexpr bool operator==(const CardLayout& a, const CardLayout& b) {
    return a.size == b.size;
}
constexpr bool operator!=(const CardLayout& a, const CardLayout& b) {
    return !(a == b);
}

// The ATQA with a UID of 4 or 7 bytes: bits 7 and 6 say the UID's size (00 single, 01 double).
constexpr std::uint16_t atqa_of(const CardLayout& l, int uid_length) {
    return uid_length == 7 ? static_cast<std::uint16_t>(l.atqa | 0x0040) : l.atqa;
}

constexpr int sector_count(const CardLayout& l) {
    return l.small_sectors + l.large_sectors;
}
constexpr int block_count(const CardLayout& l) {
    return l.small_sectors * kSmallSectorBlocks + l.large_sectors * kLargeSectorBlocks;
}
constexpr int byte_count(const CardLayout& l) {
    return block_count(l) * kBlockSize;
}
constexpr bool has_sector(const CardLayout& l, int sector) {
    return sector >= 0 && sector < sector_count(l);
}
constexpr bool has_block(const CardLayout& l, int block) {
    return block >= 0 && block < block_count(l);
}
constexpr int blocks_in_sector(const CardLayout& l, int sector) {
    return sector < l.small_sectors ? kSmallSectorBlocks : kLargeSectorBlocks;
}
constexpr int first_block(const CardLayout& l, int sector) {
    return sector < l.small_sectors ? sector * kSmallSectorBlocks
                                    : l.small_sectors * kSmallSectorBlocks +
                                          (sector - l.small_sectors) * kLargeSectorBlocks;
}
constexpr int trailer_block(const CardLayout& l, int sector) {
    return first_block(l, sector) + blocks_in_sector(l, sector) - 1;
}
constexpr int sector_of(const CardLayout& l, int block) {
    return block < l.small_sectors * kSmallSectorBlocks
               ? block / kSmallSectorBlocks
               : l.small_sectors +
                     (block - l.small_sectors * kSmallSectorBlocks) / kLargeSectorBlocks;
}
constexpr bool is_trailer(const CardLayout& l, int block) {
    return block == trailer_block(l, sector_of(l, block));
}
// Which of the trailer's four C1 C2 C3 governs the block: in a 4-block sector its index, in a
// 16-block sector 0, 1 or 2 for each group of five data blocks and 3 for the trailer.
constexpr int access_group(const CardLayout& l, int block) {
    const int index = block - first_block(l, sector_of(l, block));
    if (blocks_in_sector(l, sector_of(l, block)) == kSmallSectorBlocks) {
        return index;
    }
    return index == kLargeSectorBlocks - 1 ? 3 : index / 5;
}

// Whether the block is a trailer on a card of some size (each trailer ends a run of four blocks):
// what a trace masks when it does not know the card.
constexpr bool may_be_trailer(int block) {
    return block % kSmallSectorBlocks == kSmallSectorBlocks - 1;
}

// The layout whose image holds `bytes` bytes; false for any other count.
bool layout_for_bytes(std::size_t bytes, CardLayout* layout);
// The layout of a size named "mini", "1k", "2k" or "4k" (either case); false for any other.
bool layout_for_name(const std::string& name, CardLayout* layout);

// "sectors 0 to 15", "blocks 0 to 63": a range of the card's real bounds for messages.
std::string sector_range(const CardLayout& l);
std::string block_range(const CardLayout& l);

// A 1K card's counts, and its sector_of and is_trailer, under the names the command has used.
constexpr int kBlockCount = block_count(kLayout1K);
constexpr int kSectorCount = sector_count(kLayout1K);
constexpr int kImageSize = byte_count(kLayout1K);
constexpr bool is_trailer(int block) {
    return is_trailer(kLayout1K, block);
}
constexpr int sector_of(int block) {
    return sector_of(kLayout1K, block);
}

}  // namespace skerrick_tool
