// The reader driver, loaded by name, against a real rfsim on a pseudo-terminal: the link
// session, card detection, and the driver's answers to the simulator's faults.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <cstdint>
#include <cstring>

#include "rfsim_process.h"
#include "sim_test_util.h"
#include "skerrick_library.h"

#ifndef SKERRICK_LIBRARY
#error "SKERRICK_LIBRARY must name the driver's shared library"
#endif

using namespace rfsim_test;

namespace {

// The index counts from zero, so 12 is COM13. The variable SKERRICK_COM13 is spelled out in serve
// and TearDown and has to change together with this number.
constexpr int kPortIndex = 12;  // COM13

using Driver = rftest::SkerrickLibrary;

// Each test gets its own simulator and driver object, and must call serve before it uses either.
// Members are destroyed in reverse order, the driver before the simulator it talks to.
class DriverAgainstRfsim : public ::testing::Test {
  protected:
    // Starts rfsim with extra options and points COM13 at it.
    void serve(std::vector<std::string> options = {}) {
        // These options are added for every test: control needs the socket, and the trace is what
        // sim_.errors() returns to the tests and to TearDown.
        options.insert(options.end(), {"--control", socket_, "--trace"});
        ASSERT_TRUE(sim_.start(options));
        ASSERT_FALSE(sim_.path().empty()) << sim_.errors();
        setenv("SKERRICK_COM13", sim_.path().c_str(), 1);
        ASSERT_TRUE(driver_.ok()) << driver_.error();
    }
    std::string control(const std::string& command) {
        const std::string reply = ctl(socket_, command);
        // An empty reply becomes visible text, so a failed comparison shows what happened.
        return reply.empty() ? "no reply" : reply;
    }
    std::string card_number() {
        char buffer[16];
        // The filler makes sure that the number and its terminating null come from the driver and
        // not from a buffer that happened to be zero.
        std::memset(buffer, 'x', sizeof buffer);
        EXPECT_EQ(driver_.rf_rd_cardnum(buffer), 0);
        return buffer;
    }
    void TearDown() override {
        // TearDown runs even when serve has failed because the library did not load, so the entry
        // point is tested before the call.
        if (driver_.link_end) {
            driver_.link_end();
        }
        unsetenv("SKERRICK_COM13");
        if (HasFailure()) {
            std::fprintf(stderr, "rfsim trace:\n%s", sim_.errors().c_str());
        }
    }

    std::string socket_ = temp_path("e2e.sock");
    RfsimProcess sim_;
    Driver driver_{SKERRICK_LIBRARY};
};

TEST_F(DriverAgainstRfsim, LinkSessionFindsTheCardAndEndsTheSession) {
    serve();
    EXPECT_EQ(driver_.link_begin(), 0);
    // Before any card has been seen the call still succeeds, and the number is a single blank.
    EXPECT_EQ(card_number(), " ");
    ASSERT_EQ(driver_.rf_link_com(kPortIndex), 0);
    EXPECT_EQ(control("status").substr(0, 13), "ok selected=1");
    ASSERT_EQ(driver_.rf_card(), 0);
    EXPECT_EQ(card_number(), kTestUid);
    // Unlike the calls around it, which answer 0, rfsim_clse passes on the card-style status word.
    EXPECT_EQ(driver_.rfsim_clse(0), SKERRICK_SW_SUCCESS)
        << "halt answered with the raw status word";
    EXPECT_NE(control("status").find("halted=1"), std::string::npos);
    EXPECT_EQ(driver_.rfsim_card(), 0) << "halt, then the request wakes the card";
    EXPECT_EQ(driver_.link_end(), 0);
    EXPECT_EQ(control("status").substr(0, 13), "ok selected=0") << "close 0x80 ended it";
    const std::string trace = sim_.errors();
    EXPECT_NE(trace.find("> 80 05 40 04 80 00 00"), std::string::npos) << trace;
}

TEST_F(DriverAgainstRfsim, CardLeavingTheFieldKeepsTheLastNumber) {
    serve({"--uid", "0311137F"});  // bytes a cooked line would eat
    ASSERT_EQ(driver_.link_begin(), 0);
    ASSERT_EQ(driver_.rf_link_com(kPortIndex), 0);
    ASSERT_EQ(driver_.rf_card(), 0);
    EXPECT_EQ(card_number(), "0311137F");
    EXPECT_EQ(control("remove"), "ok");
    // The failed detection does not clear the stored number: the next card_number call still
    // succeeds with the old one.
    EXPECT_EQ(driver_.rfsim_card(), -1);
    EXPECT_EQ(card_number(), "0311137F");
    EXPECT_EQ(control("place 1"), "ok");
    EXPECT_EQ(driver_.rfsim_card(), 0);
}

TEST_F(DriverAgainstRfsim, SelectRefusedWhenTheSessionWasEndedReturnsTheStatusWord) {
    serve();
    ASSERT_EQ(driver_.link_begin(), 0);
    ASSERT_EQ(driver_.rf_link_com(kPortIndex), 0);
    // The first close ends the session that rf_link_com opened, so the same call repeated finds
    // none and answers 0x6985.
    EXPECT_EQ(driver_.rfsim_clse(0x80), SKERRICK_SW_SUCCESS);
    EXPECT_EQ(driver_.rfsim_clse(0x80), 0x6985) << "no session any more";
    EXPECT_EQ(driver_.rfsim_clse(0x01), 0x6A86);
}

TEST_F(DriverAgainstRfsim, AnswerInPiecesIsReassembled) {
    serve({"--fault", "pieces,3,400"});
    ASSERT_EQ(driver_.link_begin(), 0);
    // The steady clock is not moved by changes of the system time. Only a lower bound is checked,
    // since a busy machine may add any delay.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(driver_.rf_link_com(kPortIndex), 0);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(700))
        << "the pieces really came apart";
    EXPECT_NE(sim_.errors().find("pieces"), std::string::npos);
}

TEST_F(DriverAgainstRfsim, AnswerOver256BytesIsMinusThree) {
    // The fault hits the answer that rf_link_com waits for, so the error comes out of the link
    // call itself.
    serve({"--fault", "oversize,300"});
    ASSERT_EQ(driver_.link_begin(), 0);
    EXPECT_EQ(driver_.rf_link_com(kPortIndex), -3);
}

// The one real-time wait: no answer at all, so the driver gives up after 5 s of silence.
TEST_F(DriverAgainstRfsim, SilenceIsMinusFourAfterFiveSeconds) {
    serve({"--fault", "silent"});
    ASSERT_EQ(driver_.link_begin(), 0);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(driver_.rf_link_com(kPortIndex), -4);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(5000));
    // The fault silences one answer only. The same call then succeeds on the same simulator, which
    // shows that the timeout leaves the driver usable.
    EXPECT_EQ(driver_.rf_link_com(kPortIndex), 0) << "the select carried out, the next answered";
}

}  // namespace
