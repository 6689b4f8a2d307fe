// A PN532 on a serial line (its high-speed UART at 115200 8N1) as a transport: port indices 200
// to 255 mean the PN532 on serial port index n - 200, and on Linux SKERRICK_COM<n>=pn532:<path>
// makes port n (index n-1) the PN532 on that device (resolve_port, transport.h, decides). The card
// application's commands become the chip's (target listing and selection, MIFARE Classic through
// InDataExchange), and the answers come back in the serial reader's layout.
#pragma once

#include <cstdint>

namespace skerrick {

struct driver_state;

constexpr std::int32_t kPn532FirstPort = 200;
constexpr std::int32_t kPn532LastPort = 255;

// What the chip listed of the card it last found (target 1): its UID (10 bytes at most), the
// ATQA as on the air (low byte first) and the SAK. False when the state's transport is not the
// PN532 or no card is listed. For the command's size of the card; no export reports it.
bool pn532_card_answer(const driver_state& s, std::uint8_t* uid, std::uint8_t* uid_length,
                       std::uint8_t* atqa, std::uint8_t* sak);

}  // namespace skerrick
