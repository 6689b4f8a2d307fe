// The sector key derived from a card number and a base key, written out byte by byte apart from
// the driver's own scratch-array steps: the record the driver's derivation is tested against.
#pragma once

#include <array>
#include <cstdint>

namespace skerrick_test {

inline std::array<std::uint8_t, 6> derived_key_by_formula(const std::uint8_t c[8],
                                                          const std::uint8_t k[8]) {
    return {
        static_cast<std::uint8_t>(c[6] ^ k[6] ^ k[1]),
        static_cast<std::uint8_t>(c[4] ^ k[4] ^ k[3]),
        static_cast<std::uint8_t>(c[2] ^ c[6] ^ k[2] ^ k[5]),
        static_cast<std::uint8_t>(c[0] ^ c[4] ^ k[0] ^ k[7]),
        static_cast<std::uint8_t>((c[7] ^ k[7] ^ k[0]) + (c[5] ^ k[5] ^ k[2])),
        static_cast<std::uint8_t>((c[3] ^ c[7] ^ k[3] ^ k[4]) + (c[1] ^ c[5] ^ k[1] ^ k[6])),
    };
}

}  // namespace skerrick_test
