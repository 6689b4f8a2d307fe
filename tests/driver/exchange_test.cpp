// Opening the port and the frame exchange, on the fake line and clock.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "fake_serial.h"
#include "transport.h"
#include "uMCard.h"
#include "uPublicDll.h"
#include "urfSimCom.h"

namespace {

using skerrick::exchange;
using skerrick::exchange_hex;
using skerrick::kNoPort;
using skerrick_test::Bytes;
using skerrick_test::bytes_of_hex;
using skerrick_test::FakeLink;
using skerrick_test::hex_of;

// The index counts from zero, so index 8 is COM9 and index 9 is COM10, the first to need the
// device path: Windows resolves the short form just for COM1 to COM9. The name handed to the line
// and the one kept in the state must agree.
TEST(DeviceName, IsComBelowTenAndTheDevicePathFromTen) {
    struct Case {
        int index;
        const char* name;
    };
    constexpr Case kCases[] = {
        {0, "COM1"}, {2, "COM3"}, {8, "COM9"}, {9, "\\\\.\\COM10"}, {15, "\\\\.\\COM16"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.index);
        // Every case needs its own link, because a port that is already open would make the next
        // open_port return 0 without opening the new name.
        FakeLink link;
        EXPECT_EQ(skerrick::open_port(link.state, c.index), 0);
        ASSERT_EQ(link.line.opened_names.size(), 1u);
        EXPECT_EQ(link.line.opened_names[0], c.name);
        EXPECT_EQ(link.state.port_name, c.name);
    }
}

// The row is set by open_port and cleared by close_port, and the exchange depends on it: with no
// row there is nothing to send through.
TEST(Transports, AnOpenSerialPortKeepsItsRowUntilItCloses) {
    FakeLink link;
    EXPECT_EQ(link.state.transport, nullptr);
    ASSERT_EQ(skerrick::open_port(link.state, 2), 0);
    EXPECT_EQ(link.state.transport, &skerrick::kSerialTransport);
    EXPECT_STREQ(link.state.transport->name, "serial");
    skerrick::close_port(link.state);
    EXPECT_EQ(link.state.transport, nullptr);
    EXPECT_EQ(link.line.closes, 1);
    // Nothing open: the exchange fails at once and sends nothing.
    std::uint8_t answer[256];
    // Starts at a non-zero value so that the 0 expected below proves the exchange resets the
    // length even when it fails before any input or output.
    std::uint8_t length = 7;
    const std::uint8_t frame[] = {0x80, 0x05, 0x40, 0x0A, 0x00, 0x00, 0x00};
    EXPECT_EQ(exchange(link.state, frame, sizeof frame, answer, &length), skerrick::kNoPortOpen);
    EXPECT_EQ(length, 0);
    EXPECT_TRUE(link.line.writes.empty());
}

// open_port reads the current settings, changes four fields and writes the result back. The
// starting values all differ from the expected ones, so a field left unset cannot pass by chance.
TEST(OpenPort, SetsTheFourLineFieldsAndKeepsTheRest) {
    FakeLink link;
    link.line.reported_settings.BaudRate = 9600;
    link.line.reported_settings.ByteSize = 7;
    link.line.reported_settings.Parity = 2;
    link.line.reported_settings.StopBits = 2;
    for (std::size_t i = 0; i < sizeof link.line.reported_settings.native; ++i) {
        // Fills the native part with 1, 2, 3 and so on, so that a cleared, shifted or rebuilt
        // block fails the memcmp below.
        link.line.reported_settings.native[i] = static_cast<unsigned char>(i + 1);
    }
    ASSERT_EQ(skerrick::open_port(link.state, 2), 0);
    ASSERT_EQ(link.line.applied_settings.size(), 1u);
    const skerrick::PortSettings& applied = link.line.applied_settings[0];
    EXPECT_EQ(applied.BaudRate, 115200u);
    EXPECT_EQ(applied.ByteSize, 8);
    EXPECT_EQ(applied.Parity, 0);
    EXPECT_EQ(applied.StopBits, 0);
    EXPECT_EQ(
        std::memcmp(applied.native, link.line.reported_settings.native, sizeof applied.native), 0);
    EXPECT_EQ(link.state.port_handle, skerrick_test::FakeLine::kHandle);
}

// With a port open, the index of a later call is ignored: asking for 7 still reports success, but
// the state stays on COM3. Changing ports takes a close_port first.
TEST(OpenPort, OpensOnceWhateverIndexFollows) {
    FakeLink link;
    ASSERT_EQ(skerrick::open_port(link.state, 2), 0);
    EXPECT_EQ(skerrick::open_port(link.state, 7), 0);
    EXPECT_EQ(link.line.opened_names.size(), 1u);
    EXPECT_EQ(link.line.applied_settings.size(), 1u);
    EXPECT_EQ(link.state.port_name, "COM3");
}

// A failed open must leave neither handle nor row behind, or the next call would take the port for
// open and return 0 without trying. The two names recorded at the end are the failed attempt and
// the retry.
TEST(OpenPort, FailedOpenLeavesNoPortAndIsRetried) {
    FakeLink link;
    link.line.open_fails = true;
    EXPECT_EQ(skerrick::open_port(link.state, 4), -1);
    EXPECT_EQ(link.state.port_handle, kNoPort);
    EXPECT_EQ(link.state.transport, nullptr);
    link.line.open_fails = false;
    EXPECT_EQ(skerrick::open_port(link.state, 4), 0);
    EXPECT_EQ(link.line.opened_names.size(), 2u);
}

// Here -1 does not mean that nothing is open. The handle and row are already stored when the
// settings read fails, so the caller still has to call close_port to release them.
TEST(OpenPort, FailedSettingsReadKeepsTheHandleOpen) {
    FakeLink link;
    link.line.get_settings_fails = true;
    EXPECT_EQ(skerrick::open_port(link.state, 2), -1);
    EXPECT_EQ(link.state.port_handle, skerrick_test::FakeLine::kHandle);
    EXPECT_EQ(link.state.transport, &skerrick::kSerialTransport);
    EXPECT_TRUE(link.line.applied_settings.empty());
    // Counts as open: a second call does not reopen, and close_port releases it.
    EXPECT_EQ(skerrick::open_port(link.state, 2), 0);
    EXPECT_EQ(link.line.opened_names.size(), 1u);
    EXPECT_EQ(skerrick::close_port(link.state), 0);
    EXPECT_EQ(link.line.closes, 1);
    EXPECT_EQ(link.state.port_handle, kNoPort);
    EXPECT_EQ(link.state.transport, nullptr);
}

// The result of applying the settings is not passed on, so a 0 from open_port does not prove that
// the line runs at the requested speed.
TEST(OpenPort, RefusedSettingsAreNotReported) {
    FakeLink link;
    link.line.set_settings_fails = true;
    EXPECT_EQ(skerrick::open_port(link.state, 2), 0);
}

// Closing is safe to repeat: it returns 0 and must not hand the empty handle value to the line,
// which the close count of 0 shows.
TEST(ClosePort, WithoutAPortDoesNothing) {
    FakeLink link;
    EXPECT_EQ(skerrick::close_port(link.state), 0);
    EXPECT_EQ(link.line.closes, 0);
}

// An exchange over the fake line, with the answer buffer pre-filled so that untouched bytes
// show.
class Exchange : public ::testing::Test {
  protected:
    Exchange() {
        link.open();
        std::memset(answer, 0xEE, sizeof answer);
    }
    // Notes the clock before the exchange, so elapsed() measures this run alone, even when a test
    // runs several or moves the clock first.
    int run(const Bytes& frame) {
        start = link.line.now_ms;
        return exchange(link.state, frame.data(), static_cast<std::uint32_t>(frame.size()), answer,
                        &answer_length);
    }
    int run_hex(const std::string& text) {
        start = link.line.now_ms;
        return exchange_hex(link.state, text, answer, &answer_length);
    }
    std::uint32_t elapsed() const { return link.line.elapsed_since(start); }
    Bytes answer_bytes() const { return Bytes(answer, answer + answer_length); }
    // Holds when no byte of the buffer changed and the length was set to 0. Failing exchanges must
    // meet both, so a caller never sees part of an answer.
    bool answer_untouched() const {
        for (const std::uint8_t b : answer) {
            if (b != 0xEE) {
                return false;
            }
        }
        return answer_length == 0;
    }

    FakeLink link;
    std::uint8_t answer[256];
    // Neither 0 nor a length used by these tests, so a 0 afterwards was written by the exchange.
    std::uint8_t answer_length = 99;
    std::uint32_t start = 0;
    const Bytes request = bytes_of_hex("80 05 40 0A 00 00 00");
};

// The exchange sleeps 100 ms before it first looks at the line, so even an immediate answer costs
// one sleep. The second byte, 06, announces six more, which makes the answer complete at 2 + 6 = 8
// bytes; the last two, 90 00, become the status 0x9000.
TEST_F(Exchange, AnswerAtOnceTakesOnePoll) {
    link.line.answer_next_write(0, bytes_of_hex("00 06 12 34 56 78 90 00"));
    EXPECT_EQ(run(request), 0x9000);
    EXPECT_EQ(hex_of(answer_bytes()), "00 06 12 34 56 78 90 00");
    EXPECT_EQ(link.line.sleeps, std::vector<std::uint32_t>{100});
    ASSERT_EQ(link.line.writes.size(), 1u);
    EXPECT_EQ(link.line.writes[0], request);
}

// An answer is complete once it holds the length byte plus two. The status is then the last two
// bytes received, high byte first, not the two at the announced end: 80 02 90 00 12 34 needs four
// bytes, has six, and gives 0x1234.
TEST_F(Exchange, CompletionFollowsTheLengthByte) {
    struct Case {
        const char* name;
        const char* arriving;
        int status;
        const char* returned;
    };
    constexpr Case kCases[] = {
        {"length 0: complete at two bytes, status from the header", "6A 00", 0x6A00, "6A 00"},
        {"status word 0000 is no answer, not success", "60 02 00 00", -4, ""},
        {"nor two zero bytes of noise", "00 00", -4, ""},
        {"status only", "80 02 90 00", 0x9000, "80 02 90 00"},
        {"another status word", "80 02 69 82", 0x6982, "80 02 69 82"},
        {"extra bytes in the completing poll are kept", "80 02 90 00 12 34", 0x1234,
         "80 02 90 00 12 34"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        link.line.answer_next_write(0, bytes_of_hex(c.arriving));
        EXPECT_EQ(run(request), c.status);
        EXPECT_EQ(hex_of(answer_bytes()), c.returned);
        // Also holds for the 0000 cases: they are rejected as soon as the answer is complete, not
        // by waiting for the time-out that shares the code -4.
        EXPECT_EQ(elapsed(), 100u);
    }
}

TEST(ExchangeStatus0000, NeverReadsAsSuccessInTheOperationsAbove) {
    // Every answer is 60 02 00 00: before, the operations passed 0000 on as 0, their success.
    FakeLink link;
    link.open();
    // Replies to every write, so an operation that sends several frames meets the zero status at
    // whichever step it reaches.
    link.line.responder = [](const Bytes&) { return bytes_of_hex("60 02 00 00"); };
    char buffer[64];
    std::memset(buffer, 0x55, sizeof buffer);
    EXPECT_NE(skerrick::select_application(link.state), 0);
    EXPECT_NE(skerrick::write_block_text(link.state, 9, std::string(32, 'A'), 0), 0);
    EXPECT_NE(skerrick::read_block_text(link.state, 9, 16, buffer, 0), 0);
    EXPECT_NE(skerrick::read_balance(link.state, buffer), 0);
    EXPECT_EQ(buffer[0], 0x55) << "nothing handed out";
}

// The pieces are picked up by the polls at 100, 5000, 9900 and 14900 ms. No gap exceeds 5000 ms,
// and each piece that arrives restarts the silence count. Length byte 06 asks for eight bytes: 1 +
// 2 + 2 + 3.
TEST_F(Exchange, AnswerInPiecesCompletesOverManyPolls) {
    // Each piece within 5 s of the one before; the whole exchange takes far longer than 5 s.
    link.line.arrive_at(50, bytes_of_hex("80"));
    link.line.arrive_at(4950, bytes_of_hex("06 11"));
    link.line.arrive_at(9900, bytes_of_hex("22 33"));
    link.line.arrive_at(14850, bytes_of_hex("44 90 00"));
    EXPECT_EQ(run(request), 0x9000);
    EXPECT_EQ(hex_of(answer_bytes()), "80 06 11 22 33 44 90 00");
    EXPECT_EQ(elapsed(), 14900u);
}

// The length byte asks for eight bytes and three come. At 5300 ms the silence is exactly 5000 ms,
// which is not yet over the limit; the poll at 5400 ms ends it. The three bytes are discarded, not
// handed out.
TEST_F(Exchange, SilenceAfterThePartialAnswerEndsWithMinus4) {
    link.line.arrive_at(250, bytes_of_hex("80 06 12"));
    EXPECT_EQ(run(request), -4);
    // Last data at the 300 ms poll; 5000 ms later one more poll, then the end.
    EXPECT_EQ(elapsed(), 300u + 5100u);
    EXPECT_TRUE(answer_untouched());
}

TEST_F(Exchange, SilenceWithoutDataRunsFromTheStart) {
    EXPECT_EQ(run(request), -4);
    EXPECT_EQ(elapsed(), 5100u);
    EXPECT_EQ(link.line.sleeps.size(), 51u);
    EXPECT_TRUE(answer_untouched());
}

// The silence count starts before the write, not after it. With 3000 ms spent writing, 21 sleeps
// of 100 ms bring the total to 5100 ms, the same as for an instant write.
TEST_F(Exchange, SilenceCountsTheTimeSpentWriting) {
    link.line.write_duration_ms = 3000;
    EXPECT_EQ(run(request), -4);
    EXPECT_EQ(elapsed(), 5100u);
    EXPECT_EQ(link.line.sleeps.size(), 21u);
}

TEST_F(Exchange, ExactlyFiveSecondsOfSilenceGetsOneMorePoll) {
    // Data at the 100 ms poll; the poll at 5100 ms (exactly 5000 ms of silence) is followed by
    // one more, which finds the rest.
    link.line.answer_next_write(0, bytes_of_hex("80 02"));
    link.line.arrive_at(5200, bytes_of_hex("90 00"));
    EXPECT_EQ(run(request), 0x9000);
    EXPECT_EQ(elapsed(), 5200u);
}

// The 32-bit millisecond clock passes zero about two seconds into the wait. Unsigned subtraction
// of the start from the current time still gives the right span, whereas comparing against a
// computed end time would fail here.
TEST_F(Exchange, SilenceTimeOutSurvivesTheClockWrapping) {
    link.line.now_ms = 0xFFFFFFFFu - 2000;
    EXPECT_EQ(run(request), -4);
    EXPECT_EQ(elapsed(), 5100u);
}

// 255 is the most the one-byte answer length can express: 253 announced bytes plus the two in
// front.
TEST_F(Exchange, AnswerOfTheLongestLengthIsTaken) {
    Bytes longest(255, 0x11);
    longest[1] = 253;
    longest[253] = 0x90;
    longest[254] = 0x00;
    link.line.answer_next_write(0, longest);
    EXPECT_EQ(run(request), 0x9000);
    EXPECT_EQ(answer_length, 255);
    EXPECT_EQ(answer_bytes(), longest);
}

// The limit is checked against the bytes already held plus those waiting, before they are read:
// 200 + 56 = 256 is refused just as 250 + 30 = 280 is. This keeps the 256-byte buffer from
// overflowing and leaves the crossing bytes on the line.
TEST(ExchangeLimit, AnswerReaching256BytesIsRefusedAndTheCrossingPollStaysUnread) {
    struct Case {
        const char* name;
        std::size_t first;
        std::size_t crossing;
    };
    constexpr Case kCases[] = {
        {"exactly 256 in one poll", 0, 256},
        {"exactly 256 over two polls", 200, 56},
        {"over 256 over two polls", 250, 30},
    };
    const Bytes request = bytes_of_hex("80 05 40 0A 00 00 00");
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        FakeLink link;
        link.open();
        Bytes first(c.first, 0x22);
        if (!first.empty()) {
            first[1] = 0xFF;  // announces more than fits
            link.line.arrive_at(100, first);
        }
        link.line.arrive_at(200, Bytes(c.crossing, 0x33));
        std::uint8_t answer[256];
        std::memset(answer, 0xEE, sizeof answer);
        std::uint8_t answer_length = 7;
        EXPECT_EQ(exchange(link.state, request.data(), 7, answer, &answer_length), -3);
        EXPECT_EQ(answer_length, 0);
        // Bytes taken by an earlier poll must not reach the caller either.
        EXPECT_EQ(answer[0], 0xEE);
        EXPECT_EQ(link.line.unread(), c.crossing);
        EXPECT_EQ(link.line.reads, c.first == 0 ? 0 : 1);
    }
}

// Without the drop, a leftover 90 00 would count as a complete answer with length 0 and report
// success. A leftover 6A would turn the following 60 into the length byte, so 98 bytes would be
// awaited and the exchange would time out.
TEST(ExchangeStaleBytes, AreDroppedBeforeTheRequestIsWritten) {
    // Bytes of an earlier exchange are waiting before the request goes out; the real answer, a
    // refusal, follows 250 ms after the write and is what the exchange returns.
    struct Case {
        const char* name;
        Bytes stale;
    };
    const Case kCases[] = {
        {"a late success must not pass for this answer", bytes_of_hex("90 00")},
        {"a late piece is not joined to the real answer", bytes_of_hex("80 02")},
        {"a late byte does not misframe the real answer", bytes_of_hex("6A")},
        {"more than one read's worth", Bytes(700, 0x90)},
    };
    const Bytes request = bytes_of_hex("80 05 40 0A 00 00 00");
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        FakeLink link;
        link.open();
        link.line.arrive_at(0, c.stale);
        link.line.answer_next_write(250, bytes_of_hex("60 02 69 82"));
        std::uint8_t answer[256];
        std::uint8_t answer_length = 0;
        EXPECT_EQ(exchange(link.state, request.data(), 7, answer, &answer_length), 0x6982);
        EXPECT_EQ(hex_of(Bytes(answer, answer + answer_length)), "60 02 69 82");
        // The write happens at 0 ms, the answer comes at 250 and the poll at 300 finds it, so
        // dropping the old bytes costs no waiting time.
        EXPECT_EQ(link.line.now_ms, 300u);
        EXPECT_EQ(link.line.unread(), 0u);
    }
}

TEST_F(Exchange, ALateAnswerGoesToNoLaterCommand) {
    // The first command's answer comes after its time-out; the second command gets its own.
    link.line.arrive_at(5500, bytes_of_hex("60 02 90 00"));
    EXPECT_EQ(run(request), -4);
    // Moves past 5500 ms, so that the late success is already waiting when the second request
    // starts and has to be dropped before its write.
    link.line.now_ms = 6000;
    link.line.answer_next_write(150, bytes_of_hex("60 02 63 00"));
    EXPECT_EQ(run(request), 0x6300);
    EXPECT_EQ(hex_of(answer_bytes()), "60 02 63 00");
}

// The refusal leaves all 300 bytes unread; clearing them is the job of the next exchange, before
// it writes. If it did not, every later command would hit the same limit and return -3.
TEST_F(Exchange, AnAnswerRefusedAsTooLongDoesNotBlockTheLine) {
    Bytes oversize(300, 0x11);
    oversize[1] = 0xFF;
    link.line.answer_next_write(0, oversize);
    EXPECT_EQ(run(request), -3);
    EXPECT_EQ(link.line.unread(), 300u);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        link.line.answer_next_write(0, bytes_of_hex("60 02 90 00"));
        EXPECT_EQ(run(request), 0x9000);
        EXPECT_EQ(answer_length, 4);
    }
}

// What restarts the silence count is bytes actually read, not the number reported as waiting.
// Otherwise a device in this state would keep the exchange going forever.
TEST_F(Exchange, WaitingBytesThatNeverArriveTimeOut) {
    // The device keeps reporting bytes that no read delivers: that is silence, not activity.
    link.line.phantom_waiting = 5;
    EXPECT_EQ(run(request), -4);
    EXPECT_EQ(elapsed(), 5100u);
    EXPECT_TRUE(answer_untouched());
}

TEST_F(Exchange, BytesThatNeverArriveDoNotExtendAPartialAnswer) {
    // Part of an answer comes at the 300 ms poll; the two more bytes claimed never come.
    link.line.arrive_at(250, bytes_of_hex("60 06 12"));
    link.line.phantom_waiting = 2;
    EXPECT_EQ(run(request), -4);
    EXPECT_EQ(elapsed(), 300u + 5100u);
}

// A read error returns the same -4 as silence, but at the first poll, 100 ms in; the elapsed time
// is what tells the two apart.
TEST_F(Exchange, FailingReadEndsTheExchangeAtOnce) {
    link.line.answer_next_write(0, bytes_of_hex("60 02 90 00"));
    link.line.read_fails = true;
    EXPECT_EQ(run(request), -4);
    EXPECT_EQ(elapsed(), 100u);
    EXPECT_TRUE(answer_untouched());
}

// The check for an open port comes before the first write and sleep, and the length is still reset
// to 0.
TEST_F(Exchange, NoPortFailsAtOnceWithoutWriting) {
    skerrick::close_port(link.state);
    EXPECT_EQ(run(request), -1);
    EXPECT_TRUE(link.line.writes.empty());
    EXPECT_TRUE(link.line.sleeps.empty());
    EXPECT_TRUE(answer_untouched());
}

// The answer is due at 50 ms, after the request has failed at 0 ms, so a read count of 0 shows
// that the exchange gives up without polling.
TEST_F(Exchange, WriteFailureIsMinus2AndNothingIsRead) {
    link.line.write_fails = true;
    link.line.arrive_at(50, bytes_of_hex("80 02 90 00"));
    EXPECT_EQ(run(request), -2);
    EXPECT_EQ(link.line.reads, 0);
    EXPECT_TRUE(link.line.sleeps.empty());
    EXPECT_TRUE(answer_untouched());
}

// A partly sent frame shares the code -3 with an answer that is too long, so a caller cannot tell
// from -3 alone whether the device received the whole request.
TEST_F(Exchange, ShortWriteIsMinus3AndNothingIsRead) {
    link.line.write_short_by = 1;
    link.line.arrive_at(50, bytes_of_hex("80 02 90 00"));
    EXPECT_EQ(run(request), -3);
    EXPECT_EQ(link.line.reads, 0);
    EXPECT_TRUE(answer_untouched());
}

// The query is set to fail from the beginning, yet the request still goes out and the exchange
// ends at its first poll, 100 ms in.
TEST_F(Exchange, FailingQueryEndsTheExchangeAtOnceWithoutReading) {
    link.line.answer_next_write(0, bytes_of_hex("80 02 90 00"));
    link.line.waiting_fails = true;
    EXPECT_EQ(run(request), -4);
    EXPECT_EQ(elapsed(), 100u);
    EXPECT_EQ(link.line.reads, 0);
    EXPECT_TRUE(answer_untouched());
}

// Two digits make one byte and a single digit left at the end is dropped. The frame size follows
// from the text length alone, so a pair that is not hex stops the conversion but not the frame: 14
// digits still send seven bytes. Text too short for a byte still causes one write, of length 0.
TEST_F(Exchange, FrameTextIsSentAsBytes) {
    struct Case {
        const char* name;
        const char* text;
        const char* sent;
    };
    constexpr Case kCases[] = {
        {"upper case", "8005400A000000", "80 05 40 0A 00 00 00"},
        {"lower case", "8005400a00ff00", "80 05 40 0A 00 FF 00"},
        {"odd length: 15 digits send 7 bytes", "800540040000001", "80 05 40 04 00 00 00"},
        {"non-hex pair: the rest goes as zeros", "8005ZZ0A000000", "80 05 00 00 00 00 00"},
        {"one digit sends nothing", "8", ""},
        {"empty", "", ""},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // The cases share one link, so earlier writes have to go before the count of 1 below can
        // hold.
        link.line.writes.clear();
        link.line.answer_next_write(0, bytes_of_hex("80 02 90 00"));
        EXPECT_EQ(run_hex(c.text), 0x9000);
        ASSERT_EQ(link.line.writes.size(), 1u);
        EXPECT_EQ(hex_of(link.line.writes[0]), c.sent);
    }
}

// 1024 digits fill 512 bytes, the largest frame accepted. The check is on the digit count, so 1025
// is refused although its odd digit would be dropped and 512 bytes would remain. The write count
// staying at 1 shows that neither refused text reached the line.
TEST_F(Exchange, FrameTextOver1024DigitsIsRefusedBeforeWriting) {
    link.line.answer_next_write(0, bytes_of_hex("80 02 90 00"));
    EXPECT_EQ(run_hex(std::string(1024, 'A')), 0x9000);
    ASSERT_EQ(link.line.writes.size(), 1u);
    EXPECT_EQ(link.line.writes[0], Bytes(512, 0xAA));

    EXPECT_EQ(run_hex(std::string(1025, 'A')), -3);
    EXPECT_EQ(run_hex(std::string(2000, 'A')), -3);
    EXPECT_EQ(link.line.writes.size(), 1u);
    EXPECT_EQ(answer_length, 0);
}

}  // namespace
