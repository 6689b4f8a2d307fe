// The card application's frames as a transport that is not the serial reader must serve them:
// the request (80 L class instruction P1 P2 P3 data) taken apart, and the answer (60 L data SW1
// SW2) put together, with the status words the card application answers. Shared by the PC/SC and
// the PN532 transports, which carry the same commands to other readers.
#pragma once

#include <cstdint>
#include <cstring>

namespace skerrick {
namespace application {

constexpr int kOk = 0x9000;
constexpr int kAuthFailed = 0x6300;
constexpr int kWrongLength = 0x6700;
constexpr int kSecurity = 0x6982;  // no login for the block
constexpr int kNoCard = 0x6A82;    // no card in the field
constexpr int kWrongP1P2 = 0x6A86;
constexpr int kUnknownIns = 0x6D00;
constexpr int kUnknownClass = 0x6E00;

constexpr std::uint8_t kRequestStart = 0x80;
constexpr std::uint8_t kAnswerStart = 0x60;
constexpr std::uint32_t kHeader = 5;  // class, instruction, P1, P2, P3 after start and length
constexpr int kBlocksPerSector = 4;
constexpr std::uint32_t kKeyLength = 6;
constexpr std::uint32_t kBlockLength = 16;
// The answer's length travels in one byte: a longer one is refused with this (the serial
// link's -3).
constexpr int kAnswerTooLong = -3;

struct Command {
    std::uint8_t cla, ins, p1, p2, p3;
    const std::uint8_t* data;
    std::uint32_t data_length;
};

// The answer frame for a status word alone, or for data and a status word.
inline int answer_with(const std::uint8_t* data, std::uint32_t data_length, int sw,
                       std::uint8_t* answer, std::uint8_t* answer_length) {
    const std::uint32_t total = 2 + data_length + 2;
    if (total >= 256) {
        return kAnswerTooLong;
    }
    answer[0] = kAnswerStart;
    answer[1] = static_cast<std::uint8_t>(data_length + 2);
    if (data_length > 0) {
        std::memcpy(answer + 2, data, data_length);
    }
    answer[2 + data_length] = static_cast<std::uint8_t>(sw >> 8);
    answer[3 + data_length] = static_cast<std::uint8_t>(sw & 0xFF);
    *answer_length = static_cast<std::uint8_t>(total);
    return sw;
}

inline int status_only(int sw, std::uint8_t* answer, std::uint8_t* answer_length) {
    return answer_with(nullptr, 0, sw, answer, answer_length);
}

// Takes a request frame apart: 0, or the status word that refuses it (no start byte, a length
// that is not the frame's).
inline int parse_request(const std::uint8_t* frame, std::uint32_t count, Command* c) {
    if (count < 2 || frame[0] != kRequestStart) {
        return kUnknownClass;
    }
    if (frame[1] != count - 2 || count < 2 + kHeader) {
        return kWrongLength;
    }
    *c = Command{frame[2],           frame[3], frame[4], frame[5], frame[6], frame + 2 + kHeader,
                 count - 2 - kHeader};
    return 0;
}

// The shape checks of the commands. Each gives 0 or the status word that refuses the command.
inline int check_login(const Command& c) {
    if (c.data_length != kKeyLength || c.p3 != kKeyLength) {
        return kWrongLength;
    }
    if (c.p2 > 1 || c.p1 * kBlocksPerSector > 0xFF) {
        return kWrongP1P2;
    }
    return 0;
}

inline bool is_write(const Command& c) {
    return c.p1 == 0x02;
}

inline int check_read_write(const Command& c) {
    const bool write = is_write(c);
    if (write ? (c.data_length != kBlockLength || c.p3 != kBlockLength)
              : (c.data_length != 0 || (c.p3 != 0 && c.p3 != kBlockLength))) {
        return kWrongLength;
    }
    if (c.p1 != 0x01 && !write) {
        return kWrongP1P2;
    }
    return 0;
}

inline int check_close(const Command& c) {
    if (c.data_length != 0 || c.p3 != 0) {
        return kWrongLength;
    }
    if ((c.p1 != 0x00 && c.p1 != 0x80) || c.p2 != 0) {
        return kWrongP1P2;
    }
    return 0;
}

inline int check_no_data(const Command& c) {
    return c.data_length != 0 || c.p3 != 0 ? kWrongLength : 0;
}

// Block index 0 to 3 of the sector logged in to, or an absolute block from 4 on (as the card
// application takes them); -1 when an index has no login to belong to.
inline int absolute_block(int login_sector, std::uint8_t p2) {
    if (p2 >= kBlocksPerSector) {
        return p2;
    }
    return login_sector < 0 ? -1 : login_sector * kBlocksPerSector + p2;
}

}  // namespace application
}  // namespace skerrick
