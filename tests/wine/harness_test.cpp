// The start-up guard of the Windows test programs' main(): no program ends while a thread of it
// is still starting (test_main_win32.cpp tells why).
#include <gtest/gtest.h>

#include "test_main_win32.h"

namespace {

DWORD WINAPI do_nothing(LPVOID) {
    return 0;
}

TEST(StartingThreads, AThreadCountsAsStartingUntilItRuns) {
    ASSERT_TRUE(rf_wait_for_starting_threads(5000));
    const int before = rf_process_thread_count();
    ASSERT_GE(before, 1);
    const HANDLE thread = CreateThread(nullptr, 0, do_nothing, nullptr, CREATE_SUSPENDED, nullptr);
    ASSERT_NE(thread, nullptr);
    EXPECT_EQ(rf_process_thread_count(), before + 1);
    EXPECT_EQ(rf_threads_still_starting(), 1);
    EXPECT_FALSE(rf_wait_for_starting_threads(50)) << "a suspended thread never starts";

    ResumeThread(thread);
    EXPECT_EQ(WaitForSingleObject(thread, 5000), WAIT_OBJECT_0);
    CloseHandle(thread);
    EXPECT_TRUE(rf_wait_for_starting_threads(5000));
    EXPECT_EQ(rf_threads_still_starting(), 0);
    EXPECT_EQ(rf_process_thread_count(), before);
}

// A trace uses gtest's per-thread records, which start gtest's watcher thread on first use: the
// thread that used to be still starting when a short test program ended.
TEST(StartingThreads, GtestsOwnThreadFinishesStarting) {
    {
        SCOPED_TRACE("on gtest's per-thread trace stack");
        EXPECT_GE(rf_process_thread_count(), 1);
    }
    EXPECT_TRUE(rf_wait_for_starting_threads(5000));
    EXPECT_EQ(rf_threads_still_starting(), 0);
}

}  // namespace
