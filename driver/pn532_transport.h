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

// A gen1a magic card's back door on an open PN532 port, in raw ISO 14443-3 frames through
// InCommunicateThru: the chip's CRC off (the host adds and checks CRC_A), a halt, the 7-bit
// frame 40 and then 43, each answered by the card's 4-bit ACK. Unlocked, the card reads and
// writes any block without authentication until gen1a_end puts the chip's settings back and
// selects the card again. Each gives 0, sw::kNotFound when the card stays silent (a genuine
// card does not answer the unlock), or a link code (-1 when the port is not a PN532's).
int gen1a_unlock(driver_state& s);
int gen1a_read(driver_state& s, int block, std::uint8_t* out);  // 16 bytes
int gen1a_write(driver_state& s, int block, const std::uint8_t* data);
int gen1a_end(driver_state& s);

}  // namespace skerrick
