// The images the card tests take: a patterned card and a card read in part.
#pragma once

#include <algorithm>

#include "card_image.h"

namespace skerrick_tool {

// Every byte distinct enough to catch a shifted or swapped block; each trailer's general-purpose
// byte its sector's number, so a trailer taken from the wrong sector shows.
inline CardImage patterned_image(const CardLayout& layout = kLayout1K) {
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
    return image;
}

// Sector 2 not opened at all, sector 6 with key A hidden (bytes 0 to 5 of its trailer), one byte
// of block 41 (sector 10) not read: the groups every form that marks unknown bytes keeps.
inline CardImage partly_read(CardImage image) {
    for (int i = 2 * 64; i < 3 * 64; ++i) {
        image.unknown.set(i);
    }
    for (int i = 0; i < 6; ++i) {
        image.unknown.set(27 * 16 + i);
    }
    image.unknown.set(41 * 16 + 7);
    return image;
}

}  // namespace skerrick_tool
