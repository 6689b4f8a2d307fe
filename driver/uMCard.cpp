#include "uMCard.h"

#include <algorithm>
#include <cstring>

#include "urfSimCom.h"

namespace skerrick {

namespace {

constexpr int kBlockDigits = 32;
constexpr int kCheckedDataDigits = 30;
constexpr int kStatusWordDigits = 4;
constexpr int kKeyDigits = 12;
constexpr std::size_t kLookTextMinimum = 16;

bool block_in_range(std::int32_t block) {
    return block >= 0 && block <= kLastBlock;
}

// The 32 digits a write would send to the block: hex digits only (the frame conversion would
// send zeros from the first other character on), and for a trailer consistent access bytes.
bool sendable(std::int32_t block, const std::string& digits) {
    return is_hex_text(digits) &&
           (protocol_index(block) != kProtocolTrailerIndex || trailer_access_consistent(digits));
}

// A card number or base key for the derivation: its first 16 characters, all hex digits.
bool look_text_usable(const std::string& text) {
    return text.size() >= kLookTextMinimum && is_hex_text(text.substr(0, kLookTextMinimum));
}

// A read answer is its two header bytes, the block's 16 bytes and the status word. Any other
// length is no block: taken as one, a shorter answer would pass its status word off as data
// (and a trailer rewrite would write zeros as access bytes, blocking the sector), a longer one
// would hand out more than a block's text.
bool is_block_answer(std::uint8_t length) {
    return length == 2 + kBlockDigits / 2 + 2;
}

// One read or write of a block of `sector` behind its key-A login.
//
// A card drops its login whenever it is halted or selected anew (every card search does that)
// while the cache still names the sector. So when an access that sent no login of its own is
// refused for want of one, the cache is cleared and the login and the access are made once more.
template <typename Access>
int with_login(driver_state& state, std::int32_t sector, Access access) {
    const bool cached = state.logged_sector == sector;
    int result = login_sector(state, sector);
    if (result != sw::kOk) {
        return result;
    }
    result = access();
    if (result != sw::kSecurity || !cached) {
        return result;
    }
    state.logged_sector = -1;
    result = login_sector(state, sector);
    return result == sw::kOk ? access() : result;
}

// Reads the block into hex text: its bytes and the status word's digits.
int read_hex(driver_state& state, std::int32_t block, std::string* hex) {
    std::uint8_t answer[kAnswerCapacity];
    std::uint8_t length = 0;
    const int result = with_login(state, protocol_sector(block), [&] {
        return read_block(state, protocol_index(block), answer, &length);
    });
    if (result != sw::kOk) {
        return result;
    }
    if (!is_block_answer(length)) {
        return kBadLength;
    }
    *hex = answer_to_hex(answer, length);
    return result;
}

// Writes 32 digits to a block. The text conversions before it have no effect outside, so a
// refused login still leaves the caller's text unused.
int write_digits(driver_state& state, std::int32_t block, const std::string& digits) {
    const int result = with_login(state, protocol_sector(block), [&] {
        return write_block(state, protocol_index(block), digits);
    });
    return result == sw::kOk ? 0 : result;
}

void copy_out(const std::string& text, char* buffer) {
    std::memcpy(buffer, text.data(), text.size());
    buffer[text.size()] = '\0';
}

std::size_t wanted_characters(std::int32_t len) {
    return len <= 0 ? 0 : 2 * static_cast<std::size_t>(len);
}

// 8-bit sum of the bytes of the first 2 * count digits.
std::uint8_t byte_sum(const std::string& digits, int count) {
    std::uint8_t sum = 0;
    for (int i = 0; i < count; ++i) {
        sum = static_cast<std::uint8_t>(sum + hex_to_int(digits.substr(2 * i, 2)));
    }
    return sum;
}

// A purse copy: the first 32 digits of a block's hex text. Valid when its 16th byte is the
// check byte of the 15 before it.
bool copy_valid(const std::string& copy) {
    if (copy.size() < static_cast<std::size_t>(kBlockDigits)) {
        return false;
    }
    const std::uint8_t check = static_cast<std::uint8_t>(255 - byte_sum(copy, 15));
    return (hex_to_int(copy.substr(kCheckedDataDigits, 2)) & 0xFF) == check;
}

}  // namespace

bool trailer_access_consistent(const std::string& digits) {
    constexpr std::size_t kAccessAt = 12;
    if (digits.size() < kAccessAt + 6 || !is_hex_text(digits.substr(kAccessAt, 6))) {
        return false;
    }
    const int b6 = hex_to_int(digits.substr(kAccessAt, 2));
    const int b7 = hex_to_int(digits.substr(kAccessAt + 2, 2));
    const int b8 = hex_to_int(digits.substr(kAccessAt + 4, 2));
    // Byte 6 holds ~C2 and ~C1, byte 7 C1 and ~C3, byte 8 C3 and C2 (four bits each).
    const int c1 = b7 >> 4;
    const int c2 = b8 & 0x0F;
    const int c3 = b8 >> 4;
    return (b6 & 0x0F) == (~c1 & 0x0F) && (b6 >> 4) == (~c2 & 0x0F) && (b7 & 0x0F) == (~c3 & 0x0F);
}

int login_sector(driver_state& state, std::int32_t sector) {
    if (sector == state.logged_sector) {
        return sw::kOk;
    }
    const int result = login_key_a(state, sector, state.login_key);
    // After a failed login no sector is remembered: a refused login ends the card's login, and
    // one whose answer was lost or garbled may have logged the card in to the new sector, so
    // a block index sent for the old one would reach a block of the new one.
    state.logged_sector = result == sw::kOk ? sector : -1;
    return result;
}

int read_block_text(driver_state& state, std::int32_t block, std::int32_t len, char* buffer,
                    int as_text) {
    if (!block_in_range(block)) {
        return kRefused;
    }
    std::string hex;
    const int result = read_hex(state, block, &hex);
    if (result != sw::kOk) {
        return result;
    }
    std::string text;
    if (as_text == 1) {
        // Only the block's bytes are decoded: the status word is not the caller's data.
        const std::size_t data_digits = hex.size() >= static_cast<std::size_t>(kStatusWordDigits)
                                            ? hex.size() - kStatusWordDigits
                                            : 0;
        text_hex_convert(hex.substr(0, std::min<std::size_t>(data_digits, kBlockDigits)), 1, &text);
    } else {
        text = hex;
    }
    copy_out(text.substr(0, std::min(text.size(), wanted_characters(len))), buffer);
    return 0;
}

int write_block_text(driver_state& state, std::int32_t block, const std::string& send,
                     int as_text) {
    if (!block_in_range(block)) {
        return kRefused;
    }
    std::string hex = send;
    if (as_text == 1) {
        text_hex_convert(send, 0, &hex);
    }
    const std::string digits = pad_right(hex, kBlockDigits);
    if (!sendable(block, digits)) {
        return kRefused;
    }
    return write_digits(state, block, digits);
}

std::string checked_block_text(const std::string& send) {
    std::string digits = pad_right(send, kCheckedDataDigits);
    digits += byte_hex(255 - byte_sum(digits, 15));
    return digits;
}

int write_checked_block(driver_state& state, std::int32_t block, const std::string& send) {
    if (!block_in_range(block)) {
        return kRefused;
    }
    const std::string digits = checked_block_text(send);
    if (!sendable(block, digits)) {
        return kRefused;
    }
    return write_digits(state, block, digits);
}

int write_balance(driver_state& state, const std::string& send) {
    const int first = write_checked_block(state, kPurseFirstBlock, send);
    if (first != 0) {
        return first;
    }
    return write_checked_block(state, kPurseSecondBlock, send);
}

int read_balance(driver_state& state, char* buffer) {
    constexpr int kNeitherValid = -2;
    constexpr int kFirstUnreadable = -3;
    constexpr int kSecondUnreadable = -4;
    char scratch[2 * kAnswerCapacity + 1];
    if (read_block_text(state, kPurseFirstBlock, 16, scratch, 0) != 0) {
        return kFirstUnreadable;
    }
    const std::string a = std::string(scratch).substr(0, kBlockDigits);
    if (read_block_text(state, kPurseSecondBlock, 16, scratch, 0) != 0) {
        return kSecondUnreadable;
    }
    const std::string b = std::string(scratch).substr(0, kBlockDigits);

    const bool a_valid = copy_valid(a);
    const bool b_valid = copy_valid(b);
    if (!a_valid && !b_valid) {
        return kNeitherValid;
    }
    const bool take_a = a_valid && (!b_valid || a.compare(0, 8, b, 0, 8) < 0);
    copy_out((take_a ? a : b).substr(0, kCheckedDataDigits), buffer);
    return 0;
}

int load_key(driver_state& state, const std::string& key) {
    if (key.size() < static_cast<std::size_t>(kKeyDigits) ||
        !is_hex_text(key.substr(0, kKeyDigits))) {
        return kRefused;
    }
    state.login_key = key;
    return 0;
}

int load_look_key(driver_state& state, const std::string& cardno, const std::string& key) {
    if (!look_text_usable(cardno) || !look_text_usable(key)) {
        return kRefused;
    }
    std::string derived = derive_key(cardno, key);
    if (derived.empty()) {
        return kRefused;
    }
    state.look_card_text = cardno;
    state.look_base_text = key;
    state.login_key = derived;
    return 0;
}

int change_sector_keys(driver_state& state, const std::string& cardno, const std::string& key,
                       std::int32_t secno) {
    if (!look_text_usable(cardno) || !look_text_usable(key)) {
        return kRefused;
    }
    if (secno != kSectorsTwoAndThree && (secno < 0 || secno > kLastSector)) {
        return kRefused;
    }
    const std::string new_key = derive_key(cardno, key);
    if (new_key.empty()) {
        return kRefused;
    }
    const std::int32_t two_and_three[] = {2, 3};
    const std::int32_t one[] = {secno};
    const bool both = secno == kSectorsTwoAndThree;
    const std::int32_t* sectors = both ? two_and_three : one;
    const int count = both ? 2 : 1;
    for (int i = 0; i < count; ++i) {
        const int result = rewrite_trailer(state, sectors[i], new_key);
        if (result != 0) {
            return result;
        }
        state.platform->sleep_ms(kAfterTrailerSleepMs);
    }
    return 0;
}

int rewrite_trailer(driver_state& state, std::int32_t sector, const std::string& new_key) {
    const int login = login_key_b(state, sector, state.change_key);
    // The card's login is now this sector's (or, after a failure, unknown): a cache that still
    // named another sector would send the next block index into this one.
    state.logged_sector = login == sw::kOk ? sector : -1;
    if (login != sw::kOk) {
        return login;
    }
    std::uint8_t answer[kAnswerCapacity];
    std::uint8_t length = 0;
    const int read = read_block(state, kProtocolTrailerIndex, answer, &length);
    if (read != sw::kOk) {
        return read;
    }
    if (!is_block_answer(length)) {
        return kBadLength;
    }
    const std::string old_trailer = answer_to_hex(answer, length);
    const std::string access = old_trailer.size() > 12 ? old_trailer.substr(12, 8) : std::string();
    const std::string trailer =
        pad_right(state.change_key + access + new_key.substr(0, kKeyDigits), kBlockDigits);
    // Access bytes that break the inverted-copy rule would block the sector for good.
    if (!trailer_access_consistent(trailer)) {
        return kRefused;
    }
    const int written = write_block(state, kProtocolTrailerIndex, trailer);
    return written == sw::kOk ? 0 : written;
}

}  // namespace skerrick
