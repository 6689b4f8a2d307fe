// The card application's frames as a transport that is not the serial reader must serve them:
// the request (80 L class instruction P1 P2 P3 data) taken apart, the shape of each command
// checked, and the answer (60 L data SW1 SW2) put together. Shared by the PC/SC and the PN532
// transports, which carry the same commands to other readers.
#pragma once

#include <cstdint>
#include <cstring>

#include "application_protocol.h"

namespace skerrick {
namespace application {

// The frame constants, absolute_block and the status words (sw::) of the card library's header.
using namespace skerrick_tool::application;

// The answer's length travels in one byte: a longer one is refused with this (the serial
// link's -3).
constexpr int kAnswerTooLong = -3;

struct Command {
    std::uint8_t cla, ins, p1, p2, p3;
    const std::uint8_t* data;
    std::uint32_t data_length;
};

// The answer frame for a status word alone, or for data and a status word.
inline int answer_with(const std::uint8_t* data, std::uint32_t data_length, int status,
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
    answer[2 + data_length] = static_cast<std::uint8_t>(status >> 8);
    answer[3 + data_length] = static_cast<std::uint8_t>(status & 0xFF);
    *answer_length = static_cast<std::uint8_t>(total);
    return status;
}

inline int status_only(int status, std::uint8_t* answer, std::uint8_t* answer_length) {
    return answer_with(nullptr, 0, status, answer, answer_length);
}

// Takes a request frame apart: 0, or the status word that refuses it (no start byte, a length
// that is not the frame's).
inline int parse_request(const std::uint8_t* frame, std::uint32_t count, Command* c) {
    if (count < 2 || frame[0] != kRequestStart) {
        return sw::kUnknownClass;
    }
    if (frame[1] != count - 2 || count < 2 + kHeaderLength) {
        return sw::kWrongLength;
    }
    *c = Command{frame[2],
                 frame[3],
                 frame[4],
                 frame[5],
                 frame[6],
                 frame + 2 + kHeaderLength,
                 static_cast<std::uint32_t>(count - 2 - kHeaderLength)};
    return 0;
}

// The shape checks of the commands. Each gives 0 or the status word that refuses the command.
inline int check_login(const Command& c) {
    if (c.data_length != kKeyLength || c.p3 != kKeyLength) {
        return sw::kWrongLength;
    }
    if (c.p2 > kLoginKeyB || c.p1 * kBlocksPerSector > 0xFF) {
        return sw::kWrongP1P2;
    }
    return 0;
}

inline bool is_write(const Command& c) {
    return c.p1 == kWrite;
}

inline int check_read_write(const Command& c) {
    const bool write = is_write(c);
    if (write ? (c.data_length != kBlockLength || c.p3 != kBlockLength)
              : (c.data_length != 0 || (c.p3 != 0 && c.p3 != kBlockLength))) {
        return sw::kWrongLength;
    }
    if (c.p1 != kRead && !write) {
        return sw::kWrongP1P2;
    }
    return 0;
}

inline int check_close(const Command& c) {
    if (c.data_length != 0 || c.p3 != 0) {
        return sw::kWrongLength;
    }
    if ((c.p1 != kCloseHalt && c.p1 != kCloseSession) || c.p2 != 0) {
        return sw::kWrongP1P2;
    }
    return 0;
}

inline int check_no_data(const Command& c) {
    return c.data_length != 0 || c.p3 != 0 ? sw::kWrongLength : 0;
}

}  // namespace application
}  // namespace skerrick
