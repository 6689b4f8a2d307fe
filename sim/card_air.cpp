#include "card_air.h"

#include <algorithm>

namespace rfsim {
namespace {

constexpr std::uint8_t kReqa = 0x26;
constexpr std::uint8_t kWupa = 0x52;
constexpr std::uint8_t kUnlock1 = 0x40;  // gen1a, a 7-bit frame
constexpr std::uint8_t kUnlock2 = 0x43;
constexpr std::uint8_t kCascadeTag = 0x88;
constexpr std::uint8_t kSakMore = 0x04;  // the select's answer while UID bytes remain
constexpr std::uint8_t kSelectLevel1 = 0x93;
constexpr std::uint8_t kSelectLevel2 = 0x95;
constexpr std::uint8_t kNvbAll = 0x20;     // anticollision: no UID bits known yet
constexpr std::uint8_t kNvbSelect = 0x70;  // select: all 40 bits given
constexpr std::uint8_t kHalt = 0x50;
constexpr std::uint8_t kRead = 0x30;
constexpr std::uint8_t kWrite = 0xA0;

}  // namespace

namespace {

AirFrame bits4(std::uint8_t value) {
    return {{value}, 4};
}

AirFrame with_crc(std::vector<std::uint8_t> bytes) {
    append_crc_a(bytes);
    return {bytes, 8};
}

AirFrame atqa(const Card& card) {
    const std::uint16_t a = card_atqa(card);  // lower byte first on the air
    return {{static_cast<std::uint8_t>(a & 0xFF), static_cast<std::uint8_t>(a >> 8)}, 8};
}

// The UID bytes of a cascade level (1 or 2) with their BCC.
std::vector<std::uint8_t> cascade_bytes(const Card& card, int level) {
    const Uid uid = card_uid(card);
    std::vector<std::uint8_t> out;
    if (uid.size() == 4) {
        out.assign(uid.begin(), uid.end());
    } else if (level == 1) {
        out = {kCascadeTag, uid[0], uid[1], uid[2]};
    } else {
        out.assign(uid.begin() + 3, uid.end());
    }
    out.push_back(static_cast<std::uint8_t>(out[0] ^ out[1] ^ out[2] ^ out[3]));
    return out;
}

std::optional<AirFrame> anticollision(Card& card, const std::vector<std::uint8_t>& f,
                                      std::string& note) {
    const int level = f[0] == kSelectLevel1 ? 1 : 2;
    const AirState ready = level == 1 ? AirState::ready1 : AirState::ready2;
    if (card.air != ready) {
        note = "card: anticollision out of turn: no answer";
        return std::nullopt;
    }
    const std::vector<std::uint8_t> cl = cascade_bytes(card, level);
    if (f.size() == 2 && f[1] == kNvbAll) {
        return AirFrame{cl, 8};
    }
    if (f.size() == 9 && f[1] == kNvbSelect && crc_a_ok(f) &&
        std::equal(cl.begin(), cl.end(), f.begin() + 2)) {
        drop_login(card);
        if (level == 1 && card.uid_length == 7) {
            card.air = AirState::ready2;
            return with_crc({kSakMore});
        }
        card.air = AirState::active;
        return with_crc({card_sak(card)});
    }
    note = "card: partial anticollision or another UID: not modelled, no answer";
    return std::nullopt;
}

// Frames of the open back door (their CRC checked and taken off): a read, a write and its 16
// bytes.
std::optional<AirFrame> backdoor(Card& card, const std::vector<std::uint8_t>& f,
                                 std::string& note) {
    if (card.backdoor_write_block >= 0) {
        const int block = card.backdoor_write_block;
        card.backdoor_write_block = -1;
        if (f.size() != kBlockSize) {
            return bits4(kAirNak);
        }
        Block data;
        std::copy(f.begin(), f.begin() + kBlockSize, data.begin());
        backdoor_write(card, block, data);
        note = "card: back-door write of block " + std::to_string(block);
        return bits4(kAirAck);
    }
    if (f.size() != 2 || (f[0] != kRead && f[0] != kWrite)) {
        return std::nullopt;
    }
    if (!has_block(card.layout, f[1])) {
        return bits4(kAirNak);
    }
    if (f[0] == kWrite) {
        card.backdoor_write_block = f[1];
        return bits4(kAirAck);
    }
    Block out;
    backdoor_read(card, f[1], out);
    return with_crc({out.begin(), out.end()});
}

}  // namespace

bool backdoor_open(const Card& card) {
    return card.magic == Magic::gen1a && card.unlock_step == 2;
}

void backdoor_read(const Card& card, int block, Block& out) {
    const auto at = card.image.begin() + block * kBlockSize;
    std::copy(at, at + kBlockSize, out.begin());
}

void backdoor_write(Card& card, int block, const Block& data) {
    std::copy(data.begin(), data.end(), card.image.begin() + block * kBlockSize);
}

std::optional<AirFrame> card_air(Card& card, const AirFrame& in, std::string& note) {
    const std::vector<std::uint8_t>& f = in.bytes;
    if (f.empty()) {
        return std::nullopt;
    }
    const bool short_frame = f.size() == 1 && in.last_bits == 7;
    const std::uint8_t first = static_cast<std::uint8_t>(f[0] & (short_frame ? 0x7F : 0xFF));
    const int step = card.unlock_step;
    card.unlock_step = step == 2 ? 2 : 0;
    if (short_frame && first == kUnlock1) {
        if (card.magic != Magic::gen1a) {
            note = "card: unlock frame 40 ignored (not a gen1a card)";
            return std::nullopt;
        }
        card.unlock_step = 1;
        card.backdoor_write_block = -1;
        return bits4(kAirAck);
    }
    if (!short_frame && step == 1 && f.size() == 1 && first == kUnlock2) {
        card.unlock_step = 2;
        card.halted = false;
        card.air = AirState::active;
        drop_login(card);
        note = "card: gen1a back door open";
        return bits4(kAirAck);
    }
    if (short_frame && (first == kWupa || (first == kReqa && !card.halted))) {
        power_down(card);
        card.air = AirState::ready1;
        return atqa(card);
    }
    if (card.halted && !backdoor_open(card)) {
        note = "card: halted, answers only a wake-up";
        return std::nullopt;
    }
    if (in.last_bits != 8) {
        note = "card: a frame of " + std::to_string(in.last_bits) + " last bits: no answer";
        return std::nullopt;
    }
    if (f[0] == kSelectLevel1 || f[0] == kSelectLevel2) {
        return anticollision(card, f, note);
    }
    if (!crc_a_ok(f)) {
        note = "card: no valid CRC_A: no answer";
        return std::nullopt;
    }
    const std::vector<std::uint8_t> frame(f.begin(), f.end() - 2);
    if (frame.size() == 2 && frame[0] == kHalt && frame[1] == 0x00) {
        power_down(card);
        card.halted = true;
        note = "card: halted";
        return std::nullopt;
    }
    if (backdoor_open(card)) {
        if (auto a = backdoor(card, frame, note)) {
            return a;
        }
    }
    note = "card: raw frame not modelled (a raw authentication needs the cipher): no answer";
    return std::nullopt;
}

}  // namespace rfsim
