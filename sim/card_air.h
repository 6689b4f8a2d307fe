// The card's side of ISO/IEC 14443-3 type A frames as they travel on the air: the short frames
// (REQA, WUPA), anticollision and select on both cascade levels, HLTA, and a gen1a card's unlock
// with its back-door reads and writes. Frames carry their CRC_A as on the air. What the card
// does not understand (a raw authentication, whose cipher runs on the host; RATS; a partial
// anticollision) it leaves unanswered and keeps its state, so the reader sees a silent card.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "card.h"
#include "iso14443a.h"

namespace rfsim {

struct AirFrame {
    std::vector<std::uint8_t> bytes;
    int last_bits = 8;  // valid bits of the last byte, 1 to 8
};

// The 4-bit answers of a MIFARE Classic card.
constexpr std::uint8_t kAirAck = 0x0A;
constexpr std::uint8_t kAirNak = 0x04;

// The CRC_A of ISO/IEC 14443-3, from the card library.
using skerrick_tool::append_crc_a;
using skerrick_tool::crc_a;
using skerrick_tool::crc_a_ok;

// The card's answer to one frame, or nothing when it stays silent; `note` says what happened,
// for the trace.
std::optional<AirFrame> card_air(Card& card, const AirFrame& in, std::string& note);

// The gen1a back door: any block as stored (block 0 and key A included), no login needed.
void backdoor_read(const Card& card, int block, Block& out);
void backdoor_write(Card& card, int block, const Block& data);
bool backdoor_open(const Card& card);

}  // namespace rfsim
