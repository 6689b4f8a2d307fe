// Inside the PN532 transport: what its files share (pn532_transport.cpp, the card application's
// commands; pn532_raw.cpp, raw frames for a gen1a card's back door).
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "transport.h"
#include "uPublicDll.h"

namespace skerrick {
namespace pn532_host {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint8_t kRfConfiguration = 0x32;
constexpr std::uint8_t kRfField = 0x01;  // RFConfiguration item: the field on or off
// MIFARE Classic commands inside InDataExchange, and raw.
constexpr std::uint8_t kMifareRead = 0x30;
constexpr std::uint8_t kMifareWrite = 0xA0;
// Status byte of the target commands (low six bits).
constexpr std::uint8_t kStatusOk = 0x00;

// The transport's own record: the card it found (the line is the state record's port).
struct Pn532Record final : TransportRecord {
    bool target = false;  // a card was listed and is target 1
    std::array<std::uint8_t, 10> uid{};
    std::uint8_t uid_length = 0;
    std::array<std::uint8_t, 2> sens_res{};  // the card's ATQA, as listed
    std::uint8_t sel_res = 0;                // its SAK
    std::int32_t login_sector = -1;          // sector of the last successful authentication, or -1
    // While a gen1a back door is open: the chip's TxMode and RxMode to put back.
    bool raw = false;
    bool unlocked = false;  // the card answered both halves of the unlock
    std::uint8_t tx_mode = 0, rx_mode = 0;
};

inline Pn532Record& pn532_of(const driver_state& s) {
    return record_of<Pn532Record>(s.transport_record);
}

// One chip command: the frame, its ACK, its answer. 0 with the answer's bytes after TFI and the
// answer code in *reply; -2 or -3 for a write that failed, -4 when the chip did not acknowledge
// or answer in time, sent the error frame, or answered something else.
int command(const driver_state& s, std::uint8_t code, const Bytes& params, Bytes* reply,
            const Bytes& before = Bytes());
// Lists the card in the field as target 1: 0, sw::kNotFound, or a link code.
int list_target(driver_state& s);
// The card listed already, or listed now.
int ensure_target(driver_state& s);

}  // namespace pn532_host
}  // namespace skerrick
