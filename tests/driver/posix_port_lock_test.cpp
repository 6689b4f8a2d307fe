// The exclusive lock of the POSIX serial port, on a real pseudo-terminal and across processes.
// Registered twice: as the user running the tests and, through run_unprivileged.sh, as an
// unprivileged user (root is not held back by a terminal's exclusive flag, so only that run
// shows a lock that outlives its process).
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "serial_port.h"

namespace {

using skerrick::kNoPort;
using skerrick::PortHandle;

const skerrick::SerialPlatform& port() {
    return skerrick::system_serial_platform();
}

// A pty whose slave stays open in this process for the whole test, as a simulator keeps it, so
// the terminal outlives every host's close.
class PortLock : public ::testing::Test {
  protected:
    void SetUp() override {
        // Set by the unprivileged registration, so that run cannot pass as root unnoticed.
        if (std::getenv("RF_EXPECT_UNPRIVILEGED") != nullptr) {
            ASSERT_NE(geteuid(), 0u) << "meant to run unprivileged";
        }
        ASSERT_EQ(openpty(&master_, &held_slave_, nullptr, nullptr, nullptr), 0);
        ::setenv("SKERRICK_COM7", ttyname(held_slave_), 1);
    }
    void TearDown() override {
        ::unsetenv("SKERRICK_COM7");
        ::close(held_slave_);
        ::close(master_);
    }
    // Runs body in a child process that ends with _exit(status) and never closes the port.
    static int in_child(int (*body)(int signal_fd, int wait_fd), int* to_child, int* from_child) {
        int down[2], up[2];
        if (pipe(down) != 0 || pipe(up) != 0) {
            return -1;
        }
        const pid_t pid = fork();
        if (pid == 0) {
            ::close(down[1]);
            ::close(up[0]);
            _exit(body(up[1], down[0]));
        }
        ::close(down[0]);
        ::close(up[1]);
        *to_child = down[1];
        *from_child = up[0];
        return pid;
    }
    static int wait_for(int pid) {
        int status = 0;
        waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : 100 + WTERMSIG(status);
    }

    int master_ = -1;
    int held_slave_ = -1;
};

TEST_F(PortLock, ASecondOpenerIsRefusedAtOnceAndTheCloseReleasesIt) {
    const PortHandle first = port().open("COM7");
    ASSERT_NE(first, kNoPort);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(port().open("COM7"), kNoPort);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    port().close(first);
    const PortHandle again = port().open("COM7");
    EXPECT_NE(again, kNoPort);
    port().close(again);
}

TEST_F(PortLock, AnotherProcessHoldingThePortLocksUsOutUntilItExits) {
    int to_child = -1, from_child = -1;
    const int pid = in_child(
        [](int signal_fd, int wait_fd) {
            const bool opened = port().open("COM7") != kNoPort;
            const char ready = opened ? 'y' : 'n';
            if (write(signal_fd, &ready, 1) != 1) {
                return 2;
            }
            char go = 0;
            return read(wait_fd, &go, 1) == 1 && opened ? 0 : 1;
        },
        &to_child, &from_child);
    ASSERT_GT(pid, 0);
    char ready = 0;
    ASSERT_EQ(read(from_child, &ready, 1), 1);
    ASSERT_EQ(ready, 'y');
    EXPECT_EQ(port().open("COM7"), kNoPort);
    ASSERT_EQ(write(to_child, "x", 1), 1);
    EXPECT_EQ(wait_for(pid), 0);
    const PortHandle after = port().open("COM7");
    EXPECT_NE(after, kNoPort) << "the lock outlived the process that held it";
    port().close(after);
    ::close(to_child);
    ::close(from_child);
}

TEST_F(PortLock, AHostThatExitsWithoutClosingLeavesThePortFreeForTheNext) {
    for (int host = 0; host < 3; ++host) {
        SCOPED_TRACE(host);
        int to_child = -1, from_child = -1;
        const int pid = in_child([](int, int) { return port().open("COM7") != kNoPort ? 0 : 1; },
                                 &to_child, &from_child);
        ASSERT_GT(pid, 0);
        EXPECT_EQ(wait_for(pid), 0) << "this host could not open the port";
        ::close(to_child);
        ::close(from_child);
    }
}

}  // namespace
