// Inside the simulator's PN532: the chip's command codes and the answer builders that its files
// (pn532_chip.cpp, pn532_mifare.cpp, pn532.cpp) share.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

#include "pn532.h"

namespace rfsim {
namespace pn532 {

// Commands.
constexpr std::uint8_t kDiagnose = 0x00;
constexpr std::uint8_t kGetFirmwareVersion = 0x02;
constexpr std::uint8_t kGetGeneralStatus = 0x04;
constexpr std::uint8_t kReadRegister = 0x06;
constexpr std::uint8_t kWriteRegister = 0x08;
constexpr std::uint8_t kSetParameters = 0x12;
constexpr std::uint8_t kSamConfiguration = 0x14;
constexpr std::uint8_t kPowerDown = 0x16;
constexpr std::uint8_t kRfConfiguration = 0x32;
constexpr std::uint8_t kInDataExchange = 0x40;
constexpr std::uint8_t kInCommunicateThru = 0x42;
constexpr std::uint8_t kInDeselect = 0x44;
constexpr std::uint8_t kInListPassiveTarget = 0x4A;
constexpr std::uint8_t kInRelease = 0x52;
constexpr std::uint8_t kInSelect = 0x54;
constexpr std::uint8_t kInAutoPoll = 0x60;

// InAutoPoll's target types a MIFARE Classic card answers.
constexpr std::uint8_t kPollGeneric106A = 0x00;
constexpr std::uint8_t kPollMifare = 0x10;

// CIU registers of the raw frames: TxMode and RxMode (bit 7: the CRC), ManualRCV (bit 4: parity
// off), Control (bits 0-2: the last received byte's valid bits), BitFraming (bits 0-2: the last
// sent byte's).
constexpr std::uint16_t kRegTxMode = 0x6302;
constexpr std::uint16_t kRegRxMode = 0x6303;
constexpr std::uint16_t kRegManualRcv = 0x630D;
constexpr std::uint16_t kRegControl = 0x633C;
constexpr std::uint16_t kRegBitFraming = 0x633D;

// MIFARE Classic commands carried by InDataExchange.
constexpr std::uint8_t kAuthA = 0x60;
constexpr std::uint8_t kAuthB = 0x61;
constexpr std::uint8_t kRead = 0x30;
constexpr std::uint8_t kWrite = 0xA0;
constexpr std::uint8_t kDecrement = 0xC0;
constexpr std::uint8_t kIncrement = 0xC1;
constexpr std::uint8_t kRestore = 0xC2;
constexpr std::uint8_t kTransfer = 0xB0;

// A card's NAK (an operation its access conditions refuse, or no login) comes to the chip as a
// 4-bit frame, which it reports as a framing error during a MIFARE operation.
constexpr std::uint8_t kNakStatus = 0x05;

std::string hex(std::uint8_t b);
// The answer to `command`: TFI D5, command + 1, then `rest`.
Chip::Reply answer(std::uint8_t command, std::initializer_list<std::uint8_t> rest = {});
// The error frame, with the note saying why.
Chip::Reply error_reply(const std::string& why);

}  // namespace pn532
}  // namespace rfsim
