// Command frames and the card link on the fake line and clock.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "fake_serial.h"
#include "skerrick.h"
#include "urfSimCom.h"

namespace {

using skerrick::driver_state;
using skerrick_test::Bytes;
using skerrick_test::bytes_of_hex;
using skerrick_test::FakeLink;
using skerrick_test::hex_of;

const Bytes kSuccess = bytes_of_hex("80 02 90 00");
const Bytes kNoCard = bytes_of_hex("80 02 6A 82");
const Bytes kCardAnswer = bytes_of_hex("80 06 1A 2B 3C 4D 90 00");
const Bytes kBlockAnswer =
    bytes_of_hex("80 12 00 11 22 33 44 55 66 77 88 99 AA BB CC DD EE FF 90 00");
const char* const kRequestCard = "80 05 40 0A 00 00 00";

// An index past the last write gives a text that no frame can equal, so a missing frame fails the
// comparison instead of reading outside the vector.
std::string sent(const FakeLink& link, std::size_t i) {
    return i < link.line.writes.size() ? hex_of(link.line.writes[i]) : "(nothing)";
}

TEST(CommandFrames, AreSentByteForByte) {
    struct Case {
        const char* name;
        std::function<int(driver_state&)> send;
        const char* bytes;
    };
    std::uint8_t answer[256];
    std::uint8_t length = 0;
    const Case kCases[] = {
        {"select_application", [](driver_state& s) { return skerrick::select_application(s); },
         "80 15 A0 A4 04 00 10 41 63 63 6F 75 6E 74 65 72 20 41 70 70 00 00 00"},
        {"request_card",
         [&](driver_state& s) { return skerrick::request_card(s, 0, answer, &length); },
         "80 05 40 0A 00 00 00"},
        {"login_key_a", [](driver_state& s) { return skerrick::login_key_a(s, 3, "7d3a91c4e8b2"); },
         "80 0B 40 08 03 00 06 7D 3A 91 C4 E8 B2"},
        {"login_key_b takes the first 12 digits",
         [](driver_state& s) { return skerrick::login_key_b(s, 15, "A0A1A2A3A4A5FFFF"); },
         "80 0B 40 08 0F 01 06 A0 A1 A2 A3 A4 A5"},
        {"read_block", [&](driver_state& s) { return skerrick::read_block(s, 1, answer, &length); },
         "80 05 40 02 01 01 00"},
        {"write_block takes the first 32 digits",
         [](driver_state& s) {
             return skerrick::write_block(s, 2, "00112233445566778899AABBCCDDEEFF77");
         },
         "80 15 40 02 02 02 10 00 11 22 33 44 55 66 77 88 99 AA BB CC DD EE FF"},
        {"close_command", [](driver_state& s) { return skerrick::close_command(s, 0x80); },
         "80 05 40 04 80 00 00"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        FakeLink link;
        link.open();
        // Each command's answer of success: the card request's with a serial number, the read's
        // with a block, the others' without data.
        const std::string name = c.name;
        link.line.answer_next_write(0, name == "request_card" ? kCardAnswer
                                       : name == "read_block" ? kBlockAnswer
                                                              : kSuccess);
        EXPECT_EQ(c.send(link.state), 0x9000);
        ASSERT_EQ(link.line.writes.size(), 1u);
        EXPECT_EQ(sent(link, 0), c.bytes);
    }
}

TEST(CommandFrames, ParametersAreAtLeastTwoUpperCaseDigits) {
    struct Case {
        std::int32_t value;
        const char* text;
    };
    // The value is not cut to a byte: 256 gives three digits and -1 gives the eight of its 32-bit
    // pattern. A caller that builds a one-byte field has to check the range first.
    constexpr Case kCases[] = {{0, "00"}, {10, "0A"}, {255, "FF"}, {256, "100"}, {-1, "FFFFFFFF"}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(skerrick::byte_hex(c.value), c.text);
    }
}

TEST(CommandFrames, AnswersAreHandedOnOnlyOnSuccess) {
    using Reader = int (*)(driver_state&, std::uint8_t*, std::uint8_t*);
    const Reader kReaders[] = {
        [](driver_state& s, std::uint8_t* a, std::uint8_t* n) {
            return skerrick::request_card(s, 0, a, n);
        },
        [](driver_state& s, std::uint8_t* a, std::uint8_t* n) {
            return skerrick::read_block(s, 0, a, n);
        },
    };
    for (const auto& [read, success] :
         {std::pair<Reader, Bytes>{kReaders[0], kCardAnswer}, {kReaders[1], kBlockAnswer}}) {
        FakeLink link;
        link.open();
        std::uint8_t answer[256];
        std::memset(answer, 0xEE, sizeof answer);
        std::uint8_t length = 99;
        link.line.answer_next_write(0, bytes_of_hex("80 04 12 34 69 82"));
        EXPECT_EQ(read(link.state, answer, &length), 0x6982);
        EXPECT_EQ(length, 99);
        EXPECT_EQ(answer[0], 0xEE);

        link.line.answer_next_write(0, success);
        EXPECT_EQ(read(link.state, answer, &length), 0x9000);
        EXPECT_EQ(hex_of(Bytes(answer, answer + length)), hex_of(success));
    }
}

TEST(DriverState, StartsUnlinkedWithTheInitialKeyInBothFields) {
    const driver_state state;
    EXPECT_EQ(state.transport, nullptr);
    EXPECT_EQ(state.port_handle, skerrick::kNoPort);
    EXPECT_EQ(state.link_state, skerrick::link_none);
    EXPECT_EQ(state.card_number, "");
    EXPECT_EQ(state.logged_sector, -1);
    EXPECT_EQ(state.login_key, SKERRICK_INITIAL_KEY);
    EXPECT_EQ(state.change_key, SKERRICK_INITIAL_KEY);
    // Twelve hex digits are the 6 bytes that a login frame carries.
    EXPECT_EQ(std::string(SKERRICK_INITIAL_KEY).size(), 12u);
    EXPECT_EQ(state.platform, &skerrick::system_serial_platform());
}

// A link whose line answers the select and the close command with success and the card
// request with a card, or with "no card".
struct CardLink : FakeLink {
    // The responder looks at this field and the next one at each write, so a test can remove the
    // card or refuse the select between two calls.
    bool card_present = true;
    Bytes select_answer = kSuccess;
    CardLink() {
        // The responder holds a pointer to this object, so a CardLink must stay where it was built
        // and not be copied.
        line.responder = [this](const Bytes& frame) -> Bytes {
            // The select is the one frame with A0 in its third byte. The others have 40 there and
            // are told apart by the fourth byte, where 0A is the card request.
            if (frame.size() >= 4 && frame[2] == 0xA0) {
                return select_answer;
            }
            if (frame.size() >= 4 && frame[3] == 0x0A) {
                return card_present ? kCardAnswer : kNoCard;
            }
            return kSuccess;
        };
    }
    std::string card_number() const {
        char buffer[9];
        // Filling the buffer first means that a zero byte found in it was written by
        // rf_rd_cardnum. Nine bytes hold eight digits and that zero.
        std::memset(buffer, 'x', sizeof buffer);
        skerrick::rf_rd_cardnum(state, buffer);
        return std::string(buffer);
    }
};

// Only link_begun lets rf_link_com open the port and send the select. In the other states it does
// nothing on the line and still returns 0, so the return value alone does not tell whether a link
// exists.
TEST(LinkState, DecidesWhatRfLinkComDoes) {
    struct Case {
        const char* name;
        void (*prepare)(driver_state&);
        std::int32_t state;
        bool opens;
    };
    constexpr Case kCases[] = {
        {"after load", [](driver_state&) {}, skerrick::link_none, false},
        {"after link_begin", [](driver_state& s) { skerrick::link_begin(s); }, skerrick::link_begun,
         true},
        {"after rf_unlink_com",
         [](driver_state& s) {
             skerrick::link_begin(s);
             skerrick::rf_unlink_com(s);
         },
         skerrick::link_unlinked, false},
        {"after link_end",
         [](driver_state& s) {
             skerrick::link_begin(s);
             skerrick::link_end(s);
         },
         skerrick::link_ended, false},
        {"link_begin again after link_end",
         [](driver_state& s) {
             skerrick::link_begin(s);
             skerrick::link_end(s);
             skerrick::link_begin(s);
         },
         skerrick::link_begun, true},
        {"after rf_unlink_com with the port still open",
         [](driver_state& s) {
             // Here the preparation itself opens the port and sends a select, and rf_unlink_com
             // leaves the port open.
             skerrick::link_begin(s);
             skerrick::rf_link_com(s, 2);
             skerrick::rf_unlink_com(s);
         },
         skerrick::link_unlinked, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        CardLink link;
        c.prepare(link.state);
        EXPECT_EQ(link.state.link_state, c.state);
        // Taken after the preparation, so that the checks below measure rf_link_com alone. In the
        // last case one open and one write have already happened, and both differences must be 0.
        const bool was_open = link.line.is_open();
        const std::size_t opens_before = link.line.opened_names.size();
        const std::size_t writes_before = link.line.writes.size();
        EXPECT_EQ(skerrick::rf_link_com(link.state, 2), 0);
        EXPECT_EQ(link.line.opened_names.size() - opens_before, c.opens ? 1u : 0u);
        EXPECT_EQ(link.line.is_open(), c.opens || was_open);
        // Linking sends the select and nothing else; a no-op sends nothing.
        EXPECT_EQ(link.line.writes.size() - writes_before, c.opens ? 1u : 0u);
        // A single space is the cleared number, which rf_link_com sets even where it does nothing
        // else.
        EXPECT_EQ(link.card_number(), " ");
    }
}

TEST(RfLinkCom, RepeatsOnlyTheSelectWhileThePortIsOpen) {
    CardLink link;
    skerrick::link_begin(link.state);
    EXPECT_EQ(skerrick::rf_link_com(link.state, 2), 0);
    EXPECT_EQ(skerrick::rf_link_com(link.state, 5), 0);
    // The port argument counts from 0, so 2 opens COM3. The later call with 5 does not open COM6:
    // while a port is open the argument has no effect.
    EXPECT_EQ(link.line.opened_names, std::vector<std::string>{"COM3"});
    ASSERT_EQ(link.line.writes.size(), 2u);
    EXPECT_EQ(link.line.writes[0], link.line.writes[1]);
    EXPECT_EQ(link.line.writes[0][2], 0xA0);
}

TEST(RfLinkCom, PassesARefusedSelectThroughAndKeepsThePort) {
    CardLink link;
    link.select_answer = bytes_of_hex("80 02 6A 82");
    skerrick::link_begin(link.state);
    // The status word comes back unchanged, whereas a successful select is turned into 0.
    EXPECT_EQ(skerrick::rf_link_com(link.state, 2), 0x6A82);
    EXPECT_TRUE(link.line.is_open());
    EXPECT_EQ(link.state.link_state, skerrick::link_begun);
    link.select_answer = kSuccess;
    EXPECT_EQ(skerrick::rf_link_com(link.state, 2), 0);
    // The second call repeats the select on the port that stayed open, so there is still just one
    // open.
    EXPECT_EQ(link.line.opened_names.size(), 1u);
}

TEST(RfLinkCom, FailedOpenSendsNothingAndIsRetriedNextTime) {
    CardLink link;
    link.line.open_fails = true;
    skerrick::link_begin(link.state);
    EXPECT_EQ(skerrick::rf_link_com(link.state, 2), -1);
    EXPECT_TRUE(link.line.writes.empty());
    link.line.open_fails = false;
    EXPECT_EQ(skerrick::rf_link_com(link.state, 2), 0);
    // The fake line lists failed attempts too, so one failure and one success make two names.
    EXPECT_EQ(link.line.opened_names.size(), 2u);
}

// A plain FakeLink has no responder, so the select gets no answer. The result is -4, unlike the -1
// of a failed open, and the port stays open.
TEST(RfLinkCom, SilentReaderGivesTheTransportCode) {
    FakeLink link;
    skerrick::link_begin(link.state);
    EXPECT_EQ(skerrick::rf_link_com(link.state, 2), -4);
    EXPECT_TRUE(link.line.is_open());
}

TEST(CardNumber, FollowsItsCycle) {
    CardLink link;
    EXPECT_EQ(link.card_number(), "");  // before anything: only the zero byte
    skerrick::link_begin(link.state);
    EXPECT_EQ(link.card_number(), " ");
    ASSERT_EQ(skerrick::rf_link_com(link.state, 2), 0);
    EXPECT_EQ(link.card_number(), " ");
    EXPECT_EQ(skerrick::rf_card(link.state), 0);
    EXPECT_EQ(link.card_number(), "1A2B3C4D");
    link.card_present = false;
    EXPECT_EQ(skerrick::rf_card(link.state), -1);
    EXPECT_EQ(link.card_number(), "1A2B3C4D");  // a failed search keeps it
    EXPECT_EQ(skerrick::rfsim_card(link.state), -1);
    EXPECT_EQ(link.card_number(), "1A2B3C4D");
    // After this the state is link_unlinked, so the next rf_link_com opens and sends nothing, yet
    // it returns 0 and clears the number. The port is still open, which is why rfsim_card finds
    // the card again below.
    skerrick::rf_unlink_com(link.state);
    EXPECT_EQ(skerrick::rf_link_com(link.state, 2), 0);
    EXPECT_EQ(link.card_number(), " ");  // every rf_link_com clears it, in any state
    link.card_present = true;
    EXPECT_EQ(skerrick::rfsim_card(link.state), 0);
    EXPECT_EQ(link.card_number(), "1A2B3C4D");
    skerrick::link_begin(link.state);
    EXPECT_EQ(link.card_number(), " ");
}

TEST(CardNumber, IsTheFirstEightDigitsOfTheAnswerAfterItsHeader) {
    struct Case {
        const char* answer;
        const char* number;
    };
    constexpr Case kCases[] = {
        {"80 06 1A 2B 3C 4D 90 00", "1A2B3C4D"},
        {"80 09 de ad be ef 01 02 03 90 00", "DEADBEEF"},
        {"80 0C 01 02 03 04 05 06 07 08 09 0A 90 00", "01020304"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.answer);
        CardLink link;
        link.open();
        link.line.responder = [&](const Bytes&) { return bytes_of_hex(c.answer); };
        EXPECT_EQ(skerrick::rf_card(link.state), 0);
        EXPECT_EQ(link.card_number(), c.number);
    }
}

// The two searches differ in three ways: rf_card makes 10 tries with pauses of 100 ms, while
// rfsim_card first sends a close command and then makes 3 tries with pauses of 110 ms.
TEST(CardSearch, TriesAndSleepsAsEachSearchDoes) {
    struct Case {
        const char* name;
        int (*search)(driver_state&);
        bool close_first;
        int tries;
        std::uint32_t pause_ms;
    };
    constexpr Case kCases[] = {
        {"rf_card", skerrick::rf_card, false, 10, 100},
        {"rfsim_card", skerrick::rfsim_card, true, 3, 110},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        CardLink link;
        link.open();
        link.card_present = false;
        EXPECT_EQ(c.search(link.state), -1);

        // The close command, when there is one, is write 0 and moves the card requests up by one.
        const std::size_t first_try = c.close_first ? 1 : 0;
        if (c.close_first) {
            EXPECT_EQ(sent(link, 0), "80 05 40 04 00 00 00");
        }
        ASSERT_EQ(link.line.writes.size(), first_try + c.tries);
        for (std::size_t i = first_try; i < link.line.writes.size(); ++i) {
            EXPECT_EQ(sent(link, i), kRequestCard);
        }
        // The close command's poll, then 1 ms, then per try one poll and the pause.
        std::vector<std::uint32_t> expected;
        if (c.close_first) {
            expected.push_back(100);
        }
        expected.push_back(1);
        for (int i = 0; i < c.tries; ++i) {
            expected.push_back(100);
            // The pause also follows the last try. A search without a card therefore takes 1 + 10
            // * 200 = 2001 ms in rf_card and 100 + 1 + 3 * 210 = 731 ms in rfsim_card.
            expected.push_back(c.pause_ms);
        }
        EXPECT_EQ(link.line.sleeps, expected);
    }
}

TEST(CardSearch, StopsAtTheFirstAnswer) {
    CardLink link;
    link.open();
    int requests = 0;
    // The first three requests find no card and the fourth does. Counting every frame as a request
    // works because rf_card sends no close command.
    link.line.responder = [&](const Bytes&) { return ++requests < 4 ? kNoCard : kCardAnswer; };
    EXPECT_EQ(skerrick::rf_card(link.state), 0);
    EXPECT_EQ(link.line.writes.size(), 4u);
    EXPECT_EQ(link.card_number(), "1A2B3C4D");
}

TEST(CardSearch, WithoutAPortSleepsThroughEveryTry) {
    struct Case {
        const char* name;
        int (*search)(driver_state&);
        std::uint32_t total_ms;
    };
    // Without a port nothing is written and no answer is polled for, so only the first millisecond
    // and the pauses remain: 1001 ms and 331 ms. The caller still waits that long for its -1.
    constexpr Case kCases[] = {
        {"rf_card", skerrick::rf_card, 1 + 10 * 100},
        {"rfsim_card", skerrick::rfsim_card, 1 + 3 * 110},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        FakeLink link;
        EXPECT_EQ(c.search(link.state), -1);
        EXPECT_EQ(link.line.now_ms, c.total_ms);
        EXPECT_TRUE(link.line.writes.empty());
    }
}

TEST(LinkEnd, SendsTheCloseCommandAndClosesThePort) {
    CardLink link;
    skerrick::link_begin(link.state);
    ASSERT_EQ(skerrick::rf_link_com(link.state, 2), 0);
    // Replaced after linking, so that the select succeeds and only the close command gets an error
    // status.
    link.line.responder = [](const Bytes&) { return bytes_of_hex("80 02 6F 00"); };
    EXPECT_EQ(skerrick::link_end(link.state), 0);  // the close answer is not looked at
    // Write 0 was the select. The parameter here is 80, whereas the close command at the start of
    // rfsim_card carries 00.
    EXPECT_EQ(sent(link, 1), "80 05 40 04 80 00 00");
    EXPECT_EQ(link.line.closes, 1);
    EXPECT_EQ(link.state.port_handle, skerrick::kNoPort);
    EXPECT_EQ(link.state.transport, nullptr);
    EXPECT_EQ(link.state.link_state, skerrick::link_ended);
}

// With no port open link_end still reports success, and it leaves the card number and the
// logged-in sector as they were.
TEST(LinkEnd, WithoutAPortSendsNothing) {
    FakeLink link;
    link.state.card_number = "1A2B3C4D";
    link.state.logged_sector = 3;
    EXPECT_EQ(skerrick::link_end(link.state), 0);
    EXPECT_TRUE(link.line.writes.empty());
    EXPECT_EQ(link.line.closes, 0);
    EXPECT_EQ(link.state.card_number, "1A2B3C4D");
    EXPECT_EQ(link.state.logged_sector, 3);
}

TEST(LinkBegin, ClearsTheLoginCacheAndLeavesPortAndKeys) {
    CardLink link;
    link.open();
    link.state.logged_sector = 5;
    link.state.login_key = "A0A1A2A3A4A5";
    EXPECT_EQ(skerrick::link_begin(link.state), 0);
    // -1 stands for no sector, as in a fresh driver_state. The key is a setting and not part of
    // the login cache, so it survives.
    EXPECT_EQ(link.state.logged_sector, -1);
    EXPECT_EQ(link.state.login_key, "A0A1A2A3A4A5");
    EXPECT_TRUE(link.line.is_open());
}

// rf_unlink_com changes the link state but does not close the port, and rf_card works on the open
// port without looking at that state. Closing is left to link_end.
TEST(RfUnlinkCom, KeepsCardOperationsWorking) {
    CardLink link;
    skerrick::link_begin(link.state);
    ASSERT_EQ(skerrick::rf_link_com(link.state, 2), 0);
    skerrick::rf_unlink_com(link.state);
    EXPECT_EQ(link.state.link_state, skerrick::link_unlinked);
    EXPECT_TRUE(link.line.is_open());
    EXPECT_EQ(skerrick::rf_card(link.state), 0);
}

TEST(RfsimClse, PassesTheRawResultAndRefusesNonByteParameters) {
    struct Case {
        std::int32_t p;
        const char* answer;
        int result;
        const char* sent;
    };
    // Accepted values are 0 to 255. Anything else returns -1 before a frame is sent, so a wide
    // value never reaches the one-byte field. Success is the raw 0x9000, which is 36864, and not 0
    // as in rf_link_com.
    constexpr Case kCases[] = {
        {0, "80 02 90 00", 36864, "80 05 40 04 00 00 00"},
        {0x80, "80 02 90 00", 36864, "80 05 40 04 80 00 00"},
        {255, "80 02 6D 00", 0x6D00, "80 05 40 04 FF 00 00"},
        {256, "80 02 90 00", -1, "(nothing)"},
        {-1, "80 02 90 00", -1, "(nothing)"},
        {0x7FFFFFFF, "80 02 90 00", -1, "(nothing)"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.p);
        FakeLink link;
        link.open();
        link.line.answer_next_write(0, bytes_of_hex(c.answer));
        EXPECT_EQ(skerrick::rfsim_clse(link.state, c.p), c.result);
        EXPECT_EQ(sent(link, 0), c.sent);
    }
}

// The exported functions on the process-wide record, wired to the fake line.
class Exports : public ::testing::Test {
  protected:
    // The exported functions take no state argument and work on the one process-wide record, so
    // each test starts it afresh and points it at the fake platform before the first call.
    Exports() {
        skerrick::process_state() = driver_state{};
        skerrick::process_state().platform = &skerrick_test::FakeLine::platform();
        line.responder = [](const Bytes& frame) {
            return frame.size() >= 4 && frame[3] == 0x0A ? kCardAnswer : kSuccess;
        };
    }
    // Runs before the line member is destroyed, so the record goes back to its defaults, with the
    // system platform, while the fake line still exists.
    ~Exports() override { skerrick::process_state() = driver_state{}; }
    skerrick_test::FakeLine line;
};

TEST_F(Exports, RunTheCardLink) {
    char buffer[9] = "xxxxxxxx";
    // The leading colons select the exported functions; the skerrick versions of the same names
    // take the state as an argument.
    EXPECT_EQ(::rf_link_com(2), 0);  // before link_begin: nothing
    EXPECT_TRUE(line.opened_names.empty());
    EXPECT_EQ(::link_begin(), 0);
    EXPECT_EQ(::rf_link_com(2), 0);
    EXPECT_EQ(::rf_card(), 0);
    EXPECT_EQ(::rf_rd_cardnum(buffer), 0);
    EXPECT_STREQ(buffer, "1A2B3C4D");
    EXPECT_EQ(::rfsim_card(), 0);
    EXPECT_EQ(::rfsim_clse(0), 36864);
    ::rf_unlink_com();
    // A no-op, because the state is link_unlinked. The port from the first link is still open, so
    // link_end has a close command to send and one port to close.
    EXPECT_EQ(::rf_link_com(2), 0);
    EXPECT_EQ(::link_end(), 0);
    EXPECT_EQ(line.closes, 1);
    ASSERT_FALSE(line.writes.empty());
    EXPECT_EQ(hex_of(line.writes.back()), "80 05 40 04 80 00 00");
}

TEST_F(Exports, TurnAFaultIntoMinus1) {
    struct Case {
        const char* name;
        std::int32_t (*call)();
    };
    // The order matters: rf_link_com comes first and opens the port before its select throws, and
    // link_end comes last. Without an open port link_end would return 0 and never reach the
    // throwing write.
    constexpr Case kCases[] = {
        {"rf_link_com", [] { return ::rf_link_com(2); }},
        {"rf_card", [] { return ::rf_card(); }},
        {"rfsim_card", [] { return ::rfsim_card(); }},
        {"rfsim_clse", [] { return ::rfsim_clse(0); }},
        {"link_end", [] { return ::link_end(); }},
    };
    ::link_begin();
    line.throw_on_write = true;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // Set directly before each call, so that no case depends on the state in which the failed
        // call before it left the record.
        skerrick::process_state().link_state = skerrick::link_begun;
        // Starts at 0 so that a call that throws before the assignment cannot pass for the
        // expected -1.
        std::int32_t result = 0;
        EXPECT_NO_THROW(result = c.call());
        EXPECT_EQ(result, -1);
    }
}

}  // namespace
