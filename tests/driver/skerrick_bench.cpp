// Benchmark of the reader driver: hex helper, key derivation and check-byte throughput, the wall
// time of one exchange answered at once over a pseudo-terminal (against the 100 ms poll), the CPU
// time the driver spends during a 5 s silence time-out, and a whole card read through the
// exports against the card simulator. Run it from an optimised build (the bench preset).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "skerrick.h"
#include "uMCard.h"
#include "uPublicDll.h"
#include "urfSimCom.h"

#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "pty_responder.h"
#endif

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Runs op repeatedly for about 0.3 s; reports calls per second and input megabytes per second.
template <typename Op>
void throughput(const char* name, std::size_t input_bytes, Op op) {
    // Sum of the results of op. The printf below depends on it, so the optimiser cannot drop the
    // calls as unused.
    std::size_t sink = 0;
    long calls = 0;
    const auto start = Clock::now();
    double elapsed = 0;
    do {
        // The clock is read once per 1000 calls, which keeps its own cost out of the figure for a
        // call of a few nanoseconds.
        for (int i = 0; i < 1000; ++i) {
            sink += op();
        }
        calls += 1000;
        elapsed = seconds_since(start);
    } while (elapsed < 0.3);
    // With 3,000,000 calls in 0.3 s this prints 100 ns/call, and for 66 input bytes 660 MB/s. The
    // sink adds at most a trailing space.
    std::printf("  %-34s %8.1f ns/call %9.1f MB/s%s\n", name, elapsed * 1e9 / calls,
                static_cast<double>(input_bytes) * calls / elapsed / 1e6, sink == 42 ? " " : "");
}

void hex_helpers() {
    std::printf("hex helpers\n");
    const std::string text = "The quick brown fox jumps over the lazy dog, 0123456789 ABCDEFGHIJ";
    std::string hex;
    // Made before any timing starts: these 132 digits are the input of the mode 1 run below.
    skerrick::text_hex_convert(text, 0, &hex);
    std::uint8_t answer[255];
    for (int i = 0; i < 255; ++i) {
        // The cast keeps the low byte, so the values wrap (37 * 7 = 259 gives 3) and the 255 bytes
        // are all different.
        answer[i] = static_cast<std::uint8_t>(i * 7);
    }
    std::string out;
    throughput("text_hex_convert mode 0 (66 chars)", text.size(), [&] {
        skerrick::text_hex_convert(text, 0, &out);
        return out.size();
    });
    throughput("text_hex_convert mode 1 (132 digits)", hex.size(), [&] {
        skerrick::text_hex_convert(hex, 1, &out);
        return out.size();
    });
    throughput("answer_to_hex (255 bytes)", 255,
               [&] { return skerrick::answer_to_hex(answer, 255).size(); });
    throughput("hex_to_int (8 digits)", 8,
               [&] { return static_cast<std::size_t>(skerrick::hex_to_int("1A2B3C4D")); });
    throughput("pad_right (12 to 32)", 12,
               [&] { return skerrick::pad_right("7d3a91c4e8b2", 32).size(); });
}

void card_helpers() {
    std::printf("card helpers\n");
    std::string card = "5A3C9E1700000000";
    throughput("derive_key (16 + 16 digits)", 32, [&] {
        // Steps the last of the 16 digits from 0 to 9 and round again, so no two calls in a row
        // get the same input.
        card[15] = static_cast<char>('0' + (card[15] - '0' + 1) % 10);
        return skerrick::derive_key(card, "0123456789ABCDEF").size();
    });
    std::string record = "000001F4AABBCCDDEEFF0011223344";
    throughput("check byte (30 digits)", 30, [&] {
        // The same stepping on the last of the 30 digits; the length stays fixed, as the MB/s
        // figure assumes.
        record[29] = static_cast<char>('0' + (record[29] - '0' + 1) % 10);
        return skerrick::checked_block_text(record).size();
    });
}

#ifndef _WIN32
// POSIX leaves this declaration to the program. Passing it to posix_spawn gives the simulator this
// process's environment.
extern "C" char** environ;

// rfsim on a new pty, for the life of the object; path() is its line.
class Simulator {
  public:
    // Starts the simulator with its standard output on a pipe and takes the first line it prints
    // as the path. On failure the path stays empty, which the caller has to check.
    Simulator() {
        int out[2];
        if (::pipe(out) != 0) {
            return;
        }
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
        char program[] = RFSIM_PROGRAM;
        char timeout[] = "--timeout";
        char seconds[] = "120";
        char* argv[] = {program, timeout, seconds, nullptr};
        if (posix_spawn(&pid_, program, &fa, nullptr, argv, environ) != 0) {
            // After a failed spawn the value of pid_ is unspecified; -1 makes the read loop and
            // the destructor skip it.
            pid_ = -1;
        }
        posix_spawn_file_actions_destroy(&fa);
        ::close(out[1]);
        // Reading blocks until the newline, so the path is complete when the constructor returns.
        // The parent's write end must already be closed here: otherwise a simulator that exits
        // without a newline would never give end of file.
        char c;
        while (pid_ > 0 && ::read(out[0], &c, 1) == 1 && c != '\n') {
            path_ += c;
        }
        ::close(out[0]);
    }
    ~Simulator() {
        // The guard matters: kill with a pid of -1 would signal every process this user may
        // signal. The wait after the signal reaps the child.
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    // A copy would signal and wait for the same process a second time.
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;
    const std::string& path() const { return path_; }

  private:
    pid_t pid_ = -1;
    std::string path_;
};

// All 64 blocks in sector order through the exports: 16 logins and 64 reads, 80 exchanges of
// at least one 100 ms poll each.
bool whole_card_read() {
    // Declared first so that the simulator outlives the whole session and is stopped on every
    // return path.
    Simulator sim;
    if (sim.path().empty()) {
        std::fprintf(stderr, "rfsim did not start\n");
        return false;
    }
    ::setenv("SKERRICK_COM7", sim.path().c_str(), 1);
    // Port index 6 is COM7, the name mapped just above. The calls must run in this order, and ||
    // stops at the first that fails.
    if (link_begin() != 0 || rf_link_com(6) != 0 || rf_card() != 0) {
        std::fprintf(stderr, "no link to rfsim on %s\n", sim.path().c_str());
        return false;
    }
    // Room for the 32 hex digits of a 16-byte block and the terminator.
    char buffer[40];
    const auto start = Clock::now();
    for (int block = 0; block < 64; ++block) {
        const int result = rf_rd_card(0, 0, block, 16, buffer);
        if (result != 0) {
            std::fprintf(stderr, "block %d: %d\n", block, result);
            return false;
        }
    }
    // Taken before link_end, so closing the link is not counted.
    const double wall = seconds_since(start);
    link_end();
    std::printf(
        "all 64 blocks through rf_rd_card against rfsim over a pty (16 logins + 64 reads)\n");
    // 80 polls of 100 ms make 8 s, hence the division: 8.04 s wall gives 1.005. The ratio is
    // printed, not enforced.
    std::printf("  %.3f s wall; ratio to 80 x 100 ms = %.4f (expected <= 1.01)\n", wall,
                wall / 8.0);
    return true;
}

// CPU time of the calling thread alone; time spent asleep in a wait does not count, which sets it
// apart from the wall clock.
double thread_cpu_seconds() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

bool exchange_at_once() {
    rftest::PtyResponder responder;
    ::setenv("SKERRICK_COM3", responder.slave_path().c_str(), 1);
    skerrick::driver_state state;
    // Port indexes count from 0, so 2 opens COM3.
    if (skerrick::open_port(state, 2) != 0) {
        std::fprintf(stderr, "cannot open %s\n", responder.slave_path().c_str());
        return false;
    }
    constexpr int kRuns = 30;
    std::vector<double> ms;
    for (int i = 0; i < kRuns; ++i) {
        const auto start = Clock::now();
        const int result = skerrick::select_application(state);
        // Stored in milliseconds, before the result is checked, so the check is not part of the
        // timing.
        ms.push_back(seconds_since(start) * 1000);
        if (result != skerrick::sw::kOk) {
            std::fprintf(stderr, "select answered %d\n", result);
            return false;
        }
    }
    skerrick::close_port(state);
    // Sorting puts the median at index 15 of the 30 runs (the upper of the two middle values) and
    // the maximum at the end.
    std::sort(ms.begin(), ms.end());
    std::printf("exchange answered at once over a pty (%d runs)\n", kRuns);
    std::printf("  median %.2f ms, max %.2f ms; median / 100 ms floor = %.4f (expected <= 1.02)\n",
                ms[kRuns / 2], ms.back(), ms[kRuns / 2] / 100.0);
    return true;
}

// Sends one command to a pty that nobody answers and measures the wait until the driver gives up.
bool silence_time_out() {
    rftest::Pty pty;
    std::string error;
    if (!rftest::open_raw_pty(&pty, &error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return false;
    }
    ::setenv("SKERRICK_COM4", pty.slave_path.c_str(), 1);
    skerrick::driver_state state;
    if (skerrick::open_port(state, 3) != 0) {
        std::fprintf(stderr, "cannot open %s\n", pty.slave_path.c_str());
        return false;
    }
    // The CPU clock is read outside the wall clock on both sides, so the CPU share can come out
    // slightly too high but not too low.
    const double cpu_start = thread_cpu_seconds();
    const auto start = Clock::now();
    const int result = skerrick::close_command(state, 0);
    const double wall = seconds_since(start);
    const double cpu = thread_cpu_seconds() - cpu_start;
    skerrick::close_port(state);
    std::printf("silence time-out over a pty (nobody answers)\n");
    std::printf("  result %d after %.3f s wall, %.3f ms CPU; CPU share %.4f%% (expected < 1%%)\n",
                result, wall, cpu * 1000, 100 * cpu / wall);
    // Only the result code decides success; the share is just printed. As an example, 10 ms of CPU
    // in 5 s is 0.2%.
    return result == skerrick::kNoAnswer;
}
#endif

}  // namespace

int main() {
    hex_helpers();
    card_helpers();
#ifndef _WIN32
    // The first benchmark that fails skips the rest and makes the exit status 1. The helper
    // figures above need no terminal and are printed on every platform.
    if (!exchange_at_once() || !silence_time_out() || !whole_card_read()) {
        return 1;
    }
#endif
    return 0;
}
