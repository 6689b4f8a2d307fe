// Skerrick.dll under Wine against the native rfsim, whose pty the test run maps to COM13 of the
// prefix: the link session, card detection, and an answer that comes in pieces.
#include <windows.h>

#include <cstring>
#include <string>

#include "gtest/gtest.h"
#include "skerrick_library.h"

#ifndef RF_TEST_CARD
#error "RF_TEST_CARD must name the UID of the simulated card"
#endif

namespace {

constexpr int kPortIndex = 12;  // COM13

class SimDll : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(driver_.ok()) << driver_.error(); }
    void TearDown() override {
        if (driver_.link_end != nullptr) {
            driver_.link_end();
        }
    }
    std::string card_number() {
        char buffer[16];
        std::memset(buffer, 'x', sizeof buffer);
        EXPECT_EQ(driver_.rf_rd_cardnum(buffer), 0);
        return buffer;
    }

    rftest::SkerrickLibrary driver_;
};

TEST_F(SimDll, LinkSessionFindsTheCardAndEndsTheSession) {
    EXPECT_EQ(driver_.link_begin(), 0);
    ASSERT_EQ(driver_.rf_link_com(kPortIndex), 0);
    ASSERT_EQ(driver_.rf_card(), 0);
    EXPECT_EQ(card_number(), RF_TEST_CARD);
    EXPECT_EQ(driver_.rfsim_clse(0), SKERRICK_SW_SUCCESS);
    EXPECT_EQ(driver_.rfsim_card(), 0) << "the request wakes the halted card";
    EXPECT_EQ(driver_.rfsim_clse(0x80), SKERRICK_SW_SUCCESS);
    EXPECT_EQ(driver_.rfsim_clse(0x80), 0x6985) << "the session is over";
    EXPECT_EQ(driver_.link_end(), 0);
}

// Run alone, against an rfsim armed to send its first answer in pieces.
TEST_F(SimDll, AnswerInPiecesIsReassembled) {
    EXPECT_EQ(driver_.link_begin(), 0);
    const DWORD start = GetTickCount();
    EXPECT_EQ(driver_.rf_link_com(kPortIndex), 0);
    EXPECT_GE(GetTickCount() - start, 700u) << "the gaps between the pieces passed";
}

}  // namespace
