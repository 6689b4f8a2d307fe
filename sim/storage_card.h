// The reader's cards as a contactless storage card behind a PC/SC reader: the storage-card
// commands of PC/SC for MIFARE Classic 1K (class FF) answered over the same card model.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "reader.h"

namespace rfsim {

using StorageCardAtr = std::array<std::uint8_t, 20>;
// The ATR a PC/SC reader builds for a contactless MIFARE Classic card: the storage-card
// registered application (RID A0 00 00 03 06), standard 03 (ISO/IEC 14443 A part 3), the card
// name of its size (Mini 00 26, 1K 00 01, 2K (MIFARE Plus 2K in security level 1) 00 36, 4K
// 00 02), and the check byte.
StorageCardAtr storage_card_atr(const CardLayout& layout);
// A 1K card's.
extern const StorageCardAtr kStorageCardAtr;

// Status words these commands answer besides the card application's (sw::). A value may mean
// something else here than there: 6983 is a key the reader cannot store, not a blocked sector.
namespace storage_sw {
constexpr std::uint16_t kEndOfData = 0x6282;
constexpr std::uint16_t kReaderKeyUnsupported = 0x6983;
constexpr std::uint16_t kKeyNotUsable = 0x6984;
constexpr std::uint16_t kKeyTypeUnknown = 0x6986;
constexpr std::uint16_t kNonVolatileUnavailable = 0x6987;
constexpr std::uint16_t kKeyNumberInvalid = 0x6988;
constexpr std::uint16_t kKeyLengthWrong = 0x6989;
constexpr std::uint16_t kNotSupported = 0x6A81;
constexpr std::uint16_t kWrongParameters = 0x6B00;
constexpr std::uint16_t kWrongLe = 0x6C00;  // low byte: the length that would fit
}  // namespace storage_sw

constexpr int kKeySlots = 2;

class StorageCard {
  public:
    explicit StorageCard(Reader& reader) : reader_(reader) {}

    // One command APDU in; answer data and status word out (silent when the power was cut).
    Answer handle(const std::uint8_t* apdu, std::size_t length);
    // Power off or reset of the card in the field: its login ends. The reader's key slots stay.
    void power_cycle();
    // The ATR of the card in the field (a 1K card's when the field is empty).
    StorageCardAtr atr();

  private:
    Answer get_data(const std::uint8_t* c, std::size_t n);
    Answer load_keys(const std::uint8_t* c, std::size_t n);
    Answer authenticate(const std::uint8_t* c, std::size_t n);
    Answer read_binary(const std::uint8_t* c, std::size_t n);
    Answer update_binary(const std::uint8_t* c, std::size_t n);
    Card* card_in_field();

    Reader& reader_;
    std::array<std::optional<Key>, kKeySlots> slots_{};
};

}  // namespace rfsim
