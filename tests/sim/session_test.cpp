// Framing, faults, trace and control commands of a Session, on a fake clock (plain numbers).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <future>
#include <string>

#include "control.h"
#include "session.h"
#include "sim_test_util.h"

using namespace rfsim;
using rfsim_test::bytes;

namespace {

// Frames as hex text: 80, a count of the bytes that follow, then the command. kLoginFrame's 0B is
// 11, five command bytes and a six-byte key. The tests join, split and cut these strings, always
// at even positions so that no byte is halved.
const std::string kSelectFrame = "8015" + rfsim_test::select_command("Accounter App");
const std::string kRequestFrame = "8005400A000000";
const std::string kLoginFrame = std::string("800B4008030006") + rfsim_test::kTestKey;

class SessionTest : public ::testing::Test {
  protected:
    // Each test gets its own session with one card. 1000 is the quiet time after which an
    // unfinished frame is given up, in the same units as the `now` arguments; false keeps keys
    // masked in the trace.
    Session session{Reader({rfsim_test::default_card()}), SessionOptions{1000, false}};

    // Time moves only through `now`, so a test must pass values that never go backwards.
    void send(const std::string& hex, std::uint64_t now = 0) {
        const auto b = bytes(hex);
        session.input(b.data(), b.size(), now);
    }
    // Everything due by `now`, joined.
    std::string out(std::uint64_t now = 0) {
        std::string s;
        for (const auto& piece : session.due_output(now)) {
            s += rfsim_test::hex(piece);
        }
        return s;
    }
    // Keeps only the text of the reply. Tests that need the quit flag call run_control directly.
    std::string control(const std::string& line) { return run_control(session, line).line; }
    std::string trace() {
        std::string all;
        for (const auto& l : session.take_trace()) {
            all += l + "\n";
        }
        return all;
    }
};

TEST_F(SessionTest, AnswerEnvelopeCountsTheBytesAfterTheLengthByte) {
    send(kSelectFrame);
    EXPECT_EQ(out(), "60029000");
    send(kRequestFrame);
    EXPECT_EQ(out(), std::string("6006") + rfsim_test::kTestUid + "9000");
}

TEST_F(SessionTest, FrameSplitAcrossReadsIsReassembled) {
    // Six hex digits are three bytes, so the 23-byte frame arrives in seven pieces of three and a
    // last one of two. The index doubles as the clock and ends at 42, far below the quiet time of
    // 1000.
    for (std::size_t i = 0; i < kSelectFrame.size(); i += 6) {
        send(kSelectFrame.substr(i, 6), i);
        if (i + 6 < kSelectFrame.size()) {
            EXPECT_EQ(out(i), "") << "answered before the frame was whole";
        }
    }
    EXPECT_EQ(out(kSelectFrame.size()), "60029000");
}

TEST_F(SessionTest, BytesAfterACompleteFrameStartTheNextOne) {
    // The third part, 80 05, is only the start of a frame. It must stay buffered after the two
    // complete answers until the five missing bytes arrive at time 10.
    send(kSelectFrame + kRequestFrame + "8005");
    EXPECT_EQ(out(), std::string("60029000") + "6006" + rfsim_test::kTestUid + "9000");
    send("40 0A 00 00 00", 10);
    EXPECT_EQ(out(10), std::string("6006") + rfsim_test::kTestUid + "9000");
}

TEST_F(SessionTest, TruncatedFrameIsAnsweredWrongLengthOnceTheLineIsQuiet) {
    // The length byte promises 0x15 = 21 bytes and only three come. The quiet time runs from this
    // input at 100, so the deadline is 100 + 1000 = 1100: nothing at 1099, status 6700 at 1100.
    send("8015A0A404", 100);
    session.tick(1099);
    EXPECT_EQ(out(1099), "");
    ASSERT_TRUE(session.next_deadline().has_value());
    EXPECT_EQ(*session.next_deadline(), 1100u);
    session.tick(1100);
    EXPECT_EQ(out(1100), "60026700");
    send(kSelectFrame, 1200);
    EXPECT_EQ(out(1200), "60029000") << "the next frame starts clean";
}

TEST_F(SessionTest, PartLeftFromBeforeAQuietGapEndsBeforeNewBytesEvenWithoutATick) {
    send("8015A0A404", 100);
    // No tick ran in between, so input itself has to notice that the buffered part is 4900 old.
    // Otherwise the new bytes would be taken as the rest of the old frame and both commands would
    // be lost.
    send(kSelectFrame, 5000);
    EXPECT_EQ(out(5000), "60026700" + std::string("60029000"));
    send("FF 11", 6000);
    send(kRequestFrame, 8000);
    // The same stray bytes would be dropped without an answer if the frame followed at once. After
    // a gap of 2000 they count as a message of their own and get 6E00 first.
    EXPECT_EQ(out(8000), "60026E00" + std::string("6006") + rfsim_test::kTestUid + "9000");
}

TEST_F(SessionTest, TooShortLengthByteGetsAStatusWord) {
    // Both frames are complete by their own count, 0 and 3 bytes, but shorter than a four-byte
    // command header. They are answered at once, with no wait for the quiet time.
    send("8000");
    EXPECT_EQ(out(), "60026700");
    send("8003A0A404");
    EXPECT_EQ(out(), "60026700");
}

TEST_F(SessionTest, StrayBytesAloneGetUnknownClassAndBeforeAFrameAreDropped) {
    send("FF 11 13", 0);
    session.tick(1000);
    EXPECT_EQ(out(1000), "60026E00");
    send("01 02" + kSelectFrame, 2000);
    EXPECT_EQ(out(2000), "60029000");
    EXPECT_NE(trace().find("stray"), std::string::npos);
}

TEST_F(SessionTest, LateAnswerWaitsAndLaterAnswersDoNotOvertakeIt) {
    EXPECT_EQ(control("fault late 300"), "ok");
    send(kSelectFrame, 0);
    EXPECT_EQ(out(299), "");
    send(kRequestFrame, 10);  // its own answer would be due at once
    EXPECT_EQ(out(299), "");
    // The second answer was ready at 10, but is held until the first has gone out. A host matches
    // answers to commands by order alone, so overtaking would pair them wrongly.
    EXPECT_EQ(out(300), std::string("60029000") + "6006" + rfsim_test::kTestUid + "9000");
}

TEST_F(SessionTest, AnswerInPiecesWithGaps) {
    EXPECT_EQ(control("fault pieces 3 200"), "ok");
    send(kRequestFrame, 0);  // before select: a 4-byte answer, in pieces of 2, 1 and 1
    send(kSelectFrame, 0);   // queued behind the last piece, in one piece again
    std::vector<std::string> pieces;
    // Asking one unit before each due time and again on it shows that no piece leaves early. The
    // gap of 200 puts the pieces at 0, 200 and 400.
    for (std::uint64_t t : {0, 199, 200, 399, 400, 600}) {
        pieces.push_back(out(t));
    }
    // At 400 the last byte, 85, and the whole select answer come out together, since the select
    // was queued behind it and its own answer is not split.
    const std::vector<std::string> expected{"6002", "", "69", "", "8560029000", ""};
    EXPECT_EQ(pieces, expected);
}

TEST_F(SessionTest, SilentFaultCarriesOutTheCommandButAnswersNothing) {
    EXPECT_EQ(control("fault silent"), "ok");
    send(kSelectFrame);
    // The late time rules out an answer that is merely delayed, and the empty deadline below shows
    // that nothing is still waiting. The selection proves that the command was carried out all the
    // same.
    EXPECT_EQ(out(100000), "");
    EXPECT_FALSE(session.next_deadline().has_value());
    EXPECT_TRUE(session.reader().selected());
    send(kRequestFrame);
    EXPECT_EQ(out(), std::string("6006") + rfsim_test::kTestUid + "9000") << "one-shot";
}

TEST_F(SessionTest, ExtraOversizeAndGarbageAnswers) {
    EXPECT_EQ(control("fault extra 3"), "ok");
    send(kSelectFrame);
    const std::string extra = out();
    // Four bytes of normal answer and three extra make seven, 14 hex digits. Only the first eight
    // digits are compared, as the added bytes are not fixed by the test.
    EXPECT_EQ(extra.size(), 14u);
    EXPECT_EQ(extra.substr(0, 8), "60029000");

    EXPECT_EQ(control("fault oversize"), "ok");
    send(kSelectFrame);
    // due_output is called directly to see that the 300 bytes come as a single piece. One length
    // byte cannot express so many, and it reads FF.
    const auto big = session.due_output(0);
    ASSERT_EQ(big.size(), 1u);
    EXPECT_EQ(big[0].size(), 300u);
    EXPECT_EQ(big[0][1], 0xFF);

    EXPECT_EQ(control("fault garbage 5"), "ok");
    send(kSelectFrame);
    const std::string noise = out();
    EXPECT_EQ(noise.size(), 10u);
    EXPECT_NE(noise, "60029000");
    send(kSelectFrame);
    EXPECT_EQ(out(), "60029000");
}

TEST_F(SessionTest, CardRemovedBeforeALaterCommand) {
    send(kSelectFrame);
    // The 1 is the number of commands still served. The first request gets its UID, and the card
    // is gone before the second, which gets 6A82.
    EXPECT_EQ(control("fault remove 1"), "ok");
    send(kRequestFrame);
    EXPECT_EQ(out(), "60029000" + std::string("6006") + rfsim_test::kTestUid + "9000");
    send(kRequestFrame);
    EXPECT_EQ(out(), "60026A82");
    EXPECT_EQ(control("place 1"), "ok");
    send(kRequestFrame);
    EXPECT_EQ(out(), std::string("6006") + rfsim_test::kTestUid + "9000");
}

TEST_F(SessionTest, PowerCutControlLeavesTheSecondCopyUnwritten) {
    send(kSelectFrame + kLoginFrame);
    // Discards the answers to select and login, so that the check further down sees only those to
    // the two writes.
    out();
    // One more write succeeds and the next meets the power cut. Only the first is answered;
    // afterwards the card is out of the field while the reader stays selected.
    EXPECT_EQ(control("fault power-cut 1"), "ok");
    send(
        "8015400202"
        "0010" +
        std::string(32, '1'));
    send(
        "8015400202"
        "0110" +
        std::string(32, '2'));
    EXPECT_EQ(out(), "60029000") << "the second write got no answer";
    EXPECT_NE(trace().find("power cut"), std::string::npos);
    EXPECT_EQ(control("status"), "ok selected=1 cards=1 field=0");
}

TEST_F(SessionTest, TraceMasksKeysUnlessAskedToShowThem) {
    // The read asks for block 3 of the sector, its trailer, so keys pass in both directions: in
    // the login command and in the answer. In the answer only the four access bytes between the
    // keys and the status word stay readable.
    send(kSelectFrame + kLoginFrame +
         "800540020103"
         "00");
    const std::string masked = trace();
    // Searching for just the first three bytes of the key also catches a trace that masks only
    // part of it.
    EXPECT_EQ(masked.find("7D 3A 91"), std::string::npos) << masked;
    EXPECT_NE(masked.find("> 80 0B 40 08 03 00 06 ** ** ** ** ** **"), std::string::npos);
    EXPECT_NE(masked.find("< 60 12 ** ** ** ** ** ** 7F 07 88 69 ** ** ** ** ** ** 90 00"),
              std::string::npos);

    Session open(Reader({rfsim_test::default_card()}), SessionOptions{1000, true});
    const auto b = bytes(kSelectFrame + kLoginFrame);
    open.input(b.data(), b.size(), 0);
    std::string shown;
    for (const auto& l : open.take_trace()) {
        shown += l + "\n";
    }
    EXPECT_NE(shown.find("06 7D 3A 91 C4 E8 B2"), std::string::npos) << shown;
}

TEST_F(SessionTest, TraceSaysWhenASectorGetsBlocked) {
    send(kSelectFrame + "800B4008040106" + rfsim_test::kTestKey);
    send(
        "8015400202"
        "0310" +
        std::string(rfsim_test::kTestKey) + "12345669" + rfsim_test::kTestKey);
    EXPECT_NE(trace().find("sector 4: access bytes do not match"), std::string::npos);
}

TEST_F(SessionTest, ControlDumpLoadAndSave) {
    const std::string dump = control("dump");
    // "ok " is three characters, and 1024 bytes make 2048 hex digits.
    ASSERT_EQ(dump.size(), 3 + 2048u);
    EXPECT_EQ(dump.substr(3, 8), rfsim_test::kTestUid);

    const std::string dir = ::testing::TempDir();
    const std::string good = dir + "/rfsim_good.mfd", bad = dir + "/rfsim_bad.mfd";
    EXPECT_EQ(control("save " + good), "ok");
    std::ofstream(bad, std::ios::binary) << std::string(1000, 'x');
    const std::string refused = control("load " + bad);
    EXPECT_EQ(refused.rfind("error ", 0), 0u);
    EXPECT_NE(refused.find("1024"), std::string::npos);
    EXPECT_EQ(control("cards"), "ok 1") << "nothing added";
    // The card number is optional for save, and there is no card 2 yet. The later load adds one
    // under that number without moving it into the field, which is why next then answers 2.
    EXPECT_EQ(control("save " + bad + " 2"), "error no such card (and none in the field)");
    EXPECT_EQ(control("load " + good), "ok 2");
    EXPECT_EQ(control("dump 2"), dump);
    EXPECT_EQ(control("next"), "ok 2");
    EXPECT_EQ(control("remove"), "ok");
    // Without a number dump means the card in the field, so it fails after remove although both
    // cards still exist.
    EXPECT_EQ(control("dump").rfind("error", 0), 0u) << "no card in the field";
    std::remove(good.c_str());
    std::remove(bad.c_str());
}

TEST_F(SessionTest, ControlRefusesWhatItDoesNotKnow) {
    // The limits show in the refused values: cards count from 1 and there is only one, a delay
    // cannot be negative, one piece is no split, and an oversize answer must exceed 256 bytes. A
    // directory and an endless device are no card images.
    for (const char* c : {"", "bogus", "place 0", "place 2", "fault", "fault late", "fault late -1",
                          "fault pieces 1 10", "fault oversize 256", "status now", "load /",
                          "load /dev/zero", "fault bogus 1"}) {
        SCOPED_TRACE(c);
        EXPECT_EQ(control(c).rfind("error", 0), 0u);
    }
    EXPECT_TRUE(run_control(session, "quit").quit);
}

TEST_F(SessionTest, ControlRefusesExtraWordsOnEveryCommandAndArmsNothing) {
    for (const char* c :
         {"help me", "status now", "cards 1", "place 1 2", "remove 1", "next 1", "dump 1 2",
          "save a 1 2", "load a b", "quit now", "fault late 5 junk", "fault pieces 3 10 9",
          "fault silent x", "fault extra 1 2", "fault oversize 300 1", "fault garbage 1 2",
          "fault remove 1 2", "fault power-cut 1 2", "fault clear now"}) {
        SCOPED_TRACE(c);
        const ControlReply reply = run_control(session, c);
        EXPECT_EQ(reply.line.rfind("error", 0), 0u) << reply.line;
        // "quit now" must be refused as a whole; acting on its first word would end the program.
        EXPECT_FALSE(reply.quit);
    }
    // Nothing was armed or changed: the next command is answered at once and whole.
    EXPECT_EQ(session.reader().power_cut_armed(), -1);
    EXPECT_EQ(control("cards"), "ok 1");
    EXPECT_EQ(session.reader().in_field(), 0);
    send(kSelectFrame);
    EXPECT_EQ(out(), "60029000");
}

// Runs a control command with a watchdog: if it has not answered within five seconds it is
// blocked, and `unblock` sets it free so the test can report that.
template <typename Unblock>
std::string control_with_watchdog(Session& session, const std::string& command, Unblock unblock) {
    // launch::async forces a thread of its own; a deferred task would not run until asked for its
    // result. The session is shared by reference, so the caller must leave it alone until the
    // reply is ready.
    auto reply = std::async(std::launch::async, [&] { return run_control(session, command); });
    if (reply.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
        // The order matters: unblock must come before the wait, or the wait would never return.
        // Leaving early would not help, as the future's destructor also waits for the thread.
        unblock();
        reply.wait();
        return "blocked";
    }
    return reply.get().line;
}

TEST_F(SessionTest, ControlLoadRefusesWhatIsNotARegularFileWithoutBlocking) {
    // The process number keeps test programs running side by side apart. A leftover of the same
    // name is removed first, because mkfifo fails on an existing path.
    const std::string fifo = ::testing::TempDir() + "/rfsim_fifo_" + std::to_string(getpid());
    ::unlink(fifo.c_str());
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string refused = ": a card image must be a regular file";
    // A FIFO with no writer: opening it for writing (and closing) ends a blocked reader.
    EXPECT_EQ(control_with_watchdog(session, "load " + fifo,
                                    [&] { ::close(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK)); }),
              "error " + fifo + refused);
    // A terminal that sends nothing: hanging it up ends a blocked reader.
    int master = -1, slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    const std::string tty = ttyname(slave);
    EXPECT_EQ(control_with_watchdog(session, "load " + tty,
                                    [&] {
                                        ::close(master);
                                        // Marks the master as closed, so that the clean-up below
                                        // does not close the same number twice. When load does not
                                        // block, this never runs and the clean-up closes it.
                                        master = -1;
                                    }),
              "error " + tty + refused);
    EXPECT_EQ(control("cards"), "ok 1");
    ::close(slave);
    if (master >= 0) {
        ::close(master);
    }
    ::unlink(fifo.c_str());
}

TEST_F(SessionTest, ControlLoadTellsTheSizeOfAFileThatIsTooLong) {
    const std::string big = ::testing::TempDir() + "/rfsim_big_" + std::to_string(getpid());
    std::ofstream(big, std::ios::binary) << std::string(2000, 'x');
    EXPECT_EQ(control("load " + big),
              "error " + big +
                  ": a card image must be exactly 320 bytes (Mini), 1024 bytes (1K), 2048 bytes "
                  "(2K) or 4096 bytes (4K); this file has 2000");
    std::remove(big.c_str());
    // A file whose status gives no size (as under /proc) but that holds more than an image.
    EXPECT_EQ(control("load /proc/self/maps"),
              "error /proc/self/maps: a card image must be exactly 320 bytes (Mini), 1024 bytes "
              "(1K), 2048 bytes (2K) or 4096 bytes (4K); this file has more than 4096");
}

}  // namespace
