// A PN532 on a serial line (its high-speed UART at 115200 8N1) as a transport: port indices 200
// to 255 mean the PN532 on serial port index n - 200, and on Linux SKERRICK_COM<n>=pn532:<path>
// makes port n (index n-1) the PN532 on that device. The card application's commands become the
// chip's (target listing and selection, MIFARE Classic through InDataExchange), and the answers
// come back in the serial reader's layout.
#pragma once

#include <array>
#include <cstdint>

namespace skerrick {

constexpr std::int32_t kPn532FirstPort = 200;
constexpr std::int32_t kPn532LastPort = 255;

// The transport's part of the driver's state record.
struct Pn532Session {
    bool open = false;    // the chip answered its set-up
    bool target = false;  // a card was listed and is target 1
    std::array<std::uint8_t, 10> uid{};
    std::uint8_t uid_length = 0;
    std::int32_t login_sector = -1;  // sector of the last successful authentication, or -1
};

}  // namespace skerrick
