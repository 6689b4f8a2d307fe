// The paced PN532 line on the serve loop's microsecond clock: when each byte is due, and what the
// loop sleeps to.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "pn532.h"
#include "session.h"
#include "sim_test_util.h"

namespace rfsim {
namespace {

using rfsim_test::bytes;
using rfsim_test::hex;

// 10 bits a byte, rounded up to the microsecond, counted from the start of a run: 1 byte at
// 115200 is 86.8 us (87), 1152 bytes exactly 100 ms, never 1152 times a rounded byte.
TEST(Pn532Pace, LineTimeIsRoundedUpOnceForTheWholeRun) {
    struct Case {
        std::uint64_t bytes;
        long baud;
        std::uint64_t us;
    };
    for (const Case c : {Case{1, 115200, 87}, Case{10, 115200, 869}, Case{28, 115200, 2431},
                         Case{1152, 115200, 100000}, Case{1, 9600, 1042}, Case{3, 300, 100000},
                         Case{0, 115200, 0}, Case{7, 10000000, 7}}) {
        SCOPED_TRACE(testing::Message() << c.bytes << " bytes at " << c.baud);
        EXPECT_EQ(pn532::line_us(c.bytes, c.baud), c.us);
    }
}

class Pn532PaceTest : public ::testing::Test {
  protected:
    Pn532PaceTest() : session_(Reader({rfsim_test::default_card()}), SessionOptions{}) {}

    void use_line(long baud) {
        session_.set_line_protocol(std::make_unique<pn532::Line>(1000, baud));
    }
    void send_at(std::uint64_t us, const std::vector<std::uint8_t>& frame) {
        session_.input_us(frame.data(), frame.size(), us);
    }
    // The bytes out by `us`, one hex string each write.
    std::vector<std::string> out_at(std::uint64_t us) {
        std::vector<std::string> pieces;
        for (const auto& p : session_.due_output_us(us)) {
            pieces.push_back(hex(p));
        }
        return pieces;
    }
    std::string joined_at(std::uint64_t us) {
        std::string all;
        for (const auto& p : out_at(us)) {
            all += p;
        }
        return all;
    }

    Session session_;
};

// GetFirmwareVersion (9 bytes in) is answered by the ACK (6) and the answer (13): the host's
// bytes take their line time to come in, then each answer byte is due the microsecond the line
// has carried it; the loop is told to wake at exactly that time, and not one microsecond before
// does the byte leave.
TEST_F(Pn532PaceTest, EachByteIsDueWhenTheLineHasCarriedIt) {
    for (const long baud : {115200L, 9600L, 460800L}) {
        SCOPED_TRACE(baud);
        use_line(baud);
        const std::uint64_t t0 = 5'000'321;  // between milliseconds
        send_at(t0, pn532::information_frame(bytes("D402")));
        const auto ack = pn532::ack_frame();
        const auto answer = pn532::information_frame(bytes("D50332010607"));
        const std::uint64_t ack_start = t0 + pn532::line_us(9, baud);
        const std::uint64_t answer_start = ack_start + pn532::line_us(ack.size(), baud);
        std::vector<std::uint8_t> sent(ack);
        sent.insert(sent.end(), answer.begin(), answer.end());
        for (std::size_t i = 0; i < sent.size(); ++i) {
            SCOPED_TRACE(i);
            const std::uint64_t due = i < ack.size()
                                          ? ack_start + pn532::line_us(i + 1, baud)
                                          : answer_start + pn532::line_us(i + 1 - ack.size(), baud);
            ASSERT_EQ(session_.next_deadline_us(), due);
            EXPECT_EQ(session_.next_deadline(), (due + 999) / 1000) << "rounded up in ms";
            EXPECT_TRUE(out_at(due - 1).empty());
            EXPECT_EQ(out_at(due), std::vector<std::string>{hex({sent[i]})});
        }
        // No faster than the line: the 28 bytes took their whole time, to the microsecond.
        EXPECT_GE(answer_start + pn532::line_us(answer.size(), baud),
                  t0 + 28 * 10'000'000ULL / static_cast<std::uint64_t>(baud));
        EXPECT_FALSE(session_.next_deadline_us()) << "nothing to wake for until the host sends";
    }
}

// A late answer and one in pieces keep their milliseconds on the microsecond clock: the ACK is
// paced at once, the answer starts 3 ms after the command came, its second piece 2 ms after the
// first one's last byte.
TEST_F(Pn532PaceTest, FaultDelaysAreMillisecondsOnTheMicrosecondClock) {
    use_line(115200);
    const std::uint64_t t0 = 2'000'500;
    session_.faults().late_ms = 3;
    session_.faults().pieces = 2;
    session_.faults().piece_gap_ms = 2;
    send_at(t0, pn532::information_frame(bytes("D402")));
    const std::uint64_t arrived = t0 + pn532::line_us(9, 115200);
    const std::uint64_t first = t0 + 3000 + pn532::line_us(7, 115200);  // 13 bytes: 7 and 6
    const std::uint64_t second = first + 2000 + pn532::line_us(6, 115200);
    EXPECT_EQ(joined_at(arrived + pn532::line_us(6, 115200)), hex(pn532::ack_frame()));
    const std::string answer = hex(pn532::information_frame(bytes("D50332010607")));
    EXPECT_EQ(joined_at(first - 1), answer.substr(0, 12));
    EXPECT_EQ(joined_at(first), answer.substr(12, 2));
    EXPECT_EQ(joined_at(first + 1999), "") << "the gap";
    EXPECT_EQ(joined_at(second - 1), answer.substr(14, 10)) << "the second piece's last waits";
    EXPECT_EQ(joined_at(second), answer.substr(24));
}

// The reader protocol keeps whole milliseconds: its deadlines on the microsecond clock are
// those milliseconds, so the loop wakes on them as before.
TEST(SessionClock, TheReaderProtocolsDeadlinesAreWholeMilliseconds) {
    Session session(Reader({rfsim_test::default_card()}), SessionOptions{1000, false});
    session.faults().late_ms = 5;
    const auto select = bytes("8015" + rfsim_test::select_command("Accounter App"));
    session.input_us(select.data(), select.size(), 1'500'700);
    EXPECT_EQ(session.next_deadline_us(), 1'505'000u);
    EXPECT_TRUE(session.due_output_us(1'504'999).empty());
    ASSERT_EQ(session.due_output_us(1'505'000).size(), 1u);
}

}  // namespace
}  // namespace rfsim
