// A sector trailer's access bits decoded: C1 C2 C3 for each block and what key A and key B may
// do with it, after the datasheet's tables for data blocks and for the trailer.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "card_image.h"
#include "key_type.h"

namespace skerrick_tool {

// Who may: neither key, key A or key B alone, or both.
enum class Who { never, a, b, both };

struct DataRights {
    Who read, write, increment, decrement;  // decrement also stands for transfer and restore
};
struct TrailerRights {
    Who key_a_write, access_read, access_write, key_b_read, key_b_write;
};

// C1 C2 C3 of block 0..3 of the sector (bit 2 = C1, bit 1 = C2, bit 0 = C3). Meaningful only
// when access_bytes_valid(trailer).
std::array<int, 4> access_conditions(const Block& trailer);
// Access bytes 6 to 8 of a trailer holding these C1 C2 C3 for blocks 0..3, each bit beside its
// inverse.
std::array<std::uint8_t, 3> access_bytes(const std::array<int, 4>& conditions);

DataRights data_rights(int bits);
TrailerRights trailer_rights(int bits);

// Where key B reads back (trailer 000, 010, 001) it opens no block: a login with it succeeds but
// allows nothing.
bool key_b_readable(int trailer_bits);

// Whether the key may do it, with the rule above applied.
bool allowed(Who who, KeyType key, int trailer_bits);

// Whether the key may write every block of the sector named in `blocks` (0 to 3 within it) under
// the trailer's access bits: a data block by its write right, the trailer only when key A, the
// access bits and key B may all be written. False when the access bytes are not valid.
bool may_write_blocks(const Block& trailer, KeyType key, const std::vector<int>& blocks);

// Whether writing `next` over the card's trailer `current` with this key is applied whole: key A
// and key B the key may write, and the access bytes (6 to 9) it may write or leaves as they are.
// A card applies a trailer write field by field, keeping what the key may not write.
bool trailer_write_applies(const Block& current, const Block& next, KeyType key);

// True when no key may change these access bits once they are written (valid ones assumed): the
// sector's rights are fixed for good.
bool access_bits_fixed(const Block& trailer);

// "A|B", "A", "B" or "never", as the datasheet writes it.
std::string who_text(Who who);

}  // namespace skerrick_tool
