// What the two export files (Skerrick's exports.cpp, RFDLL32's rfdll32.cpp) share: each entry
// point runs its operation on the process-wide state record and turns any C++ exception into -1,
// so no exception reaches the host. Null texts read as the empty text; a null output buffer is
// refused before anything is sent.
#pragma once

#include <cstdint>
#include <string>

#include "uMCard.h"
#include "urfSimCom.h"

namespace skerrick {
namespace exported {

template <typename Operation>
std::int32_t guarded(Operation operation) noexcept {
    try {
        return operation(process_state());
    } catch (...) {
        return -1;
    }
}

// guarded for an operation that writes into the caller's buffer: a null buffer is refused first.
template <typename Operation>
std::int32_t guarded_into(char* buffer, Operation operation) noexcept {
    return buffer == nullptr ? kRefused : guarded(operation);
}

inline std::string text_of(const char* text) {
    return text == nullptr ? std::string() : std::string(text);
}

// Block reads and writes: as_text 0 for hex, 1 for text.
inline std::int32_t read_block(std::int32_t block, std::int32_t len, char* buffer, int as_text) {
    return guarded_into(
        buffer, [=](driver_state& s) { return read_block_text(s, block, len, buffer, as_text); });
}

inline std::int32_t write_block(std::int32_t block, const char* send, int as_text) {
    return guarded(
        [=](driver_state& s) { return write_block_text(s, block, text_of(send), as_text); });
}

inline std::int32_t write_checked(std::int32_t block, const char* send) {
    return guarded([=](driver_state& s) { return write_checked_block(s, block, text_of(send)); });
}

inline std::int32_t read_purse(char* buffer) {
    return guarded_into(buffer, [=](driver_state& s) { return read_balance(s, buffer); });
}

inline std::int32_t write_purse(const char* send) {
    return guarded([=](driver_state& s) { return write_balance(s, text_of(send)); });
}

inline std::int32_t card_number(char* buffer) {
    return guarded_into(buffer, [=](driver_state& s) { return rf_rd_cardnum(s, buffer); });
}

inline std::int32_t load_login_key(const char* rfkey) {
    return guarded([=](driver_state& s) { return load_key(s, text_of(rfkey)); });
}

inline std::int32_t load_derived_key(const char* cardno, const char* key) {
    return guarded(
        [=](driver_state& s) { return load_look_key(s, text_of(cardno), text_of(key)); });
}

inline std::int32_t change_keys(const char* cardno, const char* key, std::int32_t secno) {
    return guarded([=](driver_state& s) {
        return change_sector_keys(s, text_of(cardno), text_of(key), secno);
    });
}

}  // namespace exported
}  // namespace skerrick
