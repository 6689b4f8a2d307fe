// Skerrick.dll under Wine against the native rfsim, whose pty the test run maps to COM13 of the
// prefix: the link session, card detection, and an answer that comes in pieces.
#include <windows.h>

#include <cstring>
#include <string>

#include "gtest/gtest.h"

#ifndef RF_TEST_CARD
#error "RF_TEST_CARD must name the UID of the simulated card"
#endif

namespace {

constexpr int kPortIndex = 12;  // COM13
constexpr int kOk = 0x9000;

using NoArgs = int(__stdcall*)();
using IntArg = int(__stdcall*)(int);
using BufferArg = int(__stdcall*)(char*);

class SimDll : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_NE(module_, nullptr) << "Skerrick.dll not loaded"; }
    void TearDown() override {
        if (module_ != nullptr) {
            fn<NoArgs>("link_end")();
            FreeLibrary(module_);
        }
    }
    template <typename F>
    F fn(const char* name) {
        F f = reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module_, name)));
        EXPECT_NE(f, nullptr) << name;
        return f;
    }
    std::string card_number() {
        char buffer[16];
        std::memset(buffer, 'x', sizeof buffer);
        EXPECT_EQ(fn<BufferArg>("rf_rd_cardnum")(buffer), 0);
        return buffer;
    }

    HMODULE module_ = LoadLibraryA("Skerrick.dll");
};

TEST_F(SimDll, LinkSessionFindsTheCardAndEndsTheSession) {
    EXPECT_EQ(fn<NoArgs>("link_begin")(), 0);
    ASSERT_EQ(fn<IntArg>("rf_link_com")(kPortIndex), 0);
    ASSERT_EQ(fn<NoArgs>("rf_card")(), 0);
    EXPECT_EQ(card_number(), RF_TEST_CARD);
    EXPECT_EQ(fn<IntArg>("rfsim_clse")(0), kOk);
    EXPECT_EQ(fn<NoArgs>("rfsim_card")(), 0) << "the request wakes the halted card";
    EXPECT_EQ(fn<IntArg>("rfsim_clse")(0x80), kOk);
    EXPECT_EQ(fn<IntArg>("rfsim_clse")(0x80), 0x6985) << "the session is over";
    EXPECT_EQ(fn<NoArgs>("link_end")(), 0);
}

// Run alone, against an rfsim armed to send its first answer in pieces.
TEST_F(SimDll, AnswerInPiecesIsReassembled) {
    EXPECT_EQ(fn<NoArgs>("link_begin")(), 0);
    const DWORD start = GetTickCount();
    EXPECT_EQ(fn<IntArg>("rf_link_com")(kPortIndex), 0);
    EXPECT_GE(GetTickCount() - start, 700u) << "the gaps between the pieces passed";
}

}  // namespace
