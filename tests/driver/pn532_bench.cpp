// Benchmark (a program, not a test): a full read of the 64 blocks of a 1K card through the
// exports over a PN532 on a paced line (rfsim --pn532 --pace 115200), against the serial
// reader's floor of 8.0 s and against the line's own floor (the bytes of the frames at 115200
// baud, 10 bits a byte).
#include <gtest/gtest.h>  // the test helpers of rfsim_process.h
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "rfsim_process.h"
#include "skerrick_library.h"

#ifndef SKERRICK_LIBRARY
#error "SKERRICK_LIBRARY must name the driver's shared library"
#endif

namespace {

// Bytes on the line, both directions, of one login and of one block read: the host's frame, the
// chip's ACK and its answer (00 00 FF LEN LCS TFI ... DCS 00).
constexpr int kLoginBytes = 22 + 6 + 10;
constexpr int kReadBytes = 12 + 6 + 26;
constexpr double kSeedFloorSeconds = 8.0;

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 3;
    rfsim_test::RfsimProcess sim;
    if (!sim.start({"--pn532", "--pace", "115200"}) || sim.path().empty()) {
        std::fprintf(stderr, "pn532_bench: rfsim did not start\n");
        return 1;
    }
    setenv("SKERRICK_COM7", sim.path().c_str(), 1);
    rftest::SkerrickLibrary d(SKERRICK_LIBRARY);
    if (!d.ok() || d.link_begin() != 0 || d.rf_link_com(206) != 0 || d.rf_card() != 0) {
        std::fprintf(stderr, "pn532_bench: no link: %s\n", d.error().c_str());
        return 1;
    }
    const double line_floor = (16.0 * kLoginBytes + 64.0 * kReadBytes) * 10.0 / 115200.0;
    double best = 1e9;
    for (int round = 0; round < rounds; ++round) {
        d.rfsim_card();  // the first block of each sector logs in again
        char buffer[40];
        const auto start = std::chrono::steady_clock::now();
        for (int block = 0; block < 64; ++block) {
            if (d.rf_rd_card(0, 0, block, 16, buffer) != 0) {
                std::fprintf(stderr, "pn532_bench: block %d unreadable\n", block);
                return 1;
            }
        }
        const double s =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        best = s < best ? s : best;
        std::printf("round %d: %.3f s\n", round + 1, s);
    }
    d.link_end();
    std::printf("full 1K read over the PN532 at 115200: %.3f s (best of %d)\n", best, rounds);
    std::printf("  / serial reader's floor %.1f s: %.3f\n", kSeedFloorSeconds,
                best / kSeedFloorSeconds);
    std::printf("  / the line's own floor %.3f s: %.2f\n", line_floor, best / line_floor);
    return 0;
}
