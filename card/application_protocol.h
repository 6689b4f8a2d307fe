// The card application's frames as the reader carries them, and the names of its status words
// (what they mean to a host is the driver's one table, skerrick_errors.h). Header only (target
// rf_card_protocol): the driver, which links nothing but system libraries, builds its frames from
// it; the simulator answers them; the command and the tests name the status words with it.
//
//   request  80 L class instruction P1 P2 P3 data      (L counts the bytes after it)
//   answer   60 L data SW1 SW2
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace skerrick_tool {
namespace application {

constexpr std::uint8_t kRequestStart = 0x80;
constexpr std::uint8_t kAnswerStart = 0x60;
// Class, instruction, P1, P2, P3: the command bytes before the data.
constexpr std::size_t kHeaderLength = 5;

// Select: class A0, instruction A4, P1 04 (by name), P2 00, the name's 16 bytes as data.
constexpr std::uint8_t kClassSelect = 0xA0;
constexpr std::uint8_t kInsSelect = 0xA4;
constexpr std::uint8_t kSelectByName = 0x04;
constexpr std::size_t kNameLength = 16;
// The application's name; the select command carries it padded with zero bytes to 16.
constexpr const char* kApplicationName = "Accounter App";

// The select command's data: the name and the zero bytes after it.
constexpr std::array<std::uint8_t, kNameLength> application_name_field() {
    std::array<std::uint8_t, kNameLength> field{};
    for (std::size_t i = 0; i < kNameLength && kApplicationName[i] != 0; ++i) {
        field[i] = static_cast<std::uint8_t>(kApplicationName[i]);
    }
    return field;
}

// The reader's commands: class 40.
constexpr std::uint8_t kClassReader = 0x40;
constexpr std::uint8_t kInsRequest = 0x0A;    // the card's serial number; P1 P2 00 00
constexpr std::uint8_t kInsLogin = 0x08;      // P1 sector, P2 key (below), the 6 key bytes
constexpr std::uint8_t kInsReadWrite = 0x02;  // P1 read or write, P2 block
constexpr std::uint8_t kInsClose = 0x04;      // P1 halt or session, P2 00

constexpr std::uint8_t kLoginKeyA = 0x00;
constexpr std::uint8_t kLoginKeyB = 0x01;
constexpr std::uint8_t kRead = 0x01;
constexpr std::uint8_t kWrite = 0x02;
constexpr std::uint8_t kCloseHalt = 0x00;     // the card halts until a request wakes it
constexpr std::uint8_t kCloseSession = 0x80;  // the application is no longer selected

constexpr std::size_t kKeyLength = 6;
constexpr std::size_t kBlockLength = 16;
// The protocol's own numbering, not the card's layout: a login names a sector of four block
// indices, so block = 4 * sector + index (on a 4K card this reaches sectors 0 to 31 only).
constexpr int kBlocksPerSector = 4;

// Block index 0 to 3 of the sector logged in to, or an absolute block from 4 on (as the card
// application takes P2 of a read or write); -1 when an index has no login to belong to.
constexpr int absolute_block(int login_sector, std::uint8_t p2) {
    if (p2 >= kBlocksPerSector) {
        return p2;
    }
    return login_sector < 0 ? -1 : login_sector * kBlocksPerSector + p2;
}

// The status words the card application answers (after ISO/IEC 7816-4).
namespace sw {
constexpr std::uint16_t kOk = 0x9000;
constexpr std::uint16_t kAuthFailed = 0x6300;
constexpr std::uint16_t kWrongLength = 0x6700;
constexpr std::uint16_t kSecurity = 0x6982;
constexpr std::uint16_t kSectorBlocked = 0x6983;
constexpr std::uint16_t kNotSelected = 0x6985;
constexpr std::uint16_t kNotFound = 0x6A82;
constexpr std::uint16_t kWrongP1P2 = 0x6A86;
constexpr std::uint16_t kUnknownIns = 0x6D00;
constexpr std::uint16_t kUnknownClass = 0x6E00;
}  // namespace sw

}  // namespace application
}  // namespace skerrick_tool
