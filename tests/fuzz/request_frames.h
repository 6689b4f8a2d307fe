// Request frames of the card application for the transport targets: the card link's own (select,
// card request, logins with either key, reads, writes, closes) or any bytes, framed or not, as
// the next input byte chooses, with what the frame asks for read as the card application reads it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include "card_image.h"
#include "fuzz_input.h"
#include "uPublicDll.h"

namespace rf_fuzz {

struct Request {
    std::vector<std::uint8_t> frame;
    bool framed = false;         // start byte 80 and a length that is the frame's
    bool block_command = false;  // read or write of an index or block
    bool write = false;          // a block write with its 16 bytes
    bool login = false;          // a login the card application takes, with its 6-byte key
};

// `pick` is the byte the caller took: its low seven bits choose the frame.
inline Request next_request(Input& in, std::uint8_t pick) {
    static const char* const kFrames[] = {
        "8015A0A40400104163636F756E74657220417070000000",
        "8005400A000000",
        "800B40080300067D3A91C4E8B2",
        "800B40080001067D3A91C4E8B2",
        "80054002010100",
        "80054002010310",
        "80054002010910",
        "8015400202011000112233445566778899AABBCCDDEEFF",
        "80154002020A10F0E1D2C3B4A5968778695A4B3C2D1E0F",
        "80054004800000",
        "80054004000000",
        "800B40080201067D3A91C4E8B2",
    };
    Request r;
    const std::size_t frames = sizeof kFrames / sizeof *kFrames;
    if ((pick & 0x7F) < frames) {
        skerrick_tool::parse_hex(kFrames[pick & 0x7F], &r.frame);
    } else if ((pick & 0x7F) < 0x60) {
        r.frame = in.bytes(in.byte() % 40);
    } else {
        r.frame = in.bytes(in.byte() % 40);
        r.frame.insert(r.frame.begin(), {0x80, static_cast<std::uint8_t>(r.frame.size())});
    }
    const std::vector<std::uint8_t>& f = r.frame;
    r.framed = f.size() >= 7 && f[0] == 0x80 && f[1] == f.size() - 2;
    r.block_command = r.framed && f[2] == 0x40 && f[3] == 0x02;
    r.write = r.block_command && f[4] == 0x02 && f[6] == 16 && f.size() == 7 + 16;
    r.login = r.framed && f[2] == 0x40 && f[3] == 0x08 && f[6] == 6 && f.size() == 7 + 6 &&
              f[5] <= 1 && f[4] * 4 <= 0xFF;
    return r;
}

// The request through the driver's exchange: a status word 1..65535 with its answer in the serial
// layout (60, a length byte, that many bytes ending in the status word), or a negative code
// with an answer length of 0 (which codes a transport may give is the caller's to check).
inline int checked_exchange(skerrick::driver_state& state, const Request& request,
                            std::uint8_t (&answer)[256], std::uint8_t* length) {
    std::fill(std::begin(answer), std::end(answer), 0xEE);
    *length = 0x77;
    const int result =
        skerrick::exchange(state, request.frame.data(),
                           static_cast<std::uint32_t>(request.frame.size()), answer, length);
    if (result < 0) {
        RF_FUZZ_CHECK(*length == 0);
    } else {
        RF_FUZZ_CHECK(result >= 1 && result <= 0xFFFF);
        RF_FUZZ_CHECK(*length >= 4 && answer[0] == 0x60 && answer[1] + 2u == *length);
        RF_FUZZ_CHECK(answer[*length - 2] * 256 + answer[*length - 1] == result);
    }
    return result;
}

}  // namespace rf_fuzz
