// Benchmark: a full read of the 64 blocks of a card (a login per sector, then its four blocks)
// over PC/SC against rfsim --vpcd behind pcscd and vpcd, and the same read over the serial
// line against rfsim on a pty. Prints the wall times and their ratio. Run it from the bench
// preset, as root (it starts its own pcscd, after waiting for any other to end).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "pcscd_process.h"
#include "uPublicDll.h"
#include "urfSimCom.h"

#ifndef RFSIM_PROGRAM
#error "RFSIM_PROGRAM must name the rfsim program"
#endif

namespace {

using Clock = std::chrono::steady_clock;
constexpr const char* kKey = "7d3a91c4e8b2";

// rfsim as a child; its first stdout line is kept.
struct Rfsim {
    pid_t pid = -1;
    std::string first_line;
    bool start(std::vector<std::string> args) {
        int out[2];
        if (::pipe(out) != 0) {
            return false;
        }
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
        args.insert(args.begin(), RFSIM_PROGRAM);
        std::vector<char*> argv;
        for (auto& a : args) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        const int rc = posix_spawn(&pid, RFSIM_PROGRAM, &fa, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&fa);
        ::close(out[1]);
        char c;
        pollfd p{out[0], POLLIN, 0};
        while (rc == 0 && ::poll(&p, 1, 5000) > 0 && ::read(out[0], &c, 1) == 1 && c != '\n') {
            first_line += c;
        }
        ::close(out[0]);
        return rc == 0 && !first_line.empty();
    }
    ~Rfsim() {
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
    }
};

// Links on the port, reads all 64 blocks, ends the link; the wall time in seconds, or -1.
double full_read(std::int32_t port) {
    skerrick::driver_state state;
    skerrick::link_begin(state);
    const auto start = Clock::now();
    if (skerrick::rf_link_com(state, port) != 0) {
        return -1;
    }
    std::uint8_t answer[256];
    std::uint8_t length = 0;
    for (int sector = 0; sector < 16; ++sector) {
        if (skerrick::login_key_a(state, sector, kKey) != skerrick::kStatusSuccess) {
            return -1;
        }
        for (int index = 0; index < 4; ++index) {
            if (skerrick::read_block(state, index, answer, &length) != skerrick::kStatusSuccess) {
                return -1;
            }
        }
    }
    skerrick::link_end(state);
    return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main() {
    rftest::PcscdProcess pcscd;
    std::string error;
    if (!pcscd.start(error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    Rfsim vicc;
    Rfsim serial;
    if (!vicc.start({"--vpcd", std::to_string(rftest::kVpcdPort)}) || !serial.start({})) {
        std::fprintf(stderr, "rfsim did not start\n");
        return 1;
    }
    ::setenv("SKERRICK_COM15", serial.first_line.c_str(), 1);
    // The reader sees the card within its polling period.
    double pcsc = -1;
    for (int i = 0; i < 100 && pcsc < 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        pcsc = full_read(100);
    }
    constexpr int kRuns = 20;
    std::vector<double> runs;
    for (int i = 0; i < kRuns && pcsc >= 0; ++i) {
        runs.push_back(full_read(100));
    }
    const double serial_s = full_read(14);
    if (pcsc < 0 || serial_s < 0 || runs.empty()) {
        std::fprintf(stderr, "a full read failed (pcsc %.3f, serial %.3f)\n", pcsc, serial_s);
        return 1;
    }
    std::sort(runs.begin(), runs.end());
    const double median = runs[runs.size() / 2];
    std::printf("full read of 64 blocks (16 logins, 64 reads, link and link end)\n");
    std::printf(
        "  PC/SC (pcscd + vpcd + rfsim --vpcd): median %.1f ms, min %.1f, max %.1f (%d runs)\n",
        median * 1000, runs.front() * 1000, runs.back() * 1000, kRuns);
    std::printf("  serial (rfsim on a pty):            %.3f s\n", serial_s);
    std::printf("  ratio PC/SC / serial: %.4f (expected < 0.02)\n", median / serial_s);
    return median / serial_s < 0.02 ? 0 : 2;
}
