// Bounds a request's head (request line and header lines) as it is read. The HTTP library
// keeps every header line it reads, each with its own allocations, so without a bound one
// connection's stream of short headers would grow the process without end.
#pragma once

#include <cstddef>

// A head longer than this, or with more lines, is refused (431) and its connection closed. A
// browser's request to the service is well under 2 KB in some 15 lines.
constexpr std::size_t kMaxHeadBytes = 16 * 1024;
constexpr std::size_t kMaxHeadLines = 100;

class HeadMeter {
  public:
    // A new request's head starts.
    void Start() { *this = HeadMeter{}; }
    // Of the `n` bytes at `p`, how many the head may still take: all of them, up to and
    // including the blank line that ends it (the rest is the body's), or fewer when a bound is
    // reached (from then on `overflowed()`). Once the head has ended, every byte is taken.
    std::size_t Take(const char* p, std::size_t n);
    bool overflowed() const { return overflowed_; }
    bool ended() const { return ended_; }

  private:
    std::size_t bytes_ = 0;
    std::size_t lines_ = 0;
    std::size_t lineLength_ = 0;  // bytes of the current line before its '\n'
    char last_ = 0;
    bool ended_ = false;
    bool overflowed_ = false;
};
