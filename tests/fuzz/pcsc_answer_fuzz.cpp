// The driver's PC/SC transport on a fake PC/SC table: request frames of the card application
// (the card link's own and any bytes), answered by a reader whose results, response bytes and
// connects come from the input.
//
// Property: no crash, no sanitizer report, and
// - every exchange gives a status word 1..65535 with an answer frame in the serial layout (60, a
//   length byte, that many bytes ending in the status word; any data is the reader's response
//   data), or -3 / -4 with an answer length of 0;
// - the reader is sent only storage-card commands; a block read or write goes to the block the
//   frame names (an index 0 to 3 only within the sector of the last login the reader accepted on
//   this connection, else nothing is sent), and a write is sent only for a write frame, carrying
//   exactly its 16 bytes.
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "fake_pcsc.h"
#include "fuzz_input.h"
#include "request_frames.h"
#include "uPublicDll.h"

namespace {

using skerrick_test::Bytes;
namespace scard = skerrick::scard;
constexpr std::size_t kResponseCapacity = 258;  // the driver's buffer: 256 bytes and the status

const std::uint32_t kCodes[] = {
    scard::kRemovedCard,    scard::kResetCard,     scard::kNoSmartcard,
    scard::kTimeout,        scard::kNoService,     scard::kInvalidHandle,
    scard::kServiceStopped, scard::kProtoMismatch, 0x80100008};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    rf_fuzz::Input in(data, size);
    skerrick_test::FakePcscLink link;
    RF_FUZZ_CHECK(skerrick::open_port(link.state, skerrick::kPcscFirstPort) == 0);
    link.pcsc.calls.clear();

    // The reader: before each response a byte chooses success (with up to 300 bytes, often a
    // status word after them) or a failure code.
    // The response the driver got for each transmit of the current exchange (none: failed).
    std::vector<std::optional<Bytes>> responses;
    link.pcsc.respond = [&](const Bytes&, Bytes* out) -> std::uint32_t {
        const std::uint8_t how = in.byte();
        if (how >= 0xF0) {
            responses.emplace_back();
            return kCodes[how % (sizeof kCodes / sizeof *kCodes)];
        }
        *out = in.bytes(how < 0x80 ? how % 20 : in.u16() % 301);
        if (how & 0x40) {
            out->push_back(0x90);
            out->push_back(0x00);
        }
        if (out->size() > kResponseCapacity) {
            out->resize(kResponseCapacity);  // the fake never writes past the driver's buffer
        }
        responses.push_back(*out);
        return scard::kSuccess;
    };

    int login_sector = -1;  // the model: sector of the last accepted login on this connection
    for (int step = 0; step < 24 && !in.empty(); ++step) {
        const std::uint8_t pick = in.byte();
        if ((pick & 0x80) != 0 && pick % 8 == 0) {
            link.pcsc.connect_results.push_back(kCodes[pick % 9]);
        }
        const rf_fuzz::Request request = rf_fuzz::next_request(in, pick);
        const Bytes& frame = request.frame;

        const std::size_t apdus_before = link.pcsc.apdus.size();
        const std::size_t calls_before = link.pcsc.calls.size();
        responses.clear();
        // What the frame asks for, read as the card application reads it.
        const bool block_command = request.block_command;
        const bool write = request.write;
        const int p2 = request.framed ? frame[5] : 0;
        const int expected_block = p2 >= 4 ? p2 : login_sector < 0 ? -1 : login_sector * 4 + p2;
        const bool login = request.login;

        std::uint8_t answer[256];
        std::uint8_t length = 0;
        const int result = rf_fuzz::checked_exchange(link.state, request, answer, &length);

        // The answer.
        if (result < 0) {
            RF_FUZZ_CHECK(result == skerrick::kPcscAnswerTooLong ||
                          result == skerrick::kPcscNoAnswer);
        } else {
            if (length > 4) {
                RF_FUZZ_CHECK(!responses.empty() && responses.back());
                const Bytes& last = *responses.back();
                RF_FUZZ_CHECK(last.size() == length - 2u);
                RF_FUZZ_CHECK(std::memcmp(last.data(), answer + 2, last.size()) == 0);
            }
        }

        // What the reader was sent, with the model of the login following the reader's answers.
        if (login) {
            login_sector = -1;
        }
        std::size_t response = 0;
        std::size_t next_call = calls_before;
        for (std::size_t a = apdus_before; a < link.pcsc.apdus.size(); ++a) {
            const Bytes& apdu = link.pcsc.apdus[a];
            // Connects and failures before this command end the login.
            for (; next_call < link.pcsc.calls.size() && link.pcsc.calls[next_call] != "transmit";
                 ++next_call) {
                if (link.pcsc.calls[next_call].rfind("connect", 0) == 0) {
                    login_sector = -1;
                }
            }
            ++next_call;
            RF_FUZZ_CHECK(apdu.size() >= 5 && apdu[0] == 0xFF);
            const std::uint8_t ins = apdu[1];
            RF_FUZZ_CHECK(ins == 0xCA || ins == 0x82 || ins == 0x86 || ins == 0xB0 || ins == 0xD6);
            if (ins == 0xB0 || ins == 0xD6) {
                RF_FUZZ_CHECK(block_command && (ins == 0xD6) == write);
                RF_FUZZ_CHECK(expected_block >= 0 && apdu[3] == expected_block);
                if (write) {
                    RF_FUZZ_CHECK(apdu.size() == 5 + 16 &&
                                  std::equal(apdu.begin() + 5, apdu.end(), frame.begin() + 7));
                }
            }
            RF_FUZZ_CHECK(response < responses.size());
            const std::optional<Bytes>& r = responses[response++];
            if (!r || r->size() < 2) {
                login_sector = -1;  // the reader failed or the card left
            } else if (ins == 0x86 && (*r)[r->size() - 2] == 0x90 && (*r)[r->size() - 1] == 0x00) {
                login_sector = frame[4];
            }
        }
        for (; next_call < link.pcsc.calls.size(); ++next_call) {
            const std::string& call = link.pcsc.calls[next_call];
            if (call.rfind("connect", 0) == 0 || call.rfind("disconnect", 0) == 0) {
                login_sector = -1;
            }
        }
        if (block_command && expected_block < 0) {
            RF_FUZZ_CHECK(link.pcsc.apdus.size() == apdus_before);
        }
    }
    skerrick::close_port(link.state);
    RF_FUZZ_CHECK(link.pcsc.loaded == 0);
    return 0;
}
