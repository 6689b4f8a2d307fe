// Reading a fuzzer's input as a sequence of small values. Every read past the end gives zeros,
// so a target never runs out of input in the middle of a record.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace rf_fuzz {

class Input {
  public:
    Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    bool empty() const { return at_ >= size_; }
    std::size_t left() const { return size_ - at_; }

    std::uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
    std::uint16_t u16() {
        const std::uint16_t low = byte();
        return static_cast<std::uint16_t>(low | byte() << 8);
    }
    std::uint32_t u32() {
        const std::uint32_t low = u16();
        return low | static_cast<std::uint32_t>(u16()) << 16;
    }
    // Up to n bytes (fewer at the end of the input).
    std::vector<std::uint8_t> bytes(std::size_t n) {
        n = std::min(n, left());
        std::vector<std::uint8_t> out(data_ + at_, data_ + at_ + n);
        at_ += n;
        return out;
    }
    std::string text(std::size_t n) {
        const std::vector<std::uint8_t> b = bytes(n);
        return std::string(b.begin(), b.end());
    }
    // A text of a length taken from the next byte, at most max_length.
    std::string sized_text(std::size_t max_length) {
        return text(std::min<std::size_t>(byte(), max_length));
    }
    std::vector<std::uint8_t> rest() { return bytes(left()); }

  private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

}  // namespace rf_fuzz

// A property that does not hold: abort, so that the fuzzer (or the replay test) reports the
// input with the message.
#define RF_FUZZ_CHECK(condition)                          \
    do {                                                  \
        if (!(condition)) {                               \
            rf_fuzz_fail(__FILE__, __LINE__, #condition); \
        }                                                 \
    } while (0)

[[noreturn]] void rf_fuzz_fail(const char* file, int line, const char* condition);
