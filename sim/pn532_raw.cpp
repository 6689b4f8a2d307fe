// Raw ISO/IEC 14443-3 frames through InCommunicateThru, as libnfc sends them with its own bit
// framing and CRC settings: request and wake-up (7-bit frames), anticollision and select on both
// cascade levels, the halt, and a gen1a card's unlock (7-bit 40, then 43) with its reads and
// writes of any block without authentication. What the model does not cover gets the chip's
// time-out status, as from a card that stays silent.
#include <algorithm>

#include "pn532_commands.h"

namespace rfsim {
namespace pn532 {
namespace {

// CIU registers: TxMode and RxMode (bit 7: the chip adds or checks and strips the CRC_A),
// Control (bits 0 to 2: valid bits of the last byte received), BitFraming (bits 0 to 2: bits of
// the last byte sent).
constexpr std::uint16_t kTxMode = 0x6302;
constexpr std::uint16_t kRxMode = 0x6303;
constexpr std::uint16_t kControl = 0x633C;
constexpr std::uint16_t kBitFraming = 0x633D;
constexpr std::uint8_t kCrcEnabled = 0x80;
constexpr std::uint8_t kLastBits = 0x07;

constexpr std::uint8_t kReqa = 0x26, kWupa = 0x52, kHalt = 0x50, kUnlock1 = 0x40, kUnlock2 = 0x43;
constexpr std::uint8_t kCascade1 = 0x93, kCascade2 = 0x95, kAnticollision = 0x20, kSelect = 0x70;
constexpr std::uint8_t kCascadeTag = 0x88;
constexpr std::uint8_t kRawRead = 0x30, kRawWrite = 0xA0;
constexpr std::uint8_t kAck = 0x0A;      // 4 bits
constexpr std::uint8_t kSakMore = 0x04;  // cascade level 1 of a 7-byte UID: more to come

using Bytes = std::vector<std::uint8_t>;

}  // namespace

std::uint16_t crc_a(const std::uint8_t* bytes, std::size_t n) {
    std::uint16_t crc = 0x6363;
    for (std::size_t i = 0; i < n; ++i) {
        std::uint8_t b = static_cast<std::uint8_t>(bytes[i] ^ (crc & 0xFF));
        b = static_cast<std::uint8_t>(b ^ (b << 4));
        crc = static_cast<std::uint16_t>((crc >> 8) ^ (b << 8) ^ (b << 3) ^ (b >> 4));
    }
    return crc;
}

Chip::Reply Chip::communicate_thru(const std::uint8_t* p, std::size_t n, Reader& reader) {
    Reply silent = answer(kInCommunicateThru, {status::kTimeout});
    registers_[kControl] = static_cast<std::uint8_t>(read_register(kControl) & ~kLastBits);
    const int index = reader.in_field();
    if (!field_ || index < 0 || n == 0) {
        silent.notes.push_back("pn532: raw frame, no card answers: time-out status");
        return silent;
    }
    if (index != raw_card_) {
        raw_card_ = index;
        raw_ = RawState::idle;
    }
    Card& card = reader.card(index);
    const int last_bits = read_register(kBitFraming) & kLastBits;
    const bool short_frame = n == 1 && last_bits == 7;
    // A frame that ends in a CRC_A: the chip adds it, or the host did and the card checks it.
    Bytes frame(p, p + n);
    const bool crc_sent = (read_register(kTxMode) & kCrcEnabled) == 0;
    const auto strip_crc = [&]() {
        if (!crc_sent) {
            return true;
        }
        if (frame.size() < 3) {
            return false;
        }
        const std::uint16_t crc = crc_a(frame.data(), frame.size() - 2);
        const bool ok = frame[frame.size() - 2] == (crc & 0xFF) && frame.back() == (crc >> 8);
        frame.resize(frame.size() - 2);
        return ok;
    };
    // The card's answer: full bytes (with its CRC_A unless the chip strips it), or a 4-bit ACK.
    const auto reply = [&](Bytes data, bool with_crc) {
        if (with_crc && (read_register(kRxMode) & kCrcEnabled) == 0) {
            const std::uint16_t crc = crc_a(data.data(), data.size());
            data.push_back(static_cast<std::uint8_t>(crc & 0xFF));
            data.push_back(static_cast<std::uint8_t>(crc >> 8));
        }
        Reply r = answer(kInCommunicateThru, {status::kOk});
        r.data.insert(r.data.end(), data.begin(), data.end());
        return r;
    };
    const auto ack = [&]() {
        registers_[kControl] =
            static_cast<std::uint8_t>((read_register(kControl) & ~kLastBits) | 4);
        return reply({kAck}, false);
    };
    const Uid uid = card_uid(card);
    const auto level = [&](int cascade) {
        Bytes cl;
        if (uid.size() == 7 && cascade == 1) {
            cl = {kCascadeTag, uid[0], uid[1], uid[2]};
        } else {
            cl.assign(uid.end() - 4, uid.end());
        }
        cl.push_back(static_cast<std::uint8_t>(cl[0] ^ cl[1] ^ cl[2] ^ cl[3]));
        return cl;
    };

    if (short_frame && (p[0] == kReqa || p[0] == kWupa)) {
        if (card.halted && p[0] == kReqa) {
            silent.notes.push_back("pn532: a halted card answers no REQA");
            return silent;
        }
        card.halted = false;
        drop_login(card);
        raw_ = RawState::ready1;
        const std::uint16_t atqa = card_atqa(card);
        return reply({static_cast<std::uint8_t>(atqa & 0xFF), static_cast<std::uint8_t>(atqa >> 8)},
                     false);
    }
    if (short_frame && p[0] == kUnlock1) {
        if (card.magic != Magic::gen1a) {
            silent.notes.push_back("pn532: a genuine card does not answer the unlock");
            return silent;
        }
        raw_ = RawState::unlocking;
        return ack();
    }
    if (last_bits != 0 && last_bits != 8) {
        silent.notes.push_back("pn532: raw frame not modelled: time-out status");
        return silent;
    }
    const std::uint8_t command = frame[0];
    if (raw_ == RawState::unlocking && n == 1 && command == kUnlock2) {
        raw_ = RawState::unlocked;
        card.halted = false;
        return ack();
    }
    if ((command == kCascade1 || command == kCascade2) && n == 2 && frame[1] == kAnticollision) {
        const int cascade = command == kCascade1 ? 1 : 2;
        if (raw_ != (cascade == 1 ? RawState::ready1 : RawState::ready2)) {
            return silent;
        }
        return reply(level(cascade), false);
    }
    if ((command == kCascade1 || command == kCascade2) && frame.size() >= 2 &&
        frame[1] == kSelect) {
        const int cascade = command == kCascade1 ? 1 : 2;
        if (!strip_crc() || frame.size() != 7 ||
            raw_ != (cascade == 1 ? RawState::ready1 : RawState::ready2) ||
            !std::equal(frame.begin() + 2, frame.end(), level(cascade).begin())) {
            return silent;
        }
        const bool more = uid.size() == 7 && cascade == 1;
        raw_ = more ? RawState::ready2 : RawState::active;
        return reply({more ? kSakMore : card_sak(card)}, true);
    }
    if (command == kHalt && frame.size() >= 2 && frame[1] == 0x00) {
        // Taken with its CRC_A or, from a host that leaves the CRC to a chip set not to add
        // it, without.
        if (frame.size() != 2 && (!strip_crc() || frame.size() != 2)) {
            return silent;
        }
        card.halted = true;
        drop_login(card);
        raw_ = RawState::idle;
        silent.notes.push_back("pn532: the card halts");
        return silent;
    }
    if (raw_ == RawState::unlocked && raw_write_block_ >= 0) {
        const int block = raw_write_block_;
        raw_write_block_ = -1;
        if (!strip_crc() || frame.size() != static_cast<std::size_t>(kBlockSize)) {
            return silent;
        }
        std::copy(frame.begin(), frame.end(), card.image.begin() + block * kBlockSize);
        return ack();
    }
    if (raw_ == RawState::unlocked && (command == kRawRead || command == kRawWrite) &&
        frame.size() >= 2) {
        if (!strip_crc() || frame.size() != 2 || !has_block(card.layout, frame[1])) {
            return silent;
        }
        const int block = frame[1];
        if (command == kRawWrite) {
            raw_write_block_ = block;
            return ack();
        }
        const auto from = card.image.begin() + block * kBlockSize;
        return reply(Bytes(from, from + kBlockSize), true);
    }
    silent.notes.push_back("pn532: raw frame not modelled: time-out status");
    return silent;
}

Card* Chip::unlocked_card(Reader& reader) {
    const int index = reader.in_field();
    if (raw_ != RawState::unlocked || index < 0 || index != raw_card_ || !field_) {
        return nullptr;
    }
    return &reader.card(index);
}

Chip::Reply Chip::unlocked_access(const std::uint8_t* c, std::size_t n, Card& card) {
    Reply silent = answer(kInDataExchange, {status::kTimeout});
    if (n < 2 || !has_block(card.layout, c[1])) {
        silent.notes.push_back("pn532: no block of the unlocked card: it stays silent");
        return silent;
    }
    const auto at = card.image.begin() + c[1] * kBlockSize;
    if (c[0] == kRawRead && n == 2) {
        Reply r = answer(kInDataExchange, {status::kOk});
        r.data.insert(r.data.end(), at, at + kBlockSize);
        return r;
    }
    if (c[0] == kRawWrite && n == 2 + static_cast<std::size_t>(kBlockSize)) {
        std::copy(c + 2, c + n, at);
        return answer(kInDataExchange, {status::kOk});
    }
    silent.notes.push_back("pn532: the unlocked card reads and writes only: it stays silent");
    return silent;
}

}  // namespace pn532
}  // namespace rfsim
