// Value blocks: a signed 32-bit value stored three times (plain, inverted, plain, little-endian)
// and an address byte four times (plain, inverted, plain, inverted), the layout the card's
// increment and decrement commands work on.
#pragma once

#include <cstdint>
#include <string>

#include "card_image.h"

namespace skerrick_tool {

struct ValueBlock {
    std::int32_t value = 0;
    std::uint8_t address = 0;
};

// True when the block holds the layout; *out gets its value and address.
bool decode_value_block(const Block& block, ValueBlock* out);
Block encode_value_block(const ValueBlock& value);

// value + delta without leaving the 32-bit range; false (nothing changed) when it would.
bool add_checked(std::int32_t value, std::int64_t delta, std::int32_t* out);

}  // namespace skerrick_tool
