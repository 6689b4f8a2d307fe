// Answers that come after their exchange timed out, on the fake line and clock: they are the
// earlier request's, and no later command takes them for its own.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "fake_serial.h"
#include "uMCard.h"
#include "urfSimCom.h"

namespace {

using skerrick_test::Bytes;
using skerrick_test::bytes_of_hex;
using skerrick_test::FakeLink;
using skerrick_test::hex_of;

const Bytes kCardAnswer = bytes_of_hex("60 06 1A 2B 3C 4D 90 00");
const Bytes kBlock4Answer =
    bytes_of_hex("60 12 44 44 44 44 44 44 44 44 44 44 44 44 44 44 44 44 90 00");
const Bytes kBlock5Answer =
    bytes_of_hex("60 12 55 55 55 55 55 55 55 55 55 55 55 55 55 55 55 55 90 00");
const Bytes kWriteAnswer = bytes_of_hex("60 02 90 00");
constexpr std::uint32_t kLateMs = 5500;  // past the 5000 ms of silence

std::string card_number(const FakeLink& link) {
    char text[16] = {};
    skerrick::rf_rd_cardnum(link.state, text);
    return text;
}

int read_block(FakeLink& link, int index, Bytes* data) {
    std::uint8_t answer[256] = {};
    std::uint8_t length = 0;
    const int r = skerrick::read_block(link.state, index, answer, &length);
    data->assign(answer, answer + length);
    return r;
}

// The exact case: a command times out because its answer comes 5.5 s after its request; the
// reader, which answers in order, then answers the card request that went out meanwhile. The
// two answers come in one poll or in two.
TEST(LateAnswer, IsNeverTakenForTheCardNumber) {
    struct Case {
        const char* what;
        Bytes late;            // the timed-out command's answer
        std::uint32_t gap_ms;  // from it to the card request's answer
        std::size_t requests;  // card requests sent
    };
    const Case cases[] = {
        {"a block read's answer, both in one poll", kBlock4Answer, 0, 1},
        {"a block read's answer, then the card's in the next poll", kBlock4Answer, 100, 1},
        // Taken as the request's after a quiet poll, it does not fit a card request: the search
        // asks again, and the reader's late answer to the first request answers the second.
        {"a block read's answer, the card's two polls later", kBlock4Answer, 250, 2},
        {"a block write's answer, both in one poll", kWriteAnswer, 0, 1},
        {"a block write's answer, then the card's in the next poll", kWriteAnswer, 100, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeLink link;
        link.open();
        skerrick::link_begin(link.state);
        const std::uint32_t sent_at = link.line.now_ms;
        link.line.answer_next_write(kLateMs, c.late);
        Bytes data;
        ASSERT_EQ(read_block(link, 0, &data), skerrick::kNoAnswer);
        link.line.arrive_at(sent_at + kLateMs + c.gap_ms, kCardAnswer);
        EXPECT_EQ(skerrick::rf_card(link.state), 0);
        EXPECT_EQ(card_number(link), "1A2B3C4D");
        EXPECT_EQ(link.line.writes.size(), 1 + c.requests);
        EXPECT_EQ(link.line.unread(), 0u);
    }
}

TEST(LateAnswer, IsNeverTakenForTheNextReadsBlock) {
    FakeLink link;
    link.open();
    const std::uint32_t sent_at = link.line.now_ms;
    link.line.answer_next_write(kLateMs, kBlock4Answer);
    Bytes data;
    ASSERT_EQ(read_block(link, 0, &data), skerrick::kNoAnswer);
    link.line.arrive_at(sent_at + kLateMs + 100, kBlock5Answer);
    ASSERT_EQ(read_block(link, 1, &data), 0x9000);
    EXPECT_EQ(hex_of(data), hex_of(kBlock5Answer));
}

// An answer that never comes leaves nothing owed for long: the next exchange takes its own
// answer after one poll more, and the one after it at its first poll, as before the time-out.
TEST(LateAnswer, ALostAnswerCostsTheNextExchangeOnePollAndNoMore) {
    FakeLink link;
    link.open();
    Bytes data;
    ASSERT_EQ(read_block(link, 0, &data), skerrick::kNoAnswer);  // no answer at all
    std::uint32_t start = link.line.now_ms;
    link.line.answer_next_write(0, kBlock5Answer);
    ASSERT_EQ(read_block(link, 1, &data), 0x9000);
    EXPECT_EQ(hex_of(data), hex_of(kBlock5Answer));
    EXPECT_EQ(link.line.elapsed_since(start), 200u);
    start = link.line.now_ms;
    link.line.answer_next_write(0, kBlock4Answer);
    ASSERT_EQ(read_block(link, 0, &data), 0x9000);
    EXPECT_EQ(hex_of(data), hex_of(kBlock4Answer));
    EXPECT_EQ(link.line.elapsed_since(start), 100u);
}

// Without a time-out before it, an answer that does not fit its command (a late one the
// exchange could not tell) is still not taken: the card request wants the serial number and
// the status word, exactly as many bytes as the length byte counts.
TEST(CardRequest, RefusesAnAnswerThatIsNotASerialNumber) {
    struct Case {
        const char* answer;
        int result;
    };
    const Case cases[] = {
        {"60 06 1A 2B 3C 4D 90 00", 0x9000},
        {"60 09 04 11 22 33 44 55 66 90 00", 0x9000},
        {"60 02 90 00", skerrick::kBadLength},  // a write's answer: "9000" would be the number
        {"60 12 44 44 44 44 44 44 44 44 44 44 44 44 44 44 44 44 90 00", skerrick::kBadLength},
        {"60 03 12 90 00", skerrick::kBadLength},
        // One answer run into the start of another in the same poll: more bytes than counted.
        {"60 02 69 82 60 06 1A 2B 3C 4D 90 00", skerrick::kBadLength},
        {"60 02 6A 82", 0x6A82},  // a refusal stays what it is
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        FakeLink link;
        link.open();
        link.line.answer_next_write(0, bytes_of_hex(c.answer));
        std::uint8_t answer[256];
        std::memset(answer, 0xEE, sizeof answer);
        std::uint8_t length = 0;
        EXPECT_EQ(skerrick::request_card(link.state, 0, answer, &length), c.result);
        if (c.result != 0x9000) {
            EXPECT_EQ(answer[0], 0xEE) << "nothing handed out";
        }
    }
}

TEST(CardSearch, RefusesEveryTryWhoseAnswerIsNoSerialNumber) {
    FakeLink link;
    link.open();
    skerrick::link_begin(link.state);
    link.line.responder = [](const Bytes&) { return kWriteAnswer; };
    EXPECT_EQ(skerrick::rf_card(link.state), -1);
    EXPECT_EQ(card_number(link), " ");
    EXPECT_EQ(link.line.writes.size(), 10u);
}

TEST(BlockRead, RefusesAnAnswerThatIsNotOneBlock) {
    for (const char* answer : {"60 06 1A 2B 3C 4D 90 00", "60 02 90 00",
                               "60 02 90 00 60 12 55 55 55 55 55 55 55 55 55 55 55 55 55 55 55 "
                               "55 90 00"}) {
        SCOPED_TRACE(answer);
        FakeLink link;
        link.open();
        link.line.answer_next_write(0, bytes_of_hex(answer));
        Bytes data;
        EXPECT_EQ(read_block(link, 0, &data), skerrick::kBadLength);
    }
}

}  // namespace
