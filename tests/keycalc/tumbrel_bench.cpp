// Rate of Cala_Key and Cala_KeyOP through the shared library's exports. Build with the bench
// preset and run by hand: build/bench/tests/keycalc/tumbrel_bench [calls]
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "tumbrel.h"

namespace {

// Times one loop around the whole run, so the rate includes the serial updates and the checksum as
// well as the call itself.
template <typename Call>
double CallsPerSecond(long calls, Call call, unsigned& sink) {
    unsigned char serial[4] = {0x11, 0x03, 0x13, 0x7F};
    unsigned char out[6] = {};
    const auto t0 = std::chrono::steady_clock::now();
    for (long i = 0; i < calls; ++i) {
        // The low 16 bits of i vary the input: i = 0x1234 sets byte 0 to 0x34 and byte 3 to 0x12,
        // and the serials repeat after 65536 calls.
        serial[0] = static_cast<unsigned char>(i);
        serial[3] = static_cast<unsigned char>(i >> 8);
        call(serial, out);
        // Using the output keeps the work from being optimised away; the unsigned sum may wrap.
        sink += out[0] ^ out[5];
    }
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - t0;
    return calls / took.count();
}

}  // namespace

int main(int argc, char** argv) {
    const long calls = argc > 1 ? std::atol(argv[1]) : 100000000L;
    unsigned sink = 0;
    const unsigned char opkey[6] = {0xC4, 0x7F, 0x24, 0xA6, 0x6E, 0xF3};
    const double key = CallsPerSecond(
        calls, [](const unsigned char* s, unsigned char* o) { Cala_Key(s, o); }, sink);
    // The same sink carries on, so the printed checksum covers both runs.
    const double keyOp = CallsPerSecond(
        calls, [&](const unsigned char* s, unsigned char* o) { Cala_KeyOP(s, opkey, o); }, sink);
    // A rate of 50,000,000 prints as 50.0 million and 20.00 ns.
    std::printf("Cala_Key:   %.1f million calls/s (%.2f ns a call)\n", key / 1e6, 1e9 / key);
    std::printf("Cala_KeyOP: %.1f million calls/s (%.2f ns a call)\n", keyOp / 1e6, 1e9 / keyOp);
    std::printf("(checksum %u over %ld calls each)\n", sink, calls);
    return 0;
}
