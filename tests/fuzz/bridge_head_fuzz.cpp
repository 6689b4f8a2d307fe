// The bound on a request's head, fed bytes in pieces of any size as the socket delivers them.
//
// Property: no crash, no sanitizer report, and for any bytes in any pieces
// - the meter takes the same bytes, and ends or overflows the same way, whatever the pieces;
// - it never takes more than kMaxHeadBytes, or more than kMaxHeadLines lines, before the head
//   ends; when it ends, the bytes it took up to there end with the blank line "\r\n" and hold
//   no earlier one; once ended it takes everything, once overflowed nothing more;
// - it overflows only when the bytes go on past a bound without a blank line.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "head_meter.h"

namespace {

struct Fed {
    std::size_t taken = 0;
    std::size_t headLength = 0;  // bytes taken when the head ended
    bool ended = false;
    bool overflowed = false;
};

// Feeds `bytes` in pieces whose sizes come from `sizes` (cycled; 0 means the rest at once).
Fed Feed(const std::string& bytes, const std::vector<std::uint8_t>& sizes) {
    HeadMeter meter;
    Fed f;
    std::size_t k = 0;
    for (std::size_t at = 0; at < bytes.size();) {
        const std::size_t want = sizes.empty() ? 0 : sizes[k++ % sizes.size()];
        const std::size_t n = want == 0 ? bytes.size() - at : std::min(want, bytes.size() - at);
        const bool wasEnded = meter.ended();
        const bool wasOverflowed = meter.overflowed();
        const std::size_t took = meter.Take(bytes.data() + at, n);
        RF_FUZZ_CHECK(took <= n);
        RF_FUZZ_CHECK(!wasEnded || took == n);
        RF_FUZZ_CHECK(!wasOverflowed || took == 0);
        RF_FUZZ_CHECK(!(meter.ended() && meter.overflowed()));
        if (!wasEnded && meter.ended()) {
            // The end lies within this piece: find it by the blank line.
            const std::string so_far = bytes.substr(0, f.taken + took);
            std::size_t end = 0;
            std::size_t line_start = 0;
            for (std::size_t i = 0; i < so_far.size(); ++i) {
                if (so_far[i] == '\n') {
                    if (i == line_start + 1 && so_far[line_start] == '\r') {
                        end = i + 1;
                        break;
                    }
                    line_start = i + 1;
                }
            }
            RF_FUZZ_CHECK(end > 0 && end > f.taken);
            f.headLength = end;
        }
        f.taken += took;
        at += n;
        if (took < n && !meter.overflowed()) {
            break;
        }
    }
    f.ended = meter.ended();
    f.overflowed = meter.overflowed();
    return f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    rf_fuzz::Input in(data, size);
    // Short inputs stretched with their own lines repeated, to reach the bounds.
    const std::size_t repeat = in.byte();
    const std::vector<std::uint8_t> sizes = in.bytes(in.byte() % 16);
    const std::vector<std::uint8_t> rest = in.rest();
    const std::string unit(rest.begin(), rest.end());
    std::string bytes;
    for (std::size_t i = 0; i <= repeat * 8 && bytes.size() < 4 * kMaxHeadBytes; ++i) {
        bytes += unit;
    }
    const Fed whole = Feed(bytes, {});
    const Fed pieces = Feed(bytes, sizes);
    RF_FUZZ_CHECK(whole.taken == pieces.taken);
    RF_FUZZ_CHECK(whole.ended == pieces.ended);
    RF_FUZZ_CHECK(whole.overflowed == pieces.overflowed);
    RF_FUZZ_CHECK(whole.headLength == pieces.headLength);
    std::size_t lines = 0;
    for (std::size_t i = 0; i < (whole.ended ? whole.headLength : whole.taken); ++i) {
        lines += bytes[i] == '\n' ? 1 : 0;
    }
    RF_FUZZ_CHECK(lines <= kMaxHeadLines);
    if (whole.ended) {
        RF_FUZZ_CHECK(whole.headLength <= kMaxHeadBytes);
        RF_FUZZ_CHECK(whole.taken == bytes.size());
    } else if (whole.overflowed) {
        RF_FUZZ_CHECK(whole.taken == kMaxHeadBytes || lines == kMaxHeadLines);
        RF_FUZZ_CHECK(whole.taken < bytes.size());
    } else {
        RF_FUZZ_CHECK(whole.taken == bytes.size());
    }
    return 0;
}
