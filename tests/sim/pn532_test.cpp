// The simulator as a PN532: its frames, its commands and the MIFARE Classic operations it carries,
// on the fake clock through a session as rfsim serves it.
#include "pn532.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "control.h"
#include "session.h"
#include "sim_test_util.h"

namespace rfsim {
namespace {

using rfsim_test::bytes;
using rfsim_test::hex;
using rfsim_test::kTestKey;
using rfsim_test::kTestUid;

using Event = pn532::Framer::Event;

constexpr const char* kKeyA2 = "A0A1A2A3A4A5";  // sector 2's key A ...
constexpr const char* kKeyB2 = "B0B1B2B3B4B5";  // ... and key B, so the two cannot be confused

// The default card, with sector 2 made of value blocks: block 8 110 (increment with key B,
// decrement with either), block 9 001 (decrement, transfer and restore with either, no write),
// block 10 000 holding no value block, the trailer 011; and block 4 100 (key B writes).
Card test_card() {
    Card card = rfsim_test::default_card();
    std::uint8_t* t = card.image.data() + 11 * kBlockSize;
    const auto a = bytes(kKeyA2), b = bytes(kKeyB2);
    std::copy(a.begin(), a.end(), t);
    std::copy(b.begin(), b.end(), t + kKeyBOffset);
    const auto access = encode_access({6, 1, 0, 3});
    std::copy(access.begin(), access.end(), t + kAccessOffset);
    // 100 (value 100, address 08) and 7 (address 09).
    const auto v8 = bytes("64000000 9BFFFFFF 64000000 08F708F7");
    const auto v9 = bytes("07000000 F8FFFFFF 07000000 09F609F6");
    std::copy(v8.begin(), v8.end(), card.image.data() + 8 * kBlockSize);
    std::copy(v9.begin(), v9.end(), card.image.data() + 9 * kBlockSize);
    std::uint8_t* t1 = card.image.data() + 7 * kBlockSize;
    const auto access1 = encode_access({4, 0, 0, 3});
    std::copy(access1.begin(), access1.end(), t1 + kAccessOffset);
    return card;
}

class Pn532Test : public ::testing::Test {
  protected:
    Pn532Test() : session_(Reader({test_card()}), SessionOptions{}) { use_line(0); }

    void use_line(long pace) {
        session_.set_line_protocol(std::make_unique<pn532::Line>(1000, pace));
    }

    void send_bytes(const std::vector<std::uint8_t>& b) {
        session_.input(b.data(), b.size(), now_);
    }
    std::string output() {
        std::vector<std::uint8_t> all;
        for (const auto& piece : session_.due_output(now_)) {
            all.insert(all.end(), piece.begin(), piece.end());
        }
        return hex(all);
    }

    // One command (the bytes after TFI D4): the answer's data after the ACK, "ERROR" for the
    // error frame, or what came when it was no ACK and answer.
    std::string command(const std::string& data) {
        send_bytes(pn532::information_frame(bytes("D4" + data)));
        const std::string out = output();
        const std::string ack = hex(pn532::ack_frame());
        if (out.compare(0, ack.size(), ack) != 0) {
            return "no ACK: " + out;
        }
        const std::string answer = out.substr(ack.size());
        if (answer == hex(pn532::error_frame())) {
            return "ERROR";
        }
        const auto frame = bytes(answer);
        if (frame.size() < 7 || frame[3] + 7 != static_cast<int>(frame.size())) {
            return "bad answer: " + answer;
        }
        const std::vector<std::uint8_t> data_part(frame.begin() + 5, frame.end() - 2);
        if (hex(pn532::information_frame(data_part)) != answer) {
            return "bad checksum: " + answer;
        }
        return hex(data_part);
    }

    std::string list() { return command("4A0100"); }
    std::string auth(const std::string& type, int block, const std::string& key,
                     const std::string& uid = kTestUid) {
        return command("4001" + type + hex({static_cast<std::uint8_t>(block)}) + key + uid);
    }
    std::string read(int block) {
        return command("400130" + hex({static_cast<std::uint8_t>(block)}));
    }
    std::string access_hex(int trailer) const { return block_hex(trailer).substr(12, 8); }
    std::string block_hex(int block) const {
        const auto& image = session_.reader().card(0).image;
        return rfsim::to_hex(image.data() + block * kBlockSize, kBlockSize);
    }

    Session session_;
    std::uint64_t now_ = 1000;
};

TEST(Pn532Frames, InformationFramesCarryTheirLengthAndChecksums) {
    // As libnfc sends GetFirmwareVersion.
    EXPECT_EQ(hex(pn532::information_frame(bytes("D402"))), "0000FF02FED4022A00");
    const auto big = pn532::information_frame(std::vector<std::uint8_t>(300, 0x11));
    ASSERT_EQ(big.size(), 300u + 10u);
    EXPECT_EQ(hex({big.begin(), big.begin() + 8}), "0000FFFFFF012CD3");
    EXPECT_EQ(big[308], static_cast<std::uint8_t>(0x100 - (300 * 0x11) % 256));
}

TEST(Pn532Frames, FramerFindsFramesAndRefusesBadChecksums) {
    const auto firmware = pn532::information_frame(bytes("D402"));
    auto bad_lcs = firmware;
    bad_lcs[4] ^= 0x01;
    auto bad_dcs = firmware;
    bad_dcs[7] ^= 0x01;
    const auto extended = bytes("0000FFFFFF0003FDD44001EB00");
    const auto cat = [](std::vector<std::uint8_t> a, const std::vector<std::uint8_t>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    struct Case {
        const char* what;
        std::vector<std::uint8_t> in;
        std::vector<Event::Kind> kinds;
        const char* last_data;  // data of the last event
    };
    const Case kCases[] = {
        {"whole", firmware, {Event::frame}, "D402"},
        {"after a wake-up run",
         cat(bytes("5555000000000000000000000000"), firmware),
         {Event::frame},
         "D402"},
        {"after garbage", cat(bytes("12FF34FF00"), firmware), {Event::frame}, "D402"},
        {"ACK", bytes("0000FF00FF00"), {Event::ack}, ""},
        {"NACK", bytes("0000FFFF0000"), {Event::nack}, ""},
        {"wrong length checksum, then a good frame",
         cat(bad_lcs, firmware),
         {Event::bad_checksum, Event::frame},
         "D402"},
        {"wrong data checksum", bad_dcs, {Event::bad_checksum}, "00FF02FED4022B"},
        {"extended", extended, {Event::frame}, "D44001"},
        {"two at once", cat(firmware, extended), {Event::frame, Event::frame}, "D44001"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        for (bool bytewise : {false, true}) {
            pn532::Framer framer(1000);
            std::vector<Event> events;
            if (bytewise) {
                for (std::uint8_t b : c.in) {
                    framer.feed(&b, 1, 5, events);
                }
            } else {
                framer.feed(c.in.data(), c.in.size(), 5, events);
            }
            ASSERT_EQ(events.size(), c.kinds.size()) << bytewise;
            for (std::size_t i = 0; i < events.size(); ++i) {
                EXPECT_EQ(events[i].kind, c.kinds[i]) << i;
            }
            EXPECT_EQ(hex(events.back().data), c.last_data);
            EXPECT_FALSE(framer.deadline()) << "nothing left waiting";
        }
    }
}

TEST(Pn532Frames, AFrameThatStopsComingIsDroppedAfterTheGap) {
    pn532::Framer framer(300);
    const auto firmware = pn532::information_frame(bytes("D402"));
    std::vector<Event> events;
    framer.feed(firmware.data(), 5, 100, events);
    EXPECT_TRUE(events.empty());
    ASSERT_TRUE(framer.deadline());
    EXPECT_EQ(*framer.deadline(), 400u);
    framer.tick(399, events);
    EXPECT_TRUE(events.empty());
    framer.tick(400, events);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, Event::dropped);
    framer.feed(firmware.data(), firmware.size(), 500, events);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].kind, Event::frame);
}

TEST_F(Pn532Test, SetUpCommandsAnswerAsTheChipDoes) {
    struct Case {
        const char* command;
        const char* answer;
    };
    const Case kCases[] = {
        {"02", "D50332010607"},                      // firmware: PN532 1.6, all card types
        {"00006C69626E6663", "D501006C69626E6663"},  // line test echoes
        {"140114 01", "D515"},                       // SAM normal mode
        {"1214", "D513"},                            // parameters
        {"3205FFFFFF", "D533"},                      // RF configuration
        {"16F0", "D51700"},                          // power down
        {"0663046305", "D5078000"},                  // registers at their reset values
        {"08630280630381", "D509"},                  // written ...
        {"06630263036305", "D507808100"},            // ... and read back
        {"04", "D50500010000"},                      // status: field on, no target
        {"4A0103", "D54B00"},                        // type B: nothing modelled
        {"0E", "ERROR"},                             // not offered
        {"50", "ERROR"},                             // InATR: not offered
        {"0601", "ERROR"},                           // half an address
        {"4001", "D54127"},                          // data exchange without a target
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.command);
        std::string cmd = c.command;
        cmd.erase(std::remove(cmd.begin(), cmd.end(), ' '), cmd.end());
        EXPECT_EQ(command(cmd), c.answer);
    }
}

TEST_F(Pn532Test, ListsTheCardInTheFieldAsA1KCard) {
    EXPECT_EQ(list(), std::string("D54B0101000408045A3C9E17"));
    EXPECT_EQ(command("04"), "D5050001010100000000");  // one target
    EXPECT_EQ(command("4A01005A3C9E17"), "D54B0101000408045A3C9E17");
    EXPECT_EQ(command("4A010001020304"), "D54B00") << "another UID asked for";
    session_.reader().remove();
    EXPECT_EQ(list(), "D54B00");
}

TEST_F(Pn532Test, AuthenticationWithKeyAOrBAndBlockAccess) {
    ASSERT_EQ(list().substr(0, 6), "D54B01");
    EXPECT_EQ(auth("60", 4, kTestKey), "D54100");
    EXPECT_EQ(read(5), "D54100" + std::string(32, '0'));
    EXPECT_EQ(command("4001A005"
                      "00112233445566778899AABBCCDDEEFF"),
              "D54100");
    EXPECT_EQ(read(5),
              "D54100"
              "00112233445566778899AABBCCDDEEFF");
    // Block 4 (100): key A reads it but may not write it; key B may.
    EXPECT_EQ(command("4001A004" + std::string(32, 'F')), "D54105");
    EXPECT_EQ(read(4), "D54105") << "the refusal ended the login";
    EXPECT_EQ(auth("61", 4, kTestKey), "D54100");
    EXPECT_EQ(command("4001A004" + std::string(32, 'F')), "D54100");
    EXPECT_EQ(block_hex(4), std::string(32, 'F'));
    EXPECT_EQ(read(7),
              "D54100"
              "000000000000" +
                  access_hex(7) + "000000000000");
    // Another sector's key, a wrong key, a wrong UID, a read without login.
    EXPECT_EQ(auth("60", 8, kTestKey), "D54114");
    EXPECT_EQ(read(8), "D54105");
    EXPECT_EQ(auth("60", 8, kKeyB2), "D54114") << "key B given as key A";
    EXPECT_EQ(auth("60", 8, kKeyA2, "01020304"), "D54114");
    EXPECT_EQ(auth("60", 8, kKeyA2), "D54100");
    EXPECT_EQ(read(11),
              "D54100"
              "000000000000" +
                  access_hex(11) + "000000000000")
        << "key A never shows, key B is not readable in 011";
    EXPECT_EQ(read(64), "D54101") << "no block 64 on a 1K card";
    EXPECT_EQ(command("4001A000" + std::string(32, '0')), "D54105") << "block 0 is read-only";
}

TEST_F(Pn532Test, ValueBlocksIncrementDecrementRestoreAndTransfer) {
    ASSERT_EQ(list().substr(0, 6), "D54B01");
    // Key A may decrement block 8 (110) but not increment it.
    EXPECT_EQ(auth("60", 8, kKeyA2), "D54100");
    EXPECT_EQ(command("4001C10805000000"), "D54105");
    EXPECT_EQ(auth("60", 8, kKeyA2), "D54100");
    EXPECT_EQ(command("4001C00803000000"), "D54100");
    EXPECT_EQ(command("4001B008"), "D54100");
    EXPECT_EQ(block_hex(8),
              "61000000"
              "9EFFFFFF"
              "61000000"
              "08F708F7");  // 100 - 3
    // Key B increments it.
    EXPECT_EQ(auth("61", 8, kKeyB2), "D54100");
    EXPECT_EQ(command("4001C1082C010000"), "D54100");  // + 300
    EXPECT_EQ(block_hex(8),
              "61000000"
              "9EFFFFFF"
              "61000000"
              "08F708F7")
        << "not before transfer";
    EXPECT_EQ(command("4001B008"), "D54100");
    EXPECT_EQ(block_hex(8),
              "8D010000"
              "72FEFFFF"
              "8D010000"
              "08F708F7");  // 397
    // Restore copies block 8 into block 9 (001: no write, but transfer), its address with it.
    EXPECT_EQ(command("4001C20800000000"), "D54100");
    EXPECT_EQ(command("4001B009"), "D54100");
    EXPECT_EQ(block_hex(9),
              "8D010000"
              "72FEFFFF"
              "8D010000"
              "08F708F7");
    // Refused: block 10 holds no value block, a trailer, a transfer with nothing computed.
    EXPECT_EQ(auth("61", 8, kKeyB2), "D54100");
    const std::string ten = block_hex(10);
    EXPECT_EQ(command("4001C10A01000000"), "D54105");
    EXPECT_EQ(auth("61", 8, kKeyB2), "D54100");
    EXPECT_EQ(command("4001C00B01000000"), "D54105");
    EXPECT_EQ(auth("61", 8, kKeyB2), "D54100");
    EXPECT_EQ(command("4001B008"), "D54105");
    EXPECT_EQ(block_hex(10), ten);
    // Nor one whose inverted copy is wrong, the rest of the layout right.
    EXPECT_EQ(auth("61", 8, kKeyB2), "D54100");
    EXPECT_EQ(command("4001A00A"
                      "05000000"
                      "05000000"
                      "05000000"
                      "0AF50AF5"),
              "D54100");
    EXPECT_EQ(command("4001C10A01000000"), "D54105");
    EXPECT_EQ(block_hex(8),
              "8D010000"
              "72FEFFFF"
              "8D010000"
              "08F708F7");
    // Another sector's login gives no value operation here.
    EXPECT_EQ(auth("60", 4, kTestKey), "D54100");
    EXPECT_EQ(command("4001C00901000000"), "D54105");
    EXPECT_EQ(block_hex(9),
              "8D010000"
              "72FEFFFF"
              "8D010000"
              "08F708F7");
}

TEST_F(Pn532Test, RawFramesTimeOutAHaltOrDeselectPutsTheCardToSleep) {
    ASSERT_EQ(list().substr(0, 6), "D54B01");
    EXPECT_EQ(command("42E050"), "D54301") << "RATS: a MIFARE Classic card says nothing";
    EXPECT_EQ(command("4240"), "D54301") << "a probe for special cards";
    EXPECT_EQ(auth("60", 4, kTestKey), "D54100");
    EXPECT_EQ(command("425000"), "D54301") << "a halt is never answered";
    EXPECT_EQ(list(), "D54B00") << "a halted card does not answer the next search";
    EXPECT_EQ(command("320100"), "D533");  // field off ...
    EXPECT_EQ(command("320101"), "D533");  // ... and on: the card powers up fresh
    ASSERT_EQ(list().substr(0, 6), "D54B01");

    EXPECT_EQ(command("4400"), "D54500");
    EXPECT_EQ(auth("60", 4, kTestKey), "D54127") << "deselected";
    EXPECT_EQ(command("5401"), "D55500");
    EXPECT_EQ(auth("60", 4, kTestKey), "D54100");
    EXPECT_EQ(command("5201"), "D55300");
    EXPECT_EQ(read(4), "D54127") << "released";
    EXPECT_EQ(command("5401"), "D55527");
}

TEST_F(Pn532Test, ACardThatLeftTheFieldTimesOut) {
    ASSERT_EQ(list().substr(0, 6), "D54B01");
    session_.reader().remove();
    EXPECT_EQ(auth("60", 4, kTestKey), "D54101");
}

TEST_F(Pn532Test, BadChecksumsAreNotAcknowledgedANackRepeatsTheAnswer) {
    auto frame = pn532::information_frame(bytes("D402"));
    frame[7] ^= 0x40;
    send_bytes(frame);
    EXPECT_EQ(output(), "") << "no ACK: the host sends it again";
    EXPECT_EQ(command("02"), "D50332010607");
    send_bytes(pn532::nack_frame());
    EXPECT_EQ(output(), hex(pn532::information_frame(bytes("D50332010607"))));
    // A host ACK aborts an answer still on its way.
    session_.faults().late_ms = 500;
    send_bytes(pn532::information_frame(bytes("D402")));
    EXPECT_EQ(output(), hex(pn532::ack_frame()));
    send_bytes(pn532::ack_frame());
    now_ += 600;
    EXPECT_EQ(output(), "");
    // A silent answer: the ACK only.
    session_.faults().silent = true;
    send_bytes(pn532::information_frame(bytes("D402")));
    EXPECT_EQ(output(), hex(pn532::ack_frame()));
    EXPECT_EQ(command("02"), "D50332010607");
}

// Paced, a command (9 bytes) comes in at the line's speed and its ACK and answer (19 bytes) go
// out at it: the first answer is complete after 28 byte times of 10 bits, a second command sent
// with it after 47 (at 115200 baud 2.4 and 4.1 ms, at 9600 baud 29.1 and 48.9 ms).
TEST_F(Pn532Test, APacedLineSendsNoFasterThanItsBaudRate) {
    struct Case {
        long baud;
        std::uint64_t first_ms, both_ms;
    };
    for (const Case c : {Case{115200, 3, 5}, Case{9600, 30, 49}}) {
        SCOPED_TRACE(c.baud);
        use_line(c.baud);
        const std::uint64_t start = now_;
        const std::string one =
            hex(pn532::ack_frame()) + hex(pn532::information_frame(bytes("D50332010607")));
        ASSERT_EQ(one.size(), 19u * 2);
        send_bytes(pn532::information_frame(bytes("D402")));
        send_bytes(pn532::information_frame(bytes("D402")));
        std::string got = output();
        EXPECT_EQ(got, "");
        now_ = start + c.first_ms - 1;
        got += output();
        EXPECT_LT(got.size(), one.size());
        now_ = start + c.first_ms;
        got += output();
        EXPECT_GE(got.size(), one.size());
        now_ = start + c.both_ms - 1;
        got += output();
        EXPECT_LT(got.size(), 2 * one.size()) << "the second answer follows the first";
        now_ = start + c.both_ms;
        got += output();
        EXPECT_EQ(got, one + one);
        now_ += 1000;
    }
}

// A host ACK while an answer is on the wire: that frame ends whole, the frames not begun go.
TEST_F(Pn532Test, AnAbortNeverCutsAFrameOnTheWire) {
    use_line(9600);
    const std::uint64_t start = now_;
    send_bytes(pn532::information_frame(bytes("D402")));
    send_bytes(pn532::information_frame(bytes("D402")));
    now_ = start + 20;  // the ACK (after the command's 9 bytes came in) and a part of the answer
    std::string got = output();
    const std::string ack = hex(pn532::ack_frame());
    ASSERT_GT(got.size(), ack.size());
    ASSERT_LT(got.size(), ack.size() + 13 * 2);
    send_bytes(pn532::ack_frame());
    now_ = start + 1000;
    got += output();
    EXPECT_EQ(got, ack + hex(pn532::information_frame(bytes("D50332010607"))));
}

// Faults of the reader protocol's framing are refused; the others act on the PN532 answers.
TEST_F(Pn532Test, ControlArmsOnlyTheFaultsThatActHere) {
    for (const char* refused : {"fault oversize", "fault extra 3", "fault power-cut 1"}) {
        EXPECT_EQ(run_control(session_, refused).line.rfind("error fault", 0), 0u) << refused;
    }
    EXPECT_EQ(run_control(session_, "fault remove").line.rfind("ok", 0), 0u);
    EXPECT_EQ(command("4A0100"), "D54B00") << "the card left before the command";
    EXPECT_EQ(run_control(session_, "place 1").line.rfind("ok", 0), 0u);
    EXPECT_EQ(run_control(session_, "fault garbage 4").line.rfind("ok", 0), 0u);
    send_bytes(pn532::information_frame(bytes("D402")));
    const std::string out = output();
    EXPECT_EQ(out.size(), (6u + 4u) * 2) << "the ACK, then 4 noise bytes for the answer";
    EXPECT_EQ(out.substr(0, 12), hex(pn532::ack_frame()));
}

TEST(Pn532Trace, AuthenticationKeysAreMasked) {
    const auto frame = bytes(
        "D440016004"
        "7D3A91C4E8B2"
        "5A3C9E17");
    EXPECT_EQ(pn532::trace_data(frame, false), "D4 40 01 60 04 ** ** ** ** ** ** 5A 3C 9E 17");
    EXPECT_EQ(pn532::trace_data(frame, true), "D4 40 01 60 04 7D 3A 91 C4 E8 B2 5A 3C 9E 17");
    EXPECT_EQ(pn532::trace_data(bytes("D44001300B"), false), "D4 40 01 30 0B");
}

}  // namespace
}  // namespace rfsim
