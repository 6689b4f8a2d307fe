// Helpers shared by the simulator's tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "card.h"
#include "image.h"

namespace rfsim_test {

// Turns hex text into the bytes, keys and cards the tests feed in, and bytes back into text to
// compare. Spaces are dropped first, so a message can be written in groups.
inline std::vector<std::uint8_t> bytes(const std::string& hex) {
    std::string digits;
    for (char c : hex) {
        if (c != ' ') {
            digits += c;
        }
    }
    std::vector<std::uint8_t> out;
    rfsim::parse_hex(digits, digits.size() / 2, out);
    return out;
}

inline std::string hex(const std::vector<std::uint8_t>& b) {
    return rfsim::to_hex(b.data(), b.size());
}

// Needs exactly 12 digits: the copy runs over the parsed bytes, not the key's size.
inline rfsim::Key key_of(const std::string& hex12) {
    const auto b = bytes(hex12);
    rfsim::Key k{};
    std::copy(b.begin(), b.end(), k.begin());
    return k;
}

constexpr const char* kTestKey = "7D3A91C4E8B2";
constexpr const char* kTestUid = "5A3C9E17";

inline rfsim::Card default_card() {
    const auto u = bytes(kTestUid);
    return rfsim::make_default_card({u[0], u[1], u[2], u[3]}, key_of(kTestKey));
}

inline rfsim::Block block_of(const std::string& hex32) {
    const auto b = bytes(hex32);
    rfsim::Block block{};
    std::copy(b.begin(), b.end(), block.begin());
    return block;
}

// The select frame's command bytes for a name (padded with zeros to 16 bytes).
inline std::string select_command(const std::string& name) {
    // The closing 10 is hex for 16, the length of the name field, so a name longer than 16 is cut.
    std::string h = "A0A4040010";
    for (std::size_t i = 0; i < 16; ++i) {
        h += i < name.size() ? rfsim::to_hex(reinterpret_cast<const std::uint8_t*>(&name[i]), 1)
                             : "00";
    }
    return h;
}

}  // namespace rfsim_test
