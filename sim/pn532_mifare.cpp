// MIFARE Classic commands through InDataExchange, over the card model: authentication, read,
// write, and the value operations with the card's transfer buffer.
#include <algorithm>

#include "card_air.h"
#include "pn532_commands.h"

namespace rfsim {
namespace pn532 {
namespace {

std::uint32_t le32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

void put_le32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        p[i] = static_cast<std::uint8_t>(v >> (8 * i));
    }
}

// A value block: the value, its inverse, the value again, then the address byte, its inverse,
// the address and its inverse.
bool value_block(const std::uint8_t* b, std::uint32_t& value, std::uint8_t& address) {
    const std::uint32_t v = le32(b), inverse = le32(b + 4), again = le32(b + 8);
    if (inverse != ~v || again != v || b[12] != b[14] || b[13] != b[15] ||
        b[13] != static_cast<std::uint8_t>(~b[12])) {
        return false;
    }
    value = v;
    address = b[12];
    return true;
}

void put_value_block(std::uint8_t* b, std::uint32_t value, std::uint8_t address) {
    put_le32(b, value);
    put_le32(b + 4, ~value);
    put_le32(b + 8, value);
    b[12] = b[14] = address;
    b[13] = b[15] = static_cast<std::uint8_t>(~address);
}

// The access bits of `block` when the login holds for its sector and it is a data block.
const DataAccess* data_access(const Card& card, int block, AccessBits& bits) {
    if (card.login_sector != sector_of(card.layout, block) || is_trailer(card.layout, block)) {
        return nullptr;
    }
    const auto decoded = sector_access(card, card.login_sector);
    if (!decoded) {
        return nullptr;
    }
    bits = *decoded;
    return &kDataAccess[bits[access_group(card.layout, block)]];
}

}  // namespace

Chip::Reply Chip::mifare(const std::uint8_t* c, std::size_t n, Card& card) {
    Reply nak = answer(kInDataExchange, {kNakStatus});
    Reply ok = answer(kInDataExchange, {status::kOk});
    Reply silence = answer(kInDataExchange, {status::kTimeout});
    if (n < 2) {
        silence.notes.push_back("pn532: no MIFARE command: the card stays silent");
        return silence;
    }
    if (card.halted || (card.air != AirState::active && !backdoor_open(card))) {
        silence.notes.push_back("pn532: the card is halted or not selected: it stays silent");
        return silence;
    }
    const std::uint8_t op = c[0];
    const int block = c[1];
    if (!has_block(card.layout, block)) {
        silence.notes.push_back("pn532: block " + std::to_string(block) + " is not on a " +
                                card.layout.name + " card");
        return silence;
    }
    switch (op) {
        case kAuthA:
        case kAuthB: {
            if (n != 12) {
                return silence;
            }
            Key key;
            std::copy(c + 2, c + 8, key.begin());
            const Uid uid = auth_uid(card);
            const bool uid_ok = std::equal(uid.begin(), uid.end(), c + 8);
            const LoginResult result = login(card, sector_of(card.layout, block),
                                             op == kAuthA ? KeyType::A : KeyType::B, key);
            if (!uid_ok || result != LoginResult::ok) {
                // The card then drops out of the session; a failed login leaves none.
                drop_login(card);
                Reply r = answer(kInDataExchange, {status::kAuthError});
                r.notes.push_back(result == LoginResult::blocked
                                      ? sector_blocked_note(sector_of(card.layout, block))
                                      : "pn532: authentication failed");
                return r;
            }
            buffer_valid_ = false;
            return ok;
        }
        case kRead: {
            if (n != 2) {
                return silence;
            }
            Block out{};
            if (backdoor_open(card)) {
                backdoor_read(card, block, out);
                Reply r = ok;
                r.data.insert(r.data.end(), out.begin(), out.end());
                return r;
            }
            if (read_block(card, block, out) != AccessResult::ok) {
                drop_login(card);
                return nak;
            }
            Reply r = ok;
            r.data.insert(r.data.end(), out.begin(), out.end());
            return r;
        }
        case kWrite: {
            if (n != 2 + kBlockSize) {
                return silence;
            }
            Block data;
            std::copy(c + 2, c + 2 + kBlockSize, data.begin());
            if (backdoor_open(card)) {
                backdoor_write(card, block, data);
                ok.notes.push_back("pn532: back-door write of block " + std::to_string(block));
                return ok;
            }
            const WriteResult w = write_block(card, block, data);
            if (w.result != AccessResult::ok) {
                drop_login(card);
                return nak;
            }
            if (w.sector_blocked_now) {
                ok.notes.push_back(sector_blocked_note(sector_of(card.layout, block)));
            }
            return ok;
        }
        case kDecrement:
        case kIncrement:
        case kRestore:
            if (n != 6) {
                return silence;
            }
            return value_operation(op, block, c + 2, card);
        case kTransfer:
            if (n != 2) {
                return silence;
            }
            return transfer(block, card);
        default:
            silence.notes.push_back("pn532: MIFARE command " + hex(op) +
                                    " not modelled: the card stays silent");
            return silence;
    }
}

Chip::Reply Chip::value_operation(std::uint8_t op, int block, const std::uint8_t* operand,
                                  Card& card) {
    AccessBits bits{};
    const DataAccess* access = data_access(card, block, bits);
    std::uint32_t value = 0;
    std::uint8_t address = 0;
    const std::uint8_t* stored = card.image.data() + block * kBlockSize;
    if (access == nullptr ||
        !allowed(op == kIncrement ? access->increment : access->decrement, card, bits) ||
        !value_block(stored, value, address)) {
        drop_login(card);
        buffer_valid_ = false;
        Reply r = answer(kInDataExchange, {kNakStatus});
        r.notes.push_back("pn532: value operation refused (access or not a value block)");
        return r;
    }
    const std::uint32_t by = le32(operand);
    buffer_value_ = static_cast<std::int32_t>(op == kIncrement   ? value + by
                                              : op == kDecrement ? value - by
                                                                 : value);
    buffer_address_ = address;
    buffer_valid_ = true;
    return answer(kInDataExchange, {status::kOk});
}

Chip::Reply Chip::transfer(int block, Card& card) {
    AccessBits bits{};
    const DataAccess* access = data_access(card, block, bits);
    // The transfer is ruled by the block's decrement, transfer and restore right.
    if (access == nullptr || !buffer_valid_ || !allowed(access->decrement, card, bits)) {
        drop_login(card);
        buffer_valid_ = false;
        Reply r = answer(kInDataExchange, {kNakStatus});
        r.notes.push_back("pn532: transfer refused");
        return r;
    }
    put_value_block(card.image.data() + block * kBlockSize,
                    static_cast<std::uint32_t>(buffer_value_), buffer_address_);
    return answer(kInDataExchange, {status::kOk});
}

}  // namespace pn532
}  // namespace rfsim
