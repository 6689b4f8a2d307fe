// The CRC_A of ISO/IEC 14443-3, which a host adds to a raw frame and a card to its answer (sent
// low byte first). Header only, like application_protocol.h: the driver's raw frames and the
// simulator's card both take it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace skerrick_tool {

constexpr std::uint16_t crc_a(const std::uint8_t* data, std::size_t n) {
    std::uint32_t crc = 0x6363;
    for (std::size_t i = 0; i < n; ++i) {
        std::uint8_t b = data[i];
        b = static_cast<std::uint8_t>(b ^ (crc & 0xFF));
        b = static_cast<std::uint8_t>(b ^ (b << 4));
        crc = (crc >> 8) ^ (static_cast<std::uint32_t>(b) << 8) ^
              (static_cast<std::uint32_t>(b) << 3) ^ (static_cast<std::uint32_t>(b) >> 4);
    }
    return static_cast<std::uint16_t>(crc);
}

inline void append_crc_a(std::vector<std::uint8_t>& frame) {
    const std::uint16_t crc = crc_a(frame.data(), frame.size());
    frame.push_back(static_cast<std::uint8_t>(crc & 0xFF));
    frame.push_back(static_cast<std::uint8_t>(crc >> 8));
}

// The frame ends with the CRC_A of the bytes before it.
inline bool crc_a_ok(const std::vector<std::uint8_t>& frame) {
    if (frame.size() < 3) {
        return false;
    }
    const std::uint16_t crc = crc_a(frame.data(), frame.size() - 2);
    return frame[frame.size() - 2] == (crc & 0xFF) && frame[frame.size() - 1] == (crc >> 8);
}

}  // namespace skerrick_tool
