#include "head_meter.h"

std::size_t HeadMeter::Take(const char* p, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        if (ended_) {
            return n;
        }
        if (bytes_ == kMaxHeadBytes || lines_ == kMaxHeadLines) {
            overflowed_ = true;
            return i;
        }
        const char c = p[i];
        ++bytes_;
        if (c != '\n') {
            ++lineLength_;
            last_ = c;
            continue;
        }
        // The library ends a head at a line of "\r\n" alone, as here.
        ended_ = lineLength_ == 1 && last_ == '\r';
        ++lines_;
        lineLength_ = 0;
        last_ = c;
    }
    return n;
}
