/*
 * Converts between 16-byte card blocks and signed values, and adds to a value without leaving its
 * 32-bit range.
 */
#include "value_block.h"

#include <limits>

namespace skerrick_tool {

namespace {

std::uint32_t le32(const Block& b, int at) {
    // Each byte is widened to unsigned before shifting, as a byte of 80 hex or more shifted by 24
    // would not fit a signed int.
    return static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8 |
           static_cast<std::uint32_t>(b[at + 2]) << 16 |
           static_cast<std::uint32_t>(b[at + 3]) << 24;
}

void put_le32(Block* b, int at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        (*b)[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
    }
}

}  // namespace

bool decode_value_block(const Block& block, ValueBlock* out) {
    const std::uint32_t v = le32(block, 0);
    if (le32(block, 4) != ~v || le32(block, 8) != v) {
        return false;
    }
    const std::uint8_t a = block[12];
    // ~ works on an int, so the cast back to 8 bits is needed for the comparison: address 05 gives
    // FA.
    if (block[13] != static_cast<std::uint8_t>(~a) || block[14] != a ||
        block[15] != static_cast<std::uint8_t>(~a)) {
        return false;
    }
    out->value = static_cast<std::int32_t>(v);
    out->address = a;
    return true;
}

Block encode_value_block(const ValueBlock& value) {
    Block b{};
    // Value -2 becomes FFFFFFFE, stored as FE FF FF FF, with 01 00 00 00 as its inverse.
    const auto v = static_cast<std::uint32_t>(value.value);
    put_le32(&b, 0, v);
    put_le32(&b, 4, ~v);
    put_le32(&b, 8, v);
    b[12] = value.address;
    b[13] = static_cast<std::uint8_t>(~value.address);
    b[14] = value.address;
    b[15] = static_cast<std::uint8_t>(~value.address);
    return b;
}

bool add_checked(std::int32_t value, std::int64_t delta, std::int32_t* out) {
    // Summing in 64 bits lets the range test see the excess: 2147483647 + 1 gives 2147483648 and
    // is refused.
    const std::int64_t sum = static_cast<std::int64_t>(value) + delta;
    if (sum < std::numeric_limits<std::int32_t>::min() ||
        sum > std::numeric_limits<std::int32_t>::max()) {
        return false;
    }
    *out = static_cast<std::int32_t>(sum);
    return true;
}

}  // namespace skerrick_tool
