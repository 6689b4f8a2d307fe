// A card read in part, as the image tests take it.
#pragma once

#include "card_image.h"

namespace skerrick_tool {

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
