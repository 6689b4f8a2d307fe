/*
 * Checks the responder at three levels: the answer to a single frame, the splitting of a byte
 * stream, and a live responder reached through its slave path. The first two call the functions
 * directly, without a pty or thread. The fixture starts a new responder for each test and opens
 * the slave as a client would, then writes frames and compares the bytes that come back.
 */
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>

#include "gtest/gtest.h"
#include "pty_responder.h"

namespace rftest {
namespace {

// The length byte 0x15 is 21, so with the start and length bytes the frame has 23 bytes.
const Bytes kSelect = {0x80, 0x15, 0xA0, 0xA4, 0x04, 0x00, 0x10, 0x41, 0x63, 0x63, 0x6F, 0x75,
                       0x6E, 0x74, 0x65, 0x72, 0x20, 0x41, 0x70, 0x70, 0x00, 0x00, 0x00};
const Bytes kRequestCard = {0x80, 0x05, 0x40, 0x0A, 0x00, 0x00, 0x00};
const Bytes kClose = {0x80, 0x05, 0x40, 0x04, 0x80, 0x00, 0x00};
const Bytes kLogin = {0x80, 0x0B, 0x40, 0x08, 0x03, 0x00, 0x06, 1, 2, 3, 4, 5, 6};
// Differs from the default serial number, so a match shows that the configured value was used.
constexpr std::array<std::uint8_t, 4> kSerial = {0xDE, 0xAD, 0x01, 0x02};

TEST(AnswerFor, AnswersEachKnownFrameInTheAnswerEnvelope) {
    struct Case {
        const char* name;
        const Bytes* frame;
        bool card_present;
        Bytes answer;
    };
    const Case cases[] = {
        {"select", &kSelect, true, {0x80, 0x02, 0x90, 0x00}},
        {"card present", &kRequestCard, true, {0x80, 0x06, 0xDE, 0xAD, 0x01, 0x02, 0x90, 0x00}},
        {"no card", &kRequestCard, false, {0x80, 0x02, 0x6A, 0x82}},
        {"close", &kClose, true, {0x80, 0x02, 0x90, 0x00}},
        {"login is not served", &kLogin, true, {0x80, 0x02, 0x6D, 0x00}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(answer_for(*c.frame, kSerial, c.card_present), c.answer);
    }
}

TEST(FrameSplitter, SplitsPiecesAndBackToBackFramesAndDropsBytesBeforeAStart) {
    Bytes stream = {0x11, 0x00};  // noise before the first frame
    stream.insert(stream.end(), kRequestCard.begin(), kRequestCard.end());
    stream.insert(stream.end(), kClose.begin(), kClose.end());
    FrameSplitter splitter;
    Bytes frame;
    // Two noise bytes and the first 3 of the 7 frame bytes, so no frame is complete.
    splitter.feed(stream.data(), 5);
    EXPECT_FALSE(splitter.next(&frame));
    // The stream has 16 bytes and this feeds 10: the last 4 of the first frame and 6 of the
    // second, which then lacks one byte.
    splitter.feed(stream.data() + 5, stream.size() - 5 - 1);
    ASSERT_TRUE(splitter.next(&frame));
    EXPECT_EQ(frame, kRequestCard);
    EXPECT_FALSE(splitter.next(&frame));
    splitter.feed(&stream.back(), 1);
    ASSERT_TRUE(splitter.next(&frame));
    EXPECT_EQ(frame, kClose);
}

// Reads from fd until `count` bytes are in or 2 s pass.
Bytes read_bytes(int fd, std::size_t count) {
    Bytes got;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    // On a timeout the short result is returned, so the caller's comparison fails instead of
    // hanging. A read may also bring more than count bytes, and they are kept so that surplus
    // shows up.
    while (got.size() < count && std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 100) == 1) {
            std::uint8_t b[64];
            ssize_t n = ::read(fd, b, sizeof b);
            if (n > 0) {
                got.insert(got.end(), b, b + n);
            }
        }
    }
    return got;
}

class PtyResponderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // O_NOCTTY keeps the test process from taking the slave as its controlling terminal.
        fd_ = UniqueFd(::open(responder_.slave_path().c_str(), O_RDWR | O_NOCTTY));
        ASSERT_GE(fd_.get(), 0);
    }
    void send(const Bytes& frame) {
        ASSERT_EQ(::write(fd_.get(), frame.data(), frame.size()),
                  static_cast<ssize_t>(frame.size()));
    }

    // Declared before fd_, so the client's descriptor closes first and the responder stops
    // afterwards.
    PtyResponder responder_{ResponderConfig{kSerial, true, 0}};
    UniqueFd fd_;
};

TEST_F(PtyResponderTest, SlaveIsRawSoControlBytesPassUntranslated) {
    termios t{};
    ASSERT_EQ(::tcgetattr(fd_.get(), &t), 0);
    EXPECT_EQ(t.c_lflag & (ECHO | ICANON | ISIG), 0u);
    EXPECT_EQ(t.c_iflag & (IXON | IXOFF | ICRNL), 0u);
    EXPECT_EQ(t.c_oflag & OPOST, 0u);
}

TEST_F(PtyResponderTest, AnswersOverTheLineAndRecordsTheFrames) {
    send(kSelect);
    // Waiting for each answer before changing the card state matters: the responder looks at the
    // state when it answers, so an early change could affect the previous frame.
    EXPECT_EQ(read_bytes(fd_.get(), 4), (Bytes{0x80, 0x02, 0x90, 0x00}));
    responder_.set_card_present(false);
    send(kRequestCard);
    EXPECT_EQ(read_bytes(fd_.get(), 4), (Bytes{0x80, 0x02, 0x6A, 0x82}));
    responder_.set_card_present(true);
    send(kRequestCard);
    EXPECT_EQ(read_bytes(fd_.get(), 8), (Bytes{0x80, 0x06, 0xDE, 0xAD, 0x01, 0x02, 0x90, 0x00}));
    EXPECT_EQ(responder_.frames(), (std::vector<Bytes>{kSelect, kRequestCard, kRequestCard}));
}

TEST_F(PtyResponderTest, LineSurvivesTheClientClosingAndReopening) {
    // Closes the client's descriptor before the second open, leaving the responder's own slave
    // descriptor as the one that keeps the line up.
    fd_ = UniqueFd();
    fd_ = UniqueFd(::open(responder_.slave_path().c_str(), O_RDWR | O_NOCTTY));
    ASSERT_GE(fd_.get(), 0);
    send(kClose);
    EXPECT_EQ(read_bytes(fd_.get(), 4), (Bytes{0x80, 0x02, 0x90, 0x00}));
}

}  // namespace
}  // namespace rftest
