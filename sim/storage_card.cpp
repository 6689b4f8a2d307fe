#include "storage_card.h"

#include <algorithm>
#include <utility>

namespace rfsim {

StorageCardAtr storage_card_atr(const CardLayout& layout) {
    StorageCardAtr atr{0x3B, 0x8F, 0x80, 0x01, 0x80, 0x4F, 0x0C, 0xA0, 0x00, 0x00,
                       0x03, 0x06, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    // The card name's low byte (its high byte is 00 for each).
    constexpr std::pair<skerrick_tool::CardSize, std::uint8_t> kNames[] = {
        {skerrick_tool::CardSize::mini, 0x26},
        {skerrick_tool::CardSize::k1, 0x01},
        {skerrick_tool::CardSize::k2, 0x36},
        {skerrick_tool::CardSize::k4, 0x02},
    };
    for (const auto& name : kNames) {
        if (name.first == layout.size) {
            atr[14] = name.second;
        }
    }
    // TCK: T0 to TCK XOR to zero.
    std::uint8_t check = 0;
    for (std::size_t i = 1; i + 1 < atr.size(); ++i) {
        check ^= atr[i];
    }
    atr.back() = check;
    return atr;
}

const StorageCardAtr kStorageCardAtr = storage_card_atr(skerrick_tool::kLayout1K);

namespace {

enum : std::uint8_t { kCla, kIns, kP1, kP2, kP3 };
constexpr std::size_t kHeader = 4;  // class, instruction, P1, P2; then Lc or Le
constexpr std::uint8_t kClassStorage = 0xFF;
constexpr std::uint8_t kKeyTypeA = 0x60;
constexpr std::uint8_t kKeyTypeB = 0x61;

Answer status(std::uint16_t sw) {
    Answer a;
    a.sw = sw;
    return a;
}

// Commands with data: exactly Lc data bytes after the header and Lc.
bool data_length_is(const std::uint8_t* c, std::size_t n, std::size_t length) {
    return n == kHeader + 1 + length && c[kP3] == length;
}

std::uint16_t access_status(AccessResult r) {
    return r == AccessResult::ok        ? sw::kOk
           : r == AccessResult::blocked ? sw::kSectorBlocked
                                        : sw::kSecurity;
}

}  // namespace

// Looked up afresh on each call, since the card can leave or be exchanged between commands. Null
// when the field is empty.
Card* StorageCard::card_in_field() {
    const int i = reader_.in_field();
    return i < 0 ? nullptr : &reader_.card(i);
}

StorageCardAtr StorageCard::atr() {
    const Card* card = card_in_field();
    return storage_card_atr(card != nullptr ? card->layout : skerrick_tool::kLayout1K);
}

void StorageCard::power_cycle() {
    if (Card* card = card_in_field()) {
        power_down(*card);
    }
}

// The first test lets the class, instruction, P1 and P2 be read; the fifth byte is not guaranteed
// here, and each handler checks for it.
Answer StorageCard::handle(const std::uint8_t* c, std::size_t n) {
    if (n < kHeader) {
        return status(sw::kWrongLength);
    }
    if (c[kCla] != kClassStorage) {
        return status(sw::kUnknownClass);
    }
    // The handlers dereference card_in_field() without a test and rely on this one. It also means
    // that loading a key needs a card in the field.
    if (!card_in_field()) {
        return status(sw::kNotFound);
    }
    switch (c[kIns]) {
        case 0xCA:
            return get_data(c, n);
        case 0x82:
            return load_keys(c, n);
        case 0x86:
            return authenticate(c, n);
        case 0xB0:
            return read_binary(c, n);
        case 0xD6:
            return update_binary(c, n);
        default:
            return status(sw::kUnknownIns);
    }
}

// An Le of 0 asks for whatever length there is. With a 4-byte UID, an Le of 2 gets no data and
// status 6C04, which names the length that fits, while an Le of 8 gets the 4 bytes with the
// end-of-data status.
Answer StorageCard::get_data(const std::uint8_t* c, std::size_t n) {
    if (n != kHeader + 1) {
        return status(sw::kWrongLength);
    }
    if (c[kP1] == 0x01 && c[kP2] == 0) {
        return status(
            storage_sw::kNotSupported);  // historical bytes: a MIFARE Classic card has none
    }
    if (c[kP1] != 0 || c[kP2] != 0) {
        return status(storage_sw::kWrongParameters);
    }
    const Uid uid = card_uid(*card_in_field());
    const std::size_t le = c[kP3];
    if (le != 0 && le < uid.size()) {
        return status(static_cast<std::uint16_t>(storage_sw::kWrongLe | uid.size()));
    }
    Answer a;
    a.data.assign(uid.begin(), uid.end());
    if (le > uid.size()) {
        a.sw = storage_sw::kEndOfData;
    }
    return a;
}

// Stores a key without trying it on the card, so a wrong key shows up only in authenticate. A
// refused command leaves the slot as it was, and a valid one replaces its earlier key.
Answer StorageCard::load_keys(const std::uint8_t* c, std::size_t n) {
    if (n < kHeader + 1 || n != kHeader + 1 + std::size_t{c[kP3]}) {
        return status(sw::kWrongLength);
    }
    if (c[kP1] & 0x80) {
        return status(storage_sw::kReaderKeyUnsupported);
    }
    if (c[kP1] & 0x20) {
        return status(storage_sw::kNonVolatileUnavailable);
    }
    if (c[kP1] != 0) {
        return status(storage_sw::kWrongParameters);
    }
    if (c[kP2] >= kKeySlots) {
        return status(storage_sw::kKeyNumberInvalid);
    }
    Key key{};
    // Reached only when Lc agrees with the bytes received, so this status means a well-formed
    // command with a key of the wrong size.
    if (c[kP3] != key.size()) {
        return status(storage_sw::kKeyLengthWrong);
    }
    std::copy(c + kHeader + 1, c + kHeader + 1 + key.size(), key.begin());
    slots_[c[kP2]] = key;
    return status(sw::kOk);
}

Answer StorageCard::authenticate(const std::uint8_t* c, std::size_t n) {
    constexpr std::size_t kDataLength = 5;  // version, block (2 bytes), key type, key number
    if (!data_length_is(c, n, kDataLength)) {
        return status(sw::kWrongLength);
    }
    if (c[kP1] != 0 || c[kP2] != 0) {
        return status(storage_sw::kWrongParameters);
    }
    const std::uint8_t* d = c + kHeader + 1;
    if (d[0] != 0x01) {
        return status(storage_sw::kNotSupported);
    }
    const int block = d[1] * 256 + d[2];
    Card& card = *card_in_field();
    if (!has_block(card.layout, block)) {
        return status(sw::kNotFound);
    }
    if (d[3] != kKeyTypeA && d[3] != kKeyTypeB) {
        return status(storage_sw::kKeyTypeUnknown);
    }
    if (d[4] >= kKeySlots) {
        return status(storage_sw::kKeyNumberInvalid);
    }
    if (!slots_[d[4]]) {
        return status(storage_sw::kKeyNotUsable);
    }
    switch (login(card, sector_of(card.layout, block), d[3] == kKeyTypeA ? KeyType::A : KeyType::B,
                  *slots_[d[4]])) {
        case LoginResult::ok:
            return status(sw::kOk);
        case LoginResult::wrong_key:
            return status(sw::kAuthFailed);
        case LoginResult::blocked:
            break;
    }
    return status(sw::kSectorBlocked);
}

Answer StorageCard::read_binary(const std::uint8_t* c, std::size_t n) {
    if (n != kHeader + 1) {
        return status(sw::kWrongLength);
    }
    const int block = c[kP1] * 256 + c[kP2];
    if (!has_block(card_in_field()->layout, block)) {
        return status(sw::kNotFound);
    }
    if (c[kP3] != 0 && c[kP3] != kBlockSize) {
        return status(static_cast<std::uint16_t>(storage_sw::kWrongLe | kBlockSize));
    }
    Block out{};
    const AccessResult r = read_block(*card_in_field(), block, out);
    Answer a = status(access_status(r));
    if (r == AccessResult::ok) {
        a.data.assign(out.begin(), out.end());
    }
    return a;
}

Answer StorageCard::update_binary(const std::uint8_t* c, std::size_t n) {
    if (!data_length_is(c, n, kBlockSize)) {
        return status(sw::kWrongLength);
    }
    const int block = c[kP1] * 256 + c[kP2];
    Card& card = *card_in_field();
    if (!has_block(card.layout, block)) {
        return status(sw::kNotFound);
    }
    if (reader_.power_cut_armed() == 0) {
        reader_.arm_power_cut(-1);
        reader_.remove();
        Answer a;
        a.silent = true;
        a.notes.push_back(kPowerCutNote);
        return a;
    }
    Block data{};
    std::copy(c + kHeader + 1, c + kHeader + 1 + kBlockSize, data.begin());
    const WriteResult r = write_block(card, block, data);
    if (r.result == AccessResult::ok && reader_.power_cut_armed() > 0) {
        reader_.arm_power_cut(reader_.power_cut_armed() - 1);
    }
    Answer a = status(access_status(r.result));
    if (r.sector_blocked_now) {
        a.notes.push_back(sector_blocked_note(sector_of(card.layout, block)));
    }
    return a;
}

}  // namespace rfsim
