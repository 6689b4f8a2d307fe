// The PN532 transport on the fake line and clock: the chip's set-up at opening, the frames of
// each command with their checksums, ACK and NACK, and what a card or a line that goes away
// gives. A small chip of the test's own answers the frames.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "fake_serial.h"
#include "pn532_transport.h"
#include "transport.h"
#include "uMCard.h"
#include "urfSimCom.h"

namespace {

using skerrick_test::Bytes;
using skerrick_test::bytes_of_hex;
using skerrick_test::FakeLink;
using skerrick_test::hex_of;

const Bytes kAck = {0x00, 0x00, 0xFF, 0x00, 0xFF, 0x00};
const Bytes kNack = {0x00, 0x00, 0xFF, 0xFF, 0x00, 0x00};

// An information frame from the chip around TFI D5 and `data`.
Bytes chip_frame(const Bytes& data) {
    Bytes f{0x00,
            0x00,
            0xFF,
            static_cast<std::uint8_t>(data.size() + 1),
            static_cast<std::uint8_t>(0x100 - (data.size() + 1)),
            0xD5};
    std::uint8_t sum = 0xD5;
    for (const std::uint8_t b : data) {
        f.push_back(b);
        sum = static_cast<std::uint8_t>(sum + b);
    }
    f.push_back(static_cast<std::uint8_t>(0x100 - sum));
    f.push_back(0x00);
    return f;
}

// The host's frame in a write: its command code and parameters (after TFI D4), or -1.
int command_of(const Bytes& write, Bytes* params) {
    // 00 FF LEN LCS D4 code parameters DCS: LEN counts D4, the code and the parameters.
    for (std::size_t i = 0; i + 5 < write.size(); ++i) {
        if (write[i] == 0x00 && write[i + 1] == 0xFF && write[i + 4] == 0xD4) {
            const std::size_t len = write[i + 2];
            params->assign(write.begin() + static_cast<std::ptrdiff_t>(i + 6),
                           write.begin() + static_cast<std::ptrdiff_t>(i + 4 + len));
            return write[i + 5];
        }
    }
    return -1;
}

// A chip with one card: answers each command with the ACK and its answer.
struct Chip {
    bool card = true;
    std::uint8_t exchange_status = 0x00;
    Bytes block = bytes_of_hex("00112233445566778899AABBCCDDEEFF");
    int garble_next = 0;  // answers sent with a wrong data checksum
    bool gen1a = false;   // the card answers the raw unlock (7-bit 40, then 43)
    Bytes noise;          // bytes before the next answer
    std::vector<std::string> commands;
    std::vector<std::string> params;  // each command's parameters, in hex
    Bytes last;

    Bytes answer(const Bytes& write) {
        if (write == kNack) {
            return last;
        }
        Bytes p;
        const int code = command_of(write, &p);
        if (code < 0) {
            return {};
        }
        char name[12];
        std::snprintf(name, sizeof name, "%02X", static_cast<unsigned>(code & 0xFF));
        commands.push_back(name);
        params.push_back(hex_of(p));
        Bytes data{static_cast<std::uint8_t>(code + 1)};
        if (code == 0x4A) {
            data.push_back(card ? 1 : 0);
            if (card) {
                const Bytes target = bytes_of_hex("01 00 04 08 04 5A 3C 9E 17");
                data.insert(data.end(), target.begin(), target.end());
            }
        } else if (code == 0x40) {
            data.push_back(card ? exchange_status : 0x01);
            if (card && exchange_status == 0 && p.size() == 3 && p[1] == 0x30) {
                data.insert(data.end(), block.begin(), block.end());
            }
        } else if (code == 0x06) {
            data.insert(data.end(), p.size() / 2, 0x80);  // TxMode and RxMode: CRC on
        } else if (code == 0x42) {
            raw(p, &data);
        } else if (code == 0x54 || code == 0x44) {
            data.push_back(card ? 0x00 : 0x01);
        }
        last = chip_frame(data);
        Bytes out = kAck;
        out.insert(out.end(), noise.begin(), noise.end());
        noise.clear();
        Bytes frame = last;
        if (garble_next > 0) {
            --garble_next;
            frame[frame.size() - 2] ^= 0x5A;
        }
        out.insert(out.end(), frame.begin(), frame.end());
        return out;
    }
    // A raw frame's answer: a gen1a card's ACK to its unlock and its writes, block 0 with its
    // CRC_A to a read; a genuine card stays silent (time-out status).
    void raw(const Bytes& p, Bytes* data) const {
        const bool ack = gen1a && (p == Bytes{0x40} || p == Bytes{0x43} ||
                                   (p.size() == 4 && p[0] == 0xA0) || p.size() == 18);
        if (ack) {
            *data = {data->at(0), 0x00, 0x0A};
        } else if (gen1a && p.size() == 4 && p[0] == 0x30) {
            *data = {data->at(0), 0x00};
            const Bytes b0 = bytes_of_hex("5A3C9E17EF0804006263646566676869 63C3");
            data->insert(data->end(), b0.begin(), b0.end());
        } else {
            data->push_back(0x01);
        }
    }
};

struct Pn532Link : FakeLink {
    Chip chip;
    Pn532Link() {
        line.responder = [this](const Bytes& write) { return chip.answer(write); };
    }
    std::string joined() const {
        std::string s;
        for (const auto& c : chip.commands) {
            s += (s.empty() ? "" : " ") + c;
        }
        return s;
    }
};

TEST(Pn532Open, WakesTheChipSetsItUpAndNamesThePort) {
    Pn532Link link;
    ASSERT_EQ(skerrick::open_port(link.state, 202), 0);
    EXPECT_EQ(link.state.transport, &skerrick::kPn532Transport);
    ASSERT_EQ(link.line.opened_names.size(), 1u);
    EXPECT_EQ(link.line.opened_names[0], "COM3");  // serial port index 202 - 200
    EXPECT_EQ(link.state.port_name, "pn532:COM3");
    EXPECT_EQ(link.line.applied_settings.at(0).BaudRate, 115200u);
    // SAM configuration, the field off and on (it wakes a card a session left halted), then
    // the activation tries.
    EXPECT_EQ(link.joined(), "14 32 32 32");
    EXPECT_EQ(link.chip.params,
              (std::vector<std::string>{"01 14 01", "01 00", "01 01", "05 FF 01 02"}));
    ASSERT_FALSE(link.line.writes.empty());
    EXPECT_EQ(hex_of(Bytes(link.line.writes[0].begin(), link.line.writes[0].begin() + 3)),
              "55 55 00");
    // The SAM frame, checksums included: normal mode, 1 s time-out, IRQ on.
    const Bytes& first = link.line.writes[0];
    EXPECT_EQ(hex_of(Bytes(first.end() - 12, first.end())), "00 00 FF 05 FB D4 14 01 14 01 02 00");
    skerrick::close_port(link.state);
    EXPECT_EQ(link.state.transport, nullptr);
    EXPECT_EQ(link.line.closes, 1);
}

TEST(Pn532Open, NoChipAnsweringLeavesNothingOpen) {
    Pn532Link link;
    link.line.responder = nullptr;
    const std::uint32_t start = link.line.now_ms;
    EXPECT_EQ(skerrick::open_port(link.state, 205), -1);
    EXPECT_EQ(link.state.transport, nullptr);
    EXPECT_EQ(link.line.closes, 1);
    EXPECT_GE(link.line.elapsed_since(start), 1000u);  // the ACK's time
    EXPECT_LT(link.line.elapsed_since(start), 1100u);
}

TEST(Pn532Exchange, GarbageBeforeTheStartCodeIsSkippedAndAGarbledAnswerAskedForAgain) {
    Pn532Link link;
    ASSERT_EQ(skerrick::open_port(link.state, 200), 0);
    link.chip.noise = bytes_of_hex("FF 00 13 00 00 FF 05 00");  // no frame: the length check fails
    link.chip.garble_next = 1;
    std::uint8_t answer[256];
    std::uint8_t length = 0;
    EXPECT_EQ(skerrick::request_card(link.state, 0, answer, &length), 0x9000);
    EXPECT_EQ(hex_of(Bytes(answer, answer + length)), "60 06 5A 3C 9E 17 90 00");
    EXPECT_EQ(link.line.writes.back(), kNack);
}

TEST(Pn532Exchange, BlocksCardsAndLinesAsTheOtherTransportsGiveThem) {
    struct Case {
        const char* what;
        std::function<void(Pn532Link&)> arrange;
        int result;
    };
    const Case cases[] = {
        {"a read", [](Pn532Link&) {}, 0},
        {"the card refuses", [](Pn532Link& l) { l.chip.exchange_status = 0x14; }, 0x6300},
        {"the card left", [](Pn532Link& l) { l.chip.card = false; }, 0x6A82},
        {"the line went away", [](Pn532Link& l) { l.line.waiting_fails = true; }, -4},
        {"the chip stopped answering", [](Pn532Link& l) { l.line.responder = nullptr; }, -4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Pn532Link link;
        skerrick::link_begin(link.state);
        ASSERT_EQ(skerrick::rf_link_com(link.state, 202), 0);
        ASSERT_EQ(skerrick::rf_card(link.state), 0);
        c.arrange(link);
        char buffer[40] = "";
        EXPECT_EQ(skerrick::read_block_text(link.state, 9, 16, buffer, 0), c.result);
        if (c.result == 0) {
            EXPECT_STREQ(buffer, "00112233445566778899AABBCCDDEEFF");
        }
    }
}

TEST(Pn532Gen1a, TheUnlockInRawFramesAndTheChipPutBackAfter) {
    for (const bool gen1a : {true, false}) {
        SCOPED_TRACE(gen1a ? "gen1a" : "genuine");
        Pn532Link link;
        link.chip.gen1a = gen1a;
        skerrick::link_begin(link.state);
        ASSERT_EQ(skerrick::rf_link_com(link.state, 202), 0);
        ASSERT_EQ(skerrick::rf_card(link.state), 0);
        const std::size_t before = link.chip.params.size();
        EXPECT_EQ(skerrick::gen1a_unlock(link.state), gen1a ? 0 : 0x6A82);
        std::vector<std::string> sent(link.chip.params.begin() + static_cast<long>(before),
                                      link.chip.params.end());
        // CRC off on both sides, the halt with its CRC_A, the 7-bit 40, then 43 whole.
        const std::vector<std::string> unlock = {"63 02 63 03", "63 02 00",    "63 03 00",
                                                 "63 3D 00",    "50 00 57 CD", "63 3D 07",
                                                 "40",          "63 3D 00",    "43"};
        EXPECT_EQ(
            std::vector<std::string>(sent.begin(),
                                     sent.begin() + std::min(sent.size(), unlock.size())),
            std::vector<std::string>(unlock.begin(), unlock.begin() + (gen1a ? unlock.size() : 7)));
        std::uint8_t block[16] = {};
        if (gen1a) {
            ASSERT_EQ(skerrick::gen1a_read(link.state, 0, block), 0);
            EXPECT_EQ(hex_of(Bytes(block, block + 16)),
                      "5A 3C 9E 17 EF 08 04 00 62 63 64 65 66 67 68 69");
            EXPECT_EQ(skerrick::gen1a_write(link.state, 0, block), 0);
            // The block and its CRC_A, after A0 00 and its CRC_A.
            const std::string& data_frame = link.chip.params.back();
            EXPECT_EQ(data_frame.substr(0, 47), "5A 3C 9E 17 EF 08 04 00 62 63 64 65 66 67 68 69");
            EXPECT_EQ(data_frame.size(), 18u * 3 - 1);
            EXPECT_EQ(link.chip.params[link.chip.params.size() - 3], "A0 00 5F B1");
        } else {
            // Not unlocked: no raw read or write goes out.
            EXPECT_EQ(skerrick::gen1a_read(link.state, 0, block), -1);
        }
        const std::size_t ending = link.chip.params.size();
        EXPECT_EQ(skerrick::gen1a_end(link.state), 0);
        sent.assign(link.chip.params.begin() + static_cast<long>(ending), link.chip.params.end());
        // The chip's own CRC settings back, the field cycled and the card listed again.
        EXPECT_EQ(sent, (std::vector<std::string>{"63 02 80", "63 03 80", "63 3D 00", "01 00",
                                                  "01 01", "01 00"}));
        EXPECT_EQ(skerrick::gen1a_read(link.state, 0, block), -1);
    }
}

}  // namespace
