// The driver's frame exchange and the card link above it, on the fake line and clock. The
// fuzzer's bytes are what the reader sends: pieces at chosen times (so silences of any length,
// bytes left over from an earlier command, answers too long or too short), and a few line
// failures.
//
// Property: no crash, no sanitizer report, every exchange ends, and what the driver hands out
// stays inside the transport's limits: a status word 0..65535 with an answer of 2 to 255 bytes
// that holds at least as many bytes as its length byte announces and ends in that status word;
// or a code -1 to -4 with an answer length of 0 and the caller's buffer untouched. The card
// number read back is at most 8 characters, and a block read writes no more than its length
// asks for.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>

#include "fake_serial.h"
#include "fuzz_input.h"
#include "uMCard.h"
#include "uPublicDll.h"
#include "urfSimCom.h"

namespace {

using skerrick_test::Bytes;

// The frames the card link sends, and two odd texts.
const char* const kFrames[] = {
    "8005400A000000",
    "800B40080300067D3A91C4E8B2",
    "80054002010100",
    "801540020201101122334455667788990011223344556677889900",
    "80054004800000",
    "8005ZZ0A00000",
    "",
};

void check_exchange(skerrick_test::FakeLink& link, const std::string& frame) {
    std::uint8_t answer[256];
    std::memset(answer, 0xEE, sizeof answer);
    std::uint8_t length = 0x77;
    const int result = skerrick::exchange_hex(link.state, frame, answer, &length);
    if (result < 0) {
        RF_FUZZ_CHECK(result >= -4);
        RF_FUZZ_CHECK(length == 0);
        for (const std::uint8_t b : answer) {
            RF_FUZZ_CHECK(b == 0xEE);
        }
        return;
    }
    RF_FUZZ_CHECK(result <= 0xFFFF);
    RF_FUZZ_CHECK(length >= 2);
    RF_FUZZ_CHECK(length >= answer[1] + 2u);
    RF_FUZZ_CHECK(result == answer[length - 2] * 256 + answer[length - 1]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    rf_fuzz::Input in(data, size);
    skerrick_test::FakeLink link;
    link.open();
    const std::uint8_t flags = in.byte();
    link.line.write_short_by = (flags & 0x01) ? 1 : 0;
    link.line.phantom_waiting = (flags >> 1) & 0x03;
    const int commands = 1 + ((flags >> 3) & 0x03);
    const bool card_search = (flags & 0x20) != 0;

    // Pieces: a delay after the one before (up to 65 s), then up to 300 bytes.
    std::uint32_t at = 0;
    while (!in.empty()) {
        at += in.u16();
        const std::size_t n = in.u16() % 301;
        link.line.arrive_at(at, in.bytes(n));
    }
    try {
        for (int i = 0; i < commands; ++i) {
            const std::size_t frames = sizeof kFrames / sizeof kFrames[0];
            check_exchange(link, kFrames[(flags + i) % frames]);
        }
        if (flags & 0x40) {
            // A block read hands out at most 2 x len hex digits, and never more than the block
            // and its status word (36; 16 characters as text), and the zero byte.
            char buffer[600];
            std::memset(buffer, 0x55, sizeof buffer);
            const int len = static_cast<int>(flags >> 7) * 200 + 16;
            const int as_text = (flags >> 2) & 1;
            const int limit = as_text ? 16 : std::min(2 * len, 36);
            if (skerrick::read_block_text(link.state, 9, len, buffer, as_text) == 0) {
                const char* end =
                    static_cast<const char*>(std::memchr(buffer, '\0', sizeof buffer));
                RF_FUZZ_CHECK(end != nullptr);
                RF_FUZZ_CHECK(end - buffer <= limit);
            }
            for (std::size_t i = static_cast<std::size_t>(limit) + 1; i < sizeof buffer; ++i) {
                RF_FUZZ_CHECK(buffer[i] == 0x55);
            }
        }
        if (card_search) {
            skerrick::rf_card(link.state);
            char number[64];
            std::memset(number, 0x55, sizeof number);
            skerrick::rf_rd_cardnum(link.state, number);
            RF_FUZZ_CHECK(std::memchr(number, '\0', 9) != nullptr);
        }
    } catch (const std::runtime_error&) {
        // The fake clock's guard: an exchange that never ends.
        RF_FUZZ_CHECK(!"an exchange polled for ever");
    }
    return 0;
}
