// The POSIX write loop, over a scripted write call.
#include <gtest/gtest.h>

#include <cerrno>
#include <vector>

#include "serial_port_posix.h"

namespace {

// Results the scripted write call gives in turn: a byte count, or -errno.
std::vector<long> g_script;
// Index of the next script entry and, once a case has run, the number of calls made. Each case
// sets it back to 0.
std::size_t g_calls = 0;

ssize_t scripted_write(int, const void*, std::size_t count) {
    // Past the end of the script the whole count is reported as written, so the loop under test
    // can finish and the test fails rather than runs on.
    if (g_calls >= g_script.size()) {
        ADD_FAILURE() << "more write calls than scripted";
        return static_cast<ssize_t>(count);
    }
    const long r = g_script[g_calls++];
    // Failure as write(2) reports it: the entry -EINTR becomes a return of -1 with errno set to
    // EINTR.
    if (r < 0) {
        errno = static_cast<int>(-r);
        return -1;
    }
    return static_cast<ssize_t>(r);
}

TEST(PosixWrite, RetriesInterruptedAndPartialCallsAndStopsOnOneThatWritesNothing) {
    struct Case {
        const char* name;
        std::vector<long> script;
        bool ok;
        std::uint32_t written;
    };
    const Case kCases[] = {
        {"one call", {7}, true, 7},
        {"partial calls add up", {3, 2, 2}, true, 7},
        {"an interrupted call is retried", {-EINTR, 7}, true, 7},
        {"a call that writes nothing is a failure", {0}, false, 0},
        {"also after some bytes went", {3, 0}, false, 3},
        {"a failure before any byte", {-EIO}, false, 0},
        {"a failure after some bytes is a short write", {3, -EIO}, true, 3},
    };
    const std::uint8_t frame[7] = {0x80, 0x05, 0x40, 0x0A, 0, 0, 0};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        g_script = c.script;
        g_calls = 0;
        // 99 is no case's expected count, so a count that write_fully leaves unset shows up.
        std::uint32_t written = 99;
        EXPECT_EQ(skerrick::write_fully(3, frame, 7, &written, scripted_write), c.ok);
        EXPECT_EQ(written, c.written);
        // Equal counts prove that the loop stopped where the script ends: {3, 0} must take exactly
        // two calls, with no third try after the 0.
        EXPECT_EQ(g_calls, c.script.size());
    }
}

}  // namespace
