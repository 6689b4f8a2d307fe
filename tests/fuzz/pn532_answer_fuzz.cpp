// The driver's PN532 transport on the fake line and clock: request frames of the card application
// (the card link's own and any bytes), answered by a chip whose ACKs, answer frames (any length,
// status and checksum), NACK and error frames, noise, pieces and their times, and line faults
// come from the input.
//
// Property: no crash, no sanitizer report, and
// - the driver writes only whole frames: the ACK-less NACK `00 00 FF FF 00 00`, or one host
//   information frame (TFI D4, length and data checksums right, postamble) of a chip command it
//   uses, the first of all after the wake-up run; it asks for one answer again at most twice;
// - every exchange gives a status word 1..65535 with an answer in the serial layout (60, a length
//   byte, that many bytes ending in the status word), or -2 / -3 / -4 with an answer length of 0;
// - a MIFARE write goes out only for a write frame, carrying exactly its 16 bytes, and an
//   authentication only for a login frame, with its key and key type, to the sector's first block;
// - an exchange ends within the chip's time-outs on the fake clock.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fake_serial.h"
#include "fuzz_input.h"
#include "pn532_transport.h"
#include "request_frames.h"
#include "uPublicDll.h"

namespace {

using skerrick_test::Bytes;
using skerrick_test::bytes_of_hex;

const Bytes kNack = {0x00, 0x00, 0xFF, 0xFF, 0x00, 0x00};
const Bytes kAck = {0x00, 0x00, 0xFF, 0x00, 0xFF, 0x00};
const Bytes kWake = {0x55, 0x55, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                     0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
const std::uint8_t kCommands[] = {0x14, 0x32, 0x40, 0x44, 0x4A, 0x54};

// A chip's information frame around TFI D5 and `data` (any length up to 254).
Bytes chip_frame(const Bytes& data, bool garble) {
    const std::uint8_t len = static_cast<std::uint8_t>(data.size() + 1);
    Bytes f{0x00, 0x00, 0xFF, len, static_cast<std::uint8_t>(0x100 - len), 0xD5};
    std::uint8_t sum = 0xD5;
    for (const std::uint8_t b : data) {
        f.push_back(b);
        sum = static_cast<std::uint8_t>(sum + b);
    }
    f.push_back(static_cast<std::uint8_t>(0x100 - sum + (garble ? 1 : 0)));
    f.push_back(0x00);
    return f;
}

// The host frame in `w` after `skip` bytes: its command code and parameters, or false.
bool host_frame(const Bytes& w, std::size_t skip, std::uint8_t* code, Bytes* params) {
    if (w.size() < skip + 9 || w[skip] != 0x00 || w[skip + 1] != 0x00 || w[skip + 2] != 0xFF) {
        return false;
    }
    const std::size_t len = w[skip + 3];
    if (static_cast<std::uint8_t>(len + w[skip + 4]) != 0 || len < 2 ||
        w.size() != skip + 5 + len + 2 || w[skip + 5] != 0xD4 || w.back() != 0x00) {
        return false;
    }
    std::uint8_t sum = 0;
    for (std::size_t i = 0; i <= len; ++i) {
        sum = static_cast<std::uint8_t>(sum + w[skip + 5 + i]);
    }
    *code = w[skip + 6];
    params->assign(w.begin() + static_cast<std::ptrdiff_t>(skip + 7),
                   w.begin() + static_cast<std::ptrdiff_t>(skip + 5 + len));
    return sum == 0;
}

// A likely answer to a chip command, for the input to keep or spoil.
Bytes typical_answer(std::uint8_t code, const Bytes& params, rf_fuzz::Input& in) {
    Bytes data{static_cast<std::uint8_t>(code + 1)};
    const std::uint8_t how = in.byte();
    if (how >= 0xE0) {
        const Bytes any = in.bytes(in.byte() % 40);
        data.insert(data.end(), any.begin(), any.end());
        return data;
    }
    if (code == 0x4A) {
        if (how % 8 == 7) {
            data.push_back(0);  // no card
        } else {
            const Bytes target = bytes_of_hex("01 01 00 04 08 04 5A 3C 9E 17");
            data.insert(data.end(), target.begin(), target.end());
            if (how % 8 == 6) {
                data[6] = static_cast<std::uint8_t>(in.byte() % 12);  // identifier length
            }
        }
    } else if (code == 0x40 || code == 0x54 || code == 0x44) {
        data.push_back(how % 4 == 3 ? in.byte() : 0x00);
        if (code == 0x40 && params.size() >= 2 && params[1] == 0x30) {
            const Bytes block = in.bytes(how % 5 == 4 ? in.byte() % 20 : 16);
            data.insert(data.end(), block.begin(), block.end());
        }
    }
    return data;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    rf_fuzz::Input in(data, size);
    skerrick_test::FakeLink link;

    // The chip: each host write gets what the input makes of its answer.
    std::size_t chip_bytes = 0;  // bytes the chip sent during the current exchange
    std::size_t writes_seen = 0;
    int nacks_in_a_row = 0;
    std::vector<std::pair<std::uint8_t, Bytes>> commands;  // the current exchange's
    link.line.responder = [&](const Bytes& w) -> Bytes {
        const bool first = writes_seen++ == 0;
        std::uint8_t code = 0;
        Bytes params;
        if (w == kNack) {
            RF_FUZZ_CHECK(!first && ++nacks_in_a_row <= 2);
        } else {
            nacks_in_a_row = 0;
            RF_FUZZ_CHECK(host_frame(w, first ? kWake.size() : 0, &code, &params));
            if (first) {
                RF_FUZZ_CHECK(std::equal(kWake.begin(), kWake.end(), w.begin()));
            }
            RF_FUZZ_CHECK(std::find(std::begin(kCommands), std::end(kCommands), code) !=
                          std::end(kCommands));
            commands.emplace_back(code, params);
        }
        const std::uint8_t mode = in.byte();
        if (mode >= 0xF8) {
            link.line.waiting_fails = (mode & 1) != 0;
            link.line.read_fails = (mode & 2) != 0;
        }
        Bytes out;
        if (mode < 0x50) {
            out = kAck;
            const Bytes noise = in.bytes(mode % 4 == 3 ? in.byte() % 8 : 0);
            out.insert(out.end(), noise.begin(), noise.end());
            const Bytes frame = chip_frame(typical_answer(code, params, in), mode % 7 == 6);
            out.insert(out.end(), frame.begin(), frame.end());
        } else if (mode < 0x60) {
            out = kAck;
            const Bytes err{0x00, 0x00, 0xFF, 0x01, 0xFF, 0x7F, 0x81, 0x00};
            out.insert(out.end(), err.begin(), err.end());
        } else {
            out = in.bytes(in.byte() % 64);
        }
        chip_bytes += out.size();
        // In pieces at chosen times (up to 2.5 s apart), or all at once.
        if ((mode & 0x08) != 0 && out.size() > 1) {
            std::uint32_t at = link.line.now_ms;
            std::size_t from = 0;
            while (from < out.size()) {
                const std::size_t n = std::min<std::size_t>(out.size() - from, 1 + in.byte() % 12);
                at += in.u16() % 2500;
                link.line.arrive_at(at, Bytes(out.begin() + static_cast<std::ptrdiff_t>(from),
                                              out.begin() + static_cast<std::ptrdiff_t>(from + n)));
                from += n;
            }
            return {};
        }
        return out;
    };

    const int opened = skerrick::open_port(link.state, skerrick::kPn532FirstPort + 2);
    if (opened != 0) {
        RF_FUZZ_CHECK(opened == -1 && link.state.transport == nullptr && !link.line.is_open());
        return 0;
    }

    for (int step = 0; step < 24 && !in.empty(); ++step) {
        const std::uint8_t pick = in.byte();
        const rf_fuzz::Request request = rf_fuzz::next_request(in, pick);
        const Bytes& frame = request.frame;
        if ((pick & 0x80) != 0 && pick % 16 == 0) {
            link.line.waiting_fails = false;
            link.line.read_fails = false;
        }
        const bool write = request.write;
        const bool login = request.login;

        commands.clear();
        chip_bytes = 0;
        link.line.sleeps.clear();
        const std::uint32_t start = link.line.now_ms;
        std::uint8_t answer[256];
        std::uint8_t length = 0;
        const int result = rf_fuzz::checked_exchange(link.state, request, answer, &length);
        RF_FUZZ_CHECK(result > 0 || result == skerrick::kWriteFailed ||
                      result == skerrick::kBadLength || result == skerrick::kNoAnswer);

        for (const auto& [code, params] : commands) {
            if (code != 0x40 || params.size() < 2) {
                continue;
            }
            const std::uint8_t mifare = params[1];
            RF_FUZZ_CHECK(mifare == 0x30 || mifare == 0xA0 || mifare == 0x60 || mifare == 0x61);
            if (mifare == 0xA0) {
                RF_FUZZ_CHECK(write && params.size() == 3 + 16 &&
                              std::equal(params.begin() + 3, params.end(), frame.begin() + 7));
            }
            if (mifare == 0x60 || mifare == 0x61) {
                RF_FUZZ_CHECK(login && mifare == (frame[5] == 0 ? 0x60 : 0x61));
                RF_FUZZ_CHECK(params.size() >= 3 + 6 && params[2] == frame[4] * 4);
                RF_FUZZ_CHECK(
                    std::equal(params.begin() + 3, params.begin() + 9, frame.begin() + 7));
            }
        }

        // At most four chip commands, each its ACK's second and a 2 s answer time for each
        // frame the chip sent (an ACK or a garbled answer waits once more).
        const std::uint32_t elapsed = link.line.now_ms - start;
        RF_FUZZ_CHECK(commands.size() <= 4);
        RF_FUZZ_CHECK(elapsed <= 4 * 1001 + (12 + chip_bytes / 4) * 2001u + 2500u);
    }
    skerrick::close_port(link.state);
    RF_FUZZ_CHECK(!link.line.is_open());
    return 0;
}
