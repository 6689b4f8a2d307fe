// The PC/SC transport on a fake PC/SC table: which reader a port names, the storage-card
// commands each request frame becomes, the answers in the serial layout, and the failures.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>

#include "fake_pcsc.h"
#include "transport.h"
#include "urfSimCom.h"

namespace {

using skerrick::driver_state;
using skerrick_test::Bytes;
using skerrick_test::bytes_of_hex;
using skerrick_test::FakePcscLink;
using skerrick_test::hex_of;
namespace scard = skerrick::scard;

// Written in lower case on purpose: the commands expected below carry the same six bytes, so the
// login cases also check that lower-case hex decodes.
const std::string kKey = "7d3a91c4e8b2";
// One block: 32 hex digits make 16 bytes, the 10 (hex) in the length byte of the expected write
// command.
const std::string kData = "00112233445566778899AABBCCDDEEFF";

// Joins the recorded calls into one text, so a single comparison checks which calls were made and
// in what order. No calls give an empty text.
std::string joined(const std::vector<std::string>& calls) {
    std::string s;
    for (const auto& c : calls) {
        s += (s.empty() ? "" : ", ") + c;
    }
    return s;
}

// A linked session on the first fake reader.
struct Linked : FakePcscLink {
    // link_begin has to come before the select. The calls made by both are dropped, so a test sees
    // only what its own commands cause. EXPECT is used because gtest's ASSERT macros return from
    // the function and cannot stand in a constructor.
    Linked() {
        skerrick::link_begin(state);
        EXPECT_EQ(skerrick::rf_link_com(state, 100), 0);
        pcsc.calls.clear();
    }
    // An index past the recorded commands gives a readable text instead of reading outside the
    // vector.
    std::string apdu(std::size_t i) const {
        return i < pcsc.apdus.size() ? hex_of(pcsc.apdus[i]) : "(none)";
    }
};

TEST(PcscPorts, OpeningNamesTheReaderInThePortName) {
    for (const auto& [index, reader] :
         {std::pair<int, const char*>{100, "Reader Zero 00"}, {101, "Reader One 01"}}) {
        FakePcscLink link;
        ASSERT_EQ(skerrick::open_port(link.state, index), 0);
        EXPECT_EQ(link.state.transport, &skerrick::kPcscTransport);
        EXPECT_EQ(link.state.port_handle, skerrick::kNoPort);  // no serial handle either
        EXPECT_EQ(link.state.port_name, std::string("pcsc:") + reader);
        // Opening the port only looks up the reader. No connect appears here; that belongs to the
        // select, which rf_link_com sends after opening.
        EXPECT_EQ(joined(link.pcsc.calls), "open, list");
        EXPECT_TRUE(link.serial.line.opened_names.empty());  // no serial port was touched
        skerrick::close_port(link.state);
        EXPECT_EQ(link.state.transport, nullptr);
        EXPECT_EQ(link.pcsc.loaded, 0);
    }
}

TEST(PcscPorts, NoLibraryNoServiceNoReaderGiveMinusOneAndLeaveNothingOpen) {
    struct Case {
        const char* what;
        std::function<void(skerrick_test::FakePcsc&)> arrange;
        int index;
    };
    const Case cases[] = {
        {"no library", [](auto& f) { f.open_result = scard::kNoLibrary; }, 100},
        {"no service", [](auto& f) { f.open_result = scard::kNoService; }, 100},
        {"no readers",
         [](auto& f) {
             f.readers.clear();
             f.list_result = scard::kNoReadersAvailable;
         },
         100},
        {"index past the last reader", [](auto&) {}, 102},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakePcscLink link;
        c.arrange(link.pcsc);
        skerrick::link_begin(link.state);
        EXPECT_EQ(skerrick::rf_link_com(link.state, c.index), -1);
        EXPECT_EQ(link.state.transport, nullptr);
        EXPECT_EQ(link.state.port_handle, skerrick::kNoPort);
        EXPECT_EQ(link.pcsc.loaded, 0);
        EXPECT_EQ(link.state.transport_record, nullptr);
        // Nothing to exchange with: every command fails at once, as with no serial port.
        std::uint8_t answer[256];
        std::uint8_t length = 0;
        EXPECT_EQ(skerrick::request_card(link.state, 0, answer, &length), skerrick::kNoPortOpen);
    }
}

#ifndef _WIN32
TEST(PcscPorts, ALinuxPortMappedToAReaderNameOpensThatReader) {
    ::setenv("SKERRICK_COM3", "pcsc:Reader One 01", 1);
    FakePcscLink link;
    EXPECT_EQ(skerrick::open_port(link.state, 2), 0);
    EXPECT_EQ(link.state.port_name, "pcsc:Reader One 01");
    skerrick::close_port(link.state);
    ::setenv("SKERRICK_COM3", "pcsc:No Such Reader", 1);
    EXPECT_EQ(skerrick::open_port(link.state, 2), -1);
    EXPECT_EQ(link.pcsc.loaded, 0);
    ::setenv("SKERRICK_COM3", "/dev/pts/7", 1);  // a device path stays a serial port
    EXPECT_EQ(skerrick::open_port(link.state, 2), 0);
    EXPECT_EQ(link.state.transport, &skerrick::kSerialTransport);
    ASSERT_EQ(link.serial.line.opened_names.size(), 1u);
    EXPECT_EQ(link.serial.line.opened_names[0], "COM3");
    skerrick::close_port(link.state);
    ::unsetenv("SKERRICK_COM3");
}

TEST(PcscLibrary, TheCurrentDirectoryIsNeverSearched) {
    const char* saved = std::getenv("LD_LIBRARY_PATH");
    // Copied before the loop, because a later setenv or unsetenv may invalidate the pointer that
    // getenv returned. After that the pointer is only tested for null, to tell an unset variable
    // from an empty one.
    const std::string restore = saved ? saved : "";
    struct Case {
        const char* path;  // nullptr: unset
        bool plain_name;
    };
    // The dynamic loader takes an empty element of this list as the current directory, so a
    // leading, trailing or doubled colon counts, as does a relative entry such as lib. An unset or
    // wholly empty variable adds no directory, and the plain name may be used.
    for (const Case c : {Case{nullptr, true}, Case{"", true}, Case{"/opt/lib:/usr/local/lib", true},
                         Case{"/opt/lib:", false}, Case{":/opt/lib", false},
                         Case{"/opt/lib::/x", false}, Case{"lib", false}}) {
        SCOPED_TRACE(c.path ? c.path : "(unset)");
        if (c.path) {
            ::setenv("LD_LIBRARY_PATH", c.path, 1);
        } else {
            ::unsetenv("LD_LIBRARY_PATH");
        }
        const std::string chosen = skerrick::pcsc_library_to_open();
        if (c.plain_name) {
            EXPECT_EQ(chosen, "libpcsclite.so.1");
        } else {
            EXPECT_EQ(chosen.front(), '/');
            // The tail is 17 characters long: the slash and the 16 of libpcsclite.so.1. A shorter
            // path would make substr throw.
            EXPECT_EQ(chosen.substr(chosen.size() - 17), "/libpcsclite.so.1");
        }
    }
    if (saved) {
        ::setenv("LD_LIBRARY_PATH", restore.c_str(), 1);
    } else {
        ::unsetenv("LD_LIBRARY_PATH");
    }
}
#endif

TEST(PcscFrames, EachRequestBecomesItsStorageCardCommands) {
    struct Case {
        const char* what;
        std::function<int(driver_state&)> send;
        std::vector<const char*> apdus;
    };
    // Shared by the cases through reference captures. What lands here is not checked in this test,
    // only the commands sent.
    std::uint8_t answer[256];
    std::uint8_t length = 0;
    // Block numbers count four to a sector: sector 3 starts at 3 * 4 = 12 (0C), and index 1 in it
    // is 13 (0D). Sector 15 starts at 60 (3C), and index 2 of sector 1 is 6. In the authenticate
    // command 60 selects key A and 61 key B.
    const Case cases[] = {
        {"card request",
         [&](driver_state& s) { return skerrick::request_card(s, 0, answer, &length); },
         {"FF CA 00 00 00"}},
        {"key A login of sector 3: load the key, authenticate block 12",
         [](driver_state& s) { return skerrick::login_key_a(s, 3, kKey); },
         {"FF 82 00 00 06 7D 3A 91 C4 E8 B2", "FF 86 00 00 05 01 00 0C 60 00"}},
        {"key B login of sector 15",
         [](driver_state& s) { return skerrick::login_key_b(s, 15, "A0A1A2A3A4A5"); },
         {"FF 82 00 00 06 A0 A1 A2 A3 A4 A5", "FF 86 00 00 05 01 00 3C 61 00"}},
        {"read of index 1 after a login to sector 3",
         [&](driver_state& s) {
             // The read frame carries only an index, so the sector comes from the login before it.
             // The login's two commands therefore belong to the expected list.
             skerrick::login_key_a(s, 3, kKey);
             return skerrick::read_block(s, 1, answer, &length);
         },
         {"FF 82 00 00 06 7D 3A 91 C4 E8 B2", "FF 86 00 00 05 01 00 0C 60 00", "FF B0 00 0D 10"}},
        {"write of index 2 after a login to sector 1",
         [](driver_state& s) {
             skerrick::login_key_a(s, 1, kKey);
             return skerrick::write_block(s, 2, kData);
         },
         {"FF 82 00 00 06 7D 3A 91 C4 E8 B2", "FF 86 00 00 05 01 00 04 60 00",
          "FF D6 00 06 10 00 11 22 33 44 55 66 77 88 99 AA BB CC DD EE FF"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new session for each case, so that neither a login nor recorded commands carry over
        // from the case before.
        Linked link;
        EXPECT_EQ(c.send(link.state), skerrick::sw::kOk);
        // The count is compared first, so a surplus command fails the case as well as a missing
        // one.
        ASSERT_EQ(link.pcsc.apdus.size(), c.apdus.size());
        for (std::size_t i = 0; i < c.apdus.size(); ++i) {
            EXPECT_EQ(link.apdu(i), c.apdus[i]);
        }
    }
}

TEST(PcscFrames, AnswersComeInTheSerialLayout) {
    Linked link;
    link.pcsc.respond = [](const Bytes& apdu, Bytes* out) {
        *out = apdu[1] == 0xCA ? bytes_of_hex("1A 2B 3C 4D 90 00") : bytes_of_hex("90 00");
        return scard::kSuccess;
    };
    std::uint8_t answer[256];
    std::uint8_t length = 0;
    ASSERT_EQ(skerrick::request_card(link.state, 0, answer, &length), skerrick::sw::kOk);
    // The reader's bare response gains two leading bytes: 60, then the count of what follows. Here
    // that is 06, four bytes of card number and two of status word, so length comes out as 8.
    EXPECT_EQ(hex_of(Bytes(answer, answer + length)), "60 06 1A 2B 3C 4D 90 00");
    EXPECT_EQ(skerrick::rf_card(link.state), 0);
    // Eight hex digits and the terminating zero.
    char number[9];
    skerrick::rf_rd_cardnum(link.state, number);
    EXPECT_STREQ(number, "1A2B3C4D");
}

TEST(PcscFrames, SelectConnectsSharedAndCloseDisconnects) {
    FakePcscLink link;
    skerrick::link_begin(link.state);
    ASSERT_EQ(skerrick::rf_link_com(link.state, 101), 0);
    EXPECT_EQ(joined(link.pcsc.calls), "open, list, connect Reader One 01");
    EXPECT_TRUE(link.pcsc.apdus.empty());  // a select sends nothing to the card
    EXPECT_EQ(skerrick::rfsim_clse(link.state, 0), skerrick::sw::kOk);  // reset the card
    EXPECT_EQ(skerrick::rf_link_com(link.state, 101), 0);  // select again: connects again
    // Drops the calls of both selects and of the reset, so the next comparison shows the end of
    // the link alone.
    link.pcsc.calls.clear();
    EXPECT_EQ(skerrick::link_end(link.state), 0);  // close 0x80 leaves the card, then closes
    EXPECT_EQ(joined(link.pcsc.calls), "disconnect 0, close");
    EXPECT_EQ(link.pcsc.loaded, 0);
    EXPECT_EQ(link.state.transport, nullptr);
}

TEST(PcscFrames, CloseZeroResetsTheCardAndTheNextCommandConnectsAgain) {
    Linked link;
    EXPECT_EQ(skerrick::close_command(link.state, 0), skerrick::sw::kOk);
    EXPECT_EQ(joined(link.pcsc.calls), "disconnect 1");
    std::uint8_t answer[256];
    std::uint8_t length = 0;
    skerrick::request_card(link.state, 0, answer, &length);
    // The port stayed open across the reset: the request connects to the card again without a new
    // open or list.
    EXPECT_EQ(joined(link.pcsc.calls), "disconnect 1, connect Reader Zero 00, transmit");
}

TEST(PcscFrames, StatusWordsOfTheReaderPassThrough) {
    Linked link;
    // The key load (82) is accepted and only the authenticate command (86) is refused, so the
    // login must report the status of its second command: bytes 63 00 become 0x6300.
    link.pcsc.respond = [](const Bytes& apdu, Bytes* out) {
        *out = apdu[1] == 0x86 ? bytes_of_hex("63 00") : bytes_of_hex("90 00");
        return scard::kSuccess;
    };
    EXPECT_EQ(skerrick::login_key_a(link.state, 2, kKey), 0x6300);
    // The failed login leaves no sector to read in: refused without a command to the card.
    link.pcsc.apdus.clear();
    std::uint8_t answer[256];
    std::uint8_t length = 0;
    EXPECT_EQ(skerrick::read_block(link.state, 1, answer, &length), 0x6982);
    EXPECT_TRUE(link.pcsc.apdus.empty());
    // A refused key load ends the login there.
    link.pcsc.respond = [](const Bytes&, Bytes* out) {
        *out = bytes_of_hex("69 86");
        return scard::kSuccess;
    };
    EXPECT_EQ(skerrick::login_key_b(link.state, 2, kKey), 0x6986);
    // Commands were cleared after the first login and the refused read added none, so this one is
    // the key load; no authenticate followed it.
    EXPECT_EQ(link.pcsc.apdus.size(), 1u);
}

// Status words are handed back as results, so 0000 would come out as 0, the value that rf_link_com
// and rf_card give for success. It has to become -4 instead.
TEST(PcscFrames, AStatusWordOfZeroIsNoAnswerNotSuccess) {
    Linked link;
    // Logins are answered; reads and writes come back with 0000.
    link.pcsc.respond = [](const Bytes& apdu, Bytes* out) {
        const bool login = apdu[1] == 0x82 || apdu[1] == 0x86;
        *out = bytes_of_hex(login ? "90 00" : "00 00");
        return scard::kSuccess;
    };
    ASSERT_EQ(skerrick::login_key_a(link.state, 2, kKey), 0x9000);
    std::uint8_t answer[256];
    std::uint8_t length = 0;
    EXPECT_EQ(skerrick::read_block(link.state, 1, answer, &length), -4);
    // Thirty-two letters A are valid hex for 16 bytes of AA, so the data itself gives no reason
    // for a refusal and the -4 comes from the status word.
    EXPECT_EQ(skerrick::write_block(link.state, 1, std::string(32, 'A')), -4);
}

TEST(PcscFrames, RequestFramesTheReaderWouldRefuse) {
    struct Case {
        const char* frame;
        int result;
    };
    // A well-formed frame is 80, a count, then that many bytes: class 40, the instruction, two
    // parameters and a length. In the first case 05 announces five bytes but only 40 0A 00 00
    // follow, hence 0x6700.
    for (const Case c : {Case{"8005400A0000", 0x6700},      // length byte says 5, 4 follow
                         Case{"7005400A000000", 0x6E00},    // no start byte
                         Case{"8005410A000000", 0x6E00},    // other class
                         Case{"8005400F000000", 0x6D00},    // other instruction
                         Case{"8005400203010000", 0x6700},  // read with a data byte
                         Case{"80054002010100", 0x6982},    // read with no login
                         Case{"800540040100"
                              "00",
                              0x6A86},  // close with P1 1
                         Case{"800540020901"
                              "00",
                              0x6A86}}) {  // neither read nor write
        SCOPED_TRACE(c.frame);
        // Freshly linked and without a login, which the 0x6982 case depends on.
        Linked link;
        std::uint8_t answer[256];
        std::uint8_t length = 0;
        EXPECT_EQ(skerrick::exchange_hex(link.state, c.frame, answer, &length), c.result);
        // A refusal is still delivered in the serial layout: two leading bytes and the two of the
        // status word. The card is never asked.
        EXPECT_EQ(length, 4);
        EXPECT_TRUE(link.pcsc.apdus.empty());
    }
}

TEST(PcscFailures, NoCardAtSelectThenACardLaterIsFound) {
    FakePcscLink link;
    // Consumed one per connect: the select takes the first, rf_card's first two tries take the
    // others, and with the list used up the next connect succeeds.
    link.pcsc.connect_results = {scard::kNoSmartcard, scard::kNoSmartcard, scard::kNoSmartcard};
    link.pcsc.respond = [](const Bytes&, Bytes* out) {
        *out = bytes_of_hex("5A 3C 9E 17 90 00");
        return scard::kSuccess;
    };
    skerrick::link_begin(link.state);
    EXPECT_EQ(skerrick::rf_link_com(link.state, 100), 0x6A82);  // port open, no card
    EXPECT_EQ(link.state.transport, &skerrick::kPcscTransport);
    EXPECT_EQ(skerrick::rf_card(link.state), 0);  // two tries find no card, the third does
    // Tries that fail to connect send nothing, so only the last one leaves a command.
    EXPECT_EQ(link.pcsc.apdus.size(), 1u);
    char number[9];
    skerrick::rf_rd_cardnum(link.state, number);
    EXPECT_STREQ(number, "5A3C9E17");
}

TEST(PcscFailures, ACardTakenAwayAnswersNoCardUntilOneIsBack) {
    Linked link;
    ASSERT_EQ(skerrick::login_key_a(link.state, 1, kKey), skerrick::sw::kOk);
    link.pcsc.respond = [](const Bytes&, Bytes*) { return scard::kRemovedCard; };
    link.pcsc.calls.clear();
    std::uint8_t answer[256];
    std::uint8_t length = 0;
    EXPECT_EQ(skerrick::read_block(link.state, 0, answer, &length), 0x6A82);
    // The driver drops the connection itself once the card is reported removed, so that the next
    // command starts with a new connect.
    EXPECT_EQ(joined(link.pcsc.calls), "transmit, disconnect 0");
    // One failure for each of rf_card's ten tries. None is left over, so the connects in the steps
    // after it succeed.
    link.pcsc.connect_results.assign(10, scard::kNoSmartcard);
    EXPECT_EQ(skerrick::rf_card(link.state), -1);  // ten tries, no card
    // Back in the field: connected again, but its login went with it.
    link.pcsc.respond = nullptr;
    link.pcsc.apdus.clear();
    EXPECT_EQ(skerrick::read_block(link.state, 0, answer, &length), 0x6982);
    EXPECT_TRUE(link.pcsc.apdus.empty());
    EXPECT_EQ(skerrick::login_key_a(link.state, 1, kKey), skerrick::sw::kOk);
}

TEST(PcscFailures, ReaderOrServiceGoneGivesNoAnswerAtOnce) {
    for (const std::uint32_t code :
         {scard::kServiceStopped, scard::kReaderUnavailable, scard::kNoService, scard::kTimeout,
          scard::kUnknownReader, scard::kInvalidHandle}) {
        SCOPED_TRACE(code);
        Linked link;
        link.pcsc.respond = [code](const Bytes&, Bytes*) { return code; };
        // The fake clock's reading before the request. It moves only if the driver waits, so an
        // elapsed time of 0 shows that the failure was returned without polling.
        const std::uint32_t start = link.serial.line.now_ms;
        // Marker values: a write to the buffer on failure would overwrite the EE in the first
        // byte.
        std::uint8_t answer[256] = {0xEE};
        std::uint8_t length = 9;
        EXPECT_EQ(skerrick::request_card(link.state, 0, answer, &length), skerrick::kNoAnswer);
        EXPECT_EQ(answer[0], 0xEE);                            // untouched on a transport failure
        EXPECT_EQ(link.serial.line.elapsed_since(start), 0u);  // no poll rhythm, no time-out
        // Connecting again fails the same way: still no answer, never a hang.
        link.pcsc.connect_results = {code};
        EXPECT_EQ(skerrick::request_card(link.state, 0, answer, &length), skerrick::kNoAnswer);
    }
}

TEST(PcscFailures, SelectGivesNoCardOrNoAnswerAsTheConnectFails) {
    // Two kinds of failure are kept apart: without a card the reader still works and the result is
    // a status word, 0x6A82, while a lost reader or service gives kNoAnswer.
    for (const auto& [code, result] : {std::pair<std::uint32_t, int>{scard::kNoSmartcard, 0x6A82},
                                       {scard::kRemovedCard, 0x6A82},
                                       {scard::kServiceStopped, skerrick::kNoAnswer},
                                       {scard::kReaderUnavailable, skerrick::kNoAnswer}}) {
        SCOPED_TRACE(code);
        FakePcscLink link;
        // Just one failing connect, so the second select below meets a working reader and returns
        // 0.
        link.pcsc.connect_results = {code};
        skerrick::link_begin(link.state);
        EXPECT_EQ(skerrick::rf_link_com(link.state, 100), result);
        EXPECT_EQ(link.state.transport, &skerrick::kPcscTransport);  // the port stays open
        EXPECT_EQ(skerrick::rf_link_com(link.state, 100), 0);        // and the select is retried
    }
}

TEST(PcscFailures, AResponseThatCannotBeAnsweredInOneLengthByteIsRefused) {
    Linked link;
    // The response is 252 + 2 = 254 bytes. With the two leading bytes of the serial layout it
    // would be 256, one more than the 8-bit length can report, so it is refused rather than cut
    // short.
    link.pcsc.respond = [](const Bytes&, Bytes* out) {
        *out = Bytes(252, 0x11);
        out->push_back(0x90);
        out->push_back(0x00);
        return scard::kSuccess;
    };
    std::uint8_t answer[256];
    std::uint8_t length = 0;
    EXPECT_EQ(skerrick::request_card(link.state, 0, answer, &length), skerrick::kBadLength);
    link.pcsc.respond = [](const Bytes&, Bytes* out) {
        *out = {0x90};  // a response without a whole status word: the card went mid-command
        return scard::kSuccess;
    };
    EXPECT_EQ(skerrick::request_card(link.state, 0, answer, &length), 0x6A82);
    // Although the transmit itself reported success, the short response is handled like a removed
    // card, connection included.
    EXPECT_FALSE(link.pcsc.connected);  // let go: the next command connects afresh
}

}  // namespace
