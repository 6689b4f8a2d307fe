// Raw ISO 14443-3 frames through the PN532's InCommunicateThru, for a gen1a magic card's back
// door: the chip's CRC handling and bit framing set as the frames need, and put back after.
#include <algorithm>

#include "card_application.h"
#include "iso14443a.h"
#include "pn532_host.h"
#include "pn532_transport.h"

namespace skerrick {

namespace {

using namespace application;
using namespace pn532_host;

constexpr std::uint8_t kReadRegister = 0x06;
constexpr std::uint8_t kWriteRegister = 0x08;
constexpr std::uint8_t kInCommunicateThru = 0x42;

// CIU registers: TxMode and RxMode (bit 7: the chip adds, or checks and strips, the CRC_A) and
// BitFraming (bits 0 to 2: the valid bits of the last byte sent).
constexpr std::uint16_t kTxMode = 0x6302;
constexpr std::uint16_t kRxMode = 0x6303;
constexpr std::uint16_t kBitFraming = 0x633D;
constexpr std::uint8_t kCrcOn = 0x80;
constexpr std::uint8_t kHalt = 0x50;
constexpr std::uint8_t kUnlock1 = 0x40, kUnlock2 = 0x43;
constexpr std::uint8_t kAck4 = 0x0A;  // the card's 4-bit ACK

int write_register(driver_state& s, std::uint16_t address, std::uint8_t value) {
    Bytes reply;
    return command(
        s, kWriteRegister,
        {static_cast<std::uint8_t>(address >> 8), static_cast<std::uint8_t>(address & 0xFF), value},
        &reply);
}

// A raw frame of `bits` bits in its last byte (8: whole bytes): the chip's status (>= 0) with
// what the card answered, or a link code.
int thru(driver_state& s, const Bytes& frame, int bits, Bytes* data) {
    if (const int r = write_register(s, kBitFraming, static_cast<std::uint8_t>(bits & 7)); r != 0) {
        return r;
    }
    Bytes reply;
    if (const int sent = command(s, kInCommunicateThru, frame, &reply); sent != 0) {
        return sent;
    }
    if (reply.empty()) {
        return kNoAnswer;
    }
    data->assign(reply.begin() + 1, reply.end());
    return reply[0] & 0x3F;
}

// A frame the card answers with its ACK: 0, sw::kNotFound for silence or a NAK, or a link code.
int acked(driver_state& s, Bytes frame, int bits, bool crc) {
    if (crc) {
        skerrick_tool::append_crc_a(frame);
    }
    Bytes data;
    const int status = thru(s, frame, bits, &data);
    if (status < 0) {
        return status;
    }
    return status == kStatusOk && data.size() == 1 && (data[0] & 0x0F) == kAck4 ? 0 : sw::kNotFound;
}

bool raw_ready(const driver_state& s) {
    return s.transport == &kPn532Transport && s.transport_record != nullptr && pn532_of(s).unlocked;
}

}  // namespace

int gen1a_unlock(driver_state& s) {
    if (s.transport != &kPn532Transport || s.transport_record == nullptr) {
        return -1;
    }
    Pn532Record& p = pn532_of(s);
    if (const int there = ensure_target(s); there != 0) {
        return there;
    }
    Bytes modes;
    if (const int r = command(s, kReadRegister, {0x63, 0x02, 0x63, 0x03}, &modes); r != 0) {
        return r;
    }
    if (modes.size() != 2) {
        return kNoAnswer;
    }
    p.tx_mode = modes[0];
    p.rx_mode = modes[1];
    p.raw = true;
    p.login_sector = -1;
    for (const auto& [address, value] :
         {std::pair<std::uint16_t, std::uint8_t>{kTxMode, p.tx_mode}, {kRxMode, p.rx_mode}}) {
        if (const int r = write_register(s, address, value & ~kCrcOn); r != 0) {
            return r;
        }
    }
    // A halted card answers no one; the halt itself is never answered.
    Bytes halt{kHalt, 0x00}, ignored;
    skerrick_tool::append_crc_a(halt);
    if (const int r = thru(s, halt, 8, &ignored); r < 0) {
        return r;
    }
    if (const int r = acked(s, {kUnlock1}, 7, false); r != 0) {
        return r;
    }
    const int r = acked(s, {kUnlock2}, 8, false);
    p.unlocked = r == 0;
    return r;
}

int gen1a_read(driver_state& s, int block, std::uint8_t* out) {
    if (!raw_ready(s) || block < 0 || block > 0xFF) {
        return -1;
    }
    Bytes frame{kMifareRead, static_cast<std::uint8_t>(block)}, data;
    skerrick_tool::append_crc_a(frame);
    const int status = thru(s, frame, 8, &data);
    if (status < 0) {
        return status;
    }
    if (status != kStatusOk || data.size() != kBlockLength + 2u) {
        return sw::kNotFound;
    }
    if (!skerrick_tool::crc_a_ok(data)) {
        return kNoAnswer;  // a garbled answer
    }
    std::copy(data.begin(), data.begin() + kBlockLength, out);
    return 0;
}

int gen1a_write(driver_state& s, int block, const std::uint8_t* data) {
    if (!raw_ready(s) || block < 0 || block > 0xFF) {
        return -1;
    }
    if (const int r = acked(s, {kMifareWrite, static_cast<std::uint8_t>(block)}, 8, true); r != 0) {
        return r;
    }
    return acked(s, Bytes(data, data + kBlockLength), 8, true);
}

int gen1a_end(driver_state& s) {
    if (s.transport != &kPn532Transport || s.transport_record == nullptr) {
        return -1;
    }
    Pn532Record& p = pn532_of(s);
    p.unlocked = false;
    if (p.raw) {
        p.raw = false;
        const int r = write_register(s, kTxMode, p.tx_mode);
        if (r != 0 || write_register(s, kRxMode, p.rx_mode) != 0 ||
            write_register(s, kBitFraming, 0x00) != 0) {
            return r != 0 ? r : kNoAnswer;
        }
    }
    // The field off and on again: the card, halted or unlocked, starts afresh and is listed.
    Bytes reply;
    if (const int r = command(s, kRfConfiguration, {kRfField, 0x00}, &reply); r != 0) {
        return r;
    }
    if (const int r = command(s, kRfConfiguration, {kRfField, 0x01}, &reply); r != 0) {
        return r;
    }
    return list_target(s);
}

}  // namespace skerrick
