// A PN532 on a serial line (its high-speed UART at 115200 8N1) as a transport: port indices 200
// to 255 mean the PN532 on serial port index n - 200, and on Linux SKERRICK_COM<n>=pn532:<path>
// makes port n (index n-1) the PN532 on that device (resolve_port, transport.h, decides). The card
// application's commands become the chip's (target listing and selection, MIFARE Classic through
// InDataExchange), and the answers come back in the serial reader's layout.
#pragma once

#include <cstdint>

namespace skerrick {

constexpr std::int32_t kPn532FirstPort = 200;
constexpr std::int32_t kPn532LastPort = 255;

}  // namespace skerrick
