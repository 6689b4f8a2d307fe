// Benchmark: a full read of the 64 blocks of a card through the exports of libSkerrick.so
// (rf_rd_card of each block; the driver logs in once per sector) over PC/SC against
// rfsim --vpcd behind pcscd and vpcd, and the same read over the serial line against rfsim on
// a pty. Prints the wall times and their ratio. Then `skerrick dump` end to end (the command
// started, link, card search with the key search, 64 blocks, the image written) over both.
// Run it from the bench preset, as root (it starts its own pcscd, after waiting for any other
// to end).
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
#include "skerrick.h"
#include "skerrick_library.h"

#ifndef SKERRICK_LIBRARY
#error "SKERRICK_LIBRARY must name the driver's shared library"
#endif
#ifndef SKERRICK_PROGRAM
#error "SKERRICK_PROGRAM must name the skerrick command"
#endif
#ifndef RFSIM_PROGRAM
#error "RFSIM_PROGRAM must name the rfsim program"
#endif

namespace {

using Clock = std::chrono::steady_clock;

struct Exports : rftest::SkerrickLibrary {
    Exports() : SkerrickLibrary(SKERRICK_LIBRARY) {}
};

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

// Links on the port, finds the card, reads all 64 blocks, ends the link; the wall time in
// seconds, or -1.
double full_read(Exports& x, std::int32_t port) {
    const auto start = Clock::now();
    if (x.link_begin() != 0 || x.rf_link_com(port) != 0 || x.rf_card() != 0) {
        x.link_end();
        return -1;
    }
    char block[40];
    for (int i = 0; i < 64; ++i) {
        if (x.rf_rd_card(0, 0, i, 16, block) != 0) {
            x.link_end();
            return -1;
        }
    }
    x.link_end();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// `skerrick dump` of the card on port index `port` into a new file, from the start of the
// command to its end; the wall time in seconds, or -1 when it failed.
double timed_dump(std::int32_t port) {
    char folder[] = "/tmp/pcsc-bench-XXXXXX";
    if (::mkdtemp(folder) == nullptr) {
        return -1;
    }
    const std::string image = std::string(folder) + "/card.mfd";
    // The command's own path: its built-in driver layers, which also find key B where the
    // card's trailers let it be read, so the dump is whole.
    std::vector<std::string> args = {SKERRICK_PROGRAM, "--port", std::to_string(port), "dump",
                                     image};
    std::vector<char*> argv;
    for (auto& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    const auto start = Clock::now();
    pid_t pid = -1;
    int status = -1;
    const int rc = posix_spawn(&pid, SKERRICK_PROGRAM, &fa, nullptr, argv.data(), environ);
    if (rc == 0) {
        ::waitpid(pid, &status, 0);
    }
    const double took = std::chrono::duration<double>(Clock::now() - start).count();
    posix_spawn_file_actions_destroy(&fa);
    ::unlink(image.c_str());
    ::rmdir(folder);
    return rc == 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0 ? took : -1;
}

}  // namespace

int main() {
    Exports x;
    if (!x.ok()) {
        std::fprintf(stderr, "%s: %s\n", SKERRICK_LIBRARY, x.error().c_str());
        return 1;
    }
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
        pcsc = full_read(x, 100);
    }
    constexpr int kRuns = 20;
    std::vector<double> runs;
    for (int i = 0; i < kRuns && pcsc >= 0; ++i) {
        runs.push_back(full_read(x, 100));
    }
    const double serial_s = full_read(x, 14);
    if (pcsc < 0 || serial_s < 0 || runs.empty()) {
        std::fprintf(stderr, "a full read failed (pcsc %.3f, serial %.3f)\n", pcsc, serial_s);
        return 1;
    }
    std::sort(runs.begin(), runs.end());
    const double median = runs[runs.size() / 2];
    std::printf(
        "full read of 64 blocks through the exports (link, card search, 64 rf_rd_card,\n"
        "16 logins, link end)\n");
    std::printf(
        "  PC/SC (pcscd + vpcd + rfsim --vpcd): median %.1f ms, min %.1f, max %.1f (%d runs)\n",
        median * 1000, runs.front() * 1000, runs.back() * 1000, kRuns);
    std::printf("  serial (rfsim on a pty):            %.3f s\n", serial_s);
    std::printf("  ratio PC/SC / serial: %.4f (expected < 0.02)\n", median / serial_s);

    std::vector<double> dumps;
    for (int i = 0; i < kRuns; ++i) {
        dumps.push_back(timed_dump(100));
    }
    // The reader named through the environment instead of by its index.
    ::setenv("SKERRICK_COM3", (std::string("pcsc:") + rftest::kVpcdReader).c_str(), 1);
    std::vector<double> named;
    for (int i = 0; i < kRuns; ++i) {
        named.push_back(timed_dump(2));
    }
    const double serial_dump = timed_dump(14);
    std::sort(dumps.begin(), dumps.end());
    std::sort(named.begin(), named.end());
    if (dumps.front() < 0 || named.front() < 0 || serial_dump < 0) {
        std::fprintf(stderr, "skerrick dump failed (pcsc %.3f, serial %.3f)\n", dumps.front(),
                     serial_dump);
        return 1;
    }
    const double dump_median = dumps[dumps.size() / 2];
    std::printf("skerrick dump of 64 blocks, end to end (the command's start-up included)\n");
    std::printf("  PC/SC: median %.1f ms, min %.1f, max %.1f (%d runs; goal under 100 ms)\n",
                dump_median * 1000, dumps.front() * 1000, dumps.back() * 1000, kRuns);
    std::printf("  PC/SC, reader named by SKERRICK_COM3: median %.1f ms, max %.1f\n",
                named[named.size() / 2] * 1000, named.back() * 1000);
    std::printf("  serial: %.3f s\n", serial_dump);
    return median / serial_s < 0.02 && dump_median < 0.1 ? 0 : 2;
}
