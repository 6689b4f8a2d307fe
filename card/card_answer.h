// What a card answers when a reader selects it: its UID, ATQA and SAK. An image keeps them when
// a form or the reader told them; a 4-byte UID card's block 0 repeats them, a 7-byte UID card's
// block 0 holds only the UID.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "card_layout.h"

namespace skerrick_tool {

struct CardImage;

struct CardAnswer {
    std::vector<std::uint8_t> uid;       // 4 or 7 bytes
    std::array<std::uint8_t, 2> atqa{};  // as sent on the air, low byte first: 04 00 for 0x0004
    std::uint8_t sak = 0;
};

inline bool operator==(const CardAnswer& a, const CardAnswer& b) {
    return a.uid == b.uid && a.atqa == b.atqa && a.sak == b.sak;
}

// The ATQA and SAK a genuine card of this size gives with a UID of this length.
CardAnswer standard_answer(const CardLayout& layout, std::vector<std::uint8_t> uid);

// The image's answer as told, else what block 0 holds: a 4-byte UID with its BCC, SAK and ATQA,
// or a 7-byte UID with its SAK and ATQA (uid_length tells which); false when neither is known.
bool answer_of(const CardImage& image, CardAnswer* answer);

}  // namespace skerrick_tool
