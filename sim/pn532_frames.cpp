// The PN532's frames: ACK, NACK, the error frame, information frames, and the host's bytes split
// into them.
#include <algorithm>

#include "pn532.h"

namespace rfsim {
namespace pn532 {
namespace {

// The largest frame the chip takes (its buffer holds 264 data bytes).
constexpr std::size_t kMaxData = 265;

std::uint8_t checksum(const std::uint8_t* bytes, std::size_t n) {
    unsigned sum = 0;
    for (std::size_t i = 0; i < n; ++i) {
        sum += bytes[i];
    }
    return static_cast<std::uint8_t>(0x100 - (sum & 0xFF));
}

}  // namespace

const std::vector<std::uint8_t>& ack_frame() {
    static const std::vector<std::uint8_t> kAck{0x00, 0x00, 0xFF, 0x00, 0xFF, 0x00};
    return kAck;
}

const std::vector<std::uint8_t>& nack_frame() {
    static const std::vector<std::uint8_t> kNack{0x00, 0x00, 0xFF, 0xFF, 0x00, 0x00};
    return kNack;
}

const std::vector<std::uint8_t>& error_frame() {
    static const std::vector<std::uint8_t> kError{0x00, 0x00, 0xFF, 0x01, 0xFF, 0x7F, 0x81, 0x00};
    return kError;
}

std::vector<std::uint8_t> information_frame(const std::vector<std::uint8_t>& data) {
    // Built byte by byte: g++ 12 at -O3 takes an insert after a three-byte start for an overrun.
    std::vector<std::uint8_t> f;
    f.reserve(data.size() + 11);
    for (const std::uint8_t b : {0x00, 0x00, 0xFF}) {
        f.push_back(b);
    }
    if (data.size() <= 254) {
        const auto len = static_cast<std::uint8_t>(data.size());
        f.push_back(len);
        f.push_back(static_cast<std::uint8_t>(0x100 - len));
    } else {
        const auto m = static_cast<std::uint8_t>(data.size() >> 8);
        const auto l = static_cast<std::uint8_t>(data.size() & 0xFF);
        for (const std::uint8_t b : {std::uint8_t{0xFF}, std::uint8_t{0xFF}, m, l,
                                     static_cast<std::uint8_t>(0x100 - ((m + l) & 0xFF))}) {
            f.push_back(b);
        }
    }
    f.insert(f.end(), data.begin(), data.end());
    f.push_back(checksum(data.data(), data.size()));
    f.push_back(0x00);
    return f;
}

void Framer::feed(const std::uint8_t* data, std::size_t n, std::uint64_t now,
                  std::vector<Event>& out) {
    if (n == 0) {
        return;
    }
    tick(now, out);  // a frame cut off before a quiet gap ends first
    last_ = now;
    buffer_.insert(buffer_.end(), data, data + n);
    parse(out);
}

void Framer::parse(std::vector<Event>& out) {
    const auto skip = [this](std::size_t count) {
        buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<long>(count));
    };
    for (;;) {
        // Everything before a start code 00 FF is skipped (a trailing 00 may begin one).
        std::size_t start = 0;
        while (start + 1 < buffer_.size() &&
               !(buffer_[start] == 0x00 && buffer_[start + 1] == 0xFF)) {
            ++start;
        }
        if (start + 1 >= buffer_.size()) {
            const bool zero = !buffer_.empty() && buffer_.back() == 0x00;
            buffer_.clear();
            if (zero) {
                buffer_.push_back(0x00);
            }
            return;
        }
        skip(start);
        const std::vector<std::uint8_t>& p = buffer_;
        if (p.size() < 4) {
            return;
        }
        const std::uint8_t len = p[2], lcs = p[3];
        if ((len == 0x00 && lcs == 0xFF) || (len == 0xFF && lcs == 0x00)) {
            out.push_back({len == 0x00 ? Event::ack : Event::nack, {}});
            skip(4);
            continue;
        }
        std::size_t header = 4, length = len;
        bool header_ok = ((len + lcs) & 0xFF) == 0 && len != 0;
        if (len == 0xFF && lcs == 0xFF) {
            if (p.size() < 7) {
                return;
            }
            header = 7;
            length = static_cast<std::size_t>(p[4]) << 8 | p[5];
            header_ok = ((p[4] + p[5] + p[6]) & 0xFF) == 0 && length != 0;
        }
        if (!header_ok || length > kMaxData) {
            // A wrong length checksum: the start code is passed over and the search goes on.
            out.push_back(
                {Event::bad_checksum,
                 std::vector<std::uint8_t>(p.begin(), p.begin() + static_cast<long>(header))});
            skip(2);
            continue;
        }
        if (p.size() < header + length + 1) {
            return;
        }
        std::vector<std::uint8_t> data(p.begin() + static_cast<long>(header),
                                       p.begin() + static_cast<long>(header + length));
        const std::uint8_t dcs = p[header + length];
        if (checksum(data.data(), data.size()) != dcs) {
            out.push_back({Event::bad_checksum,
                           std::vector<std::uint8_t>(
                               p.begin(), p.begin() + static_cast<long>(header + length + 1))});
        } else {
            out.push_back({Event::frame, std::move(data)});
        }
        skip(header + length + 1);
    }
}

void Framer::tick(std::uint64_t now, std::vector<Event>& out) {
    const auto due = deadline();
    if (due && now >= *due) {
        out.push_back({Event::dropped, std::move(buffer_)});
        buffer_.clear();
    }
}

std::optional<std::uint64_t> Framer::deadline() const {
    // Only a frame begun (a start code and more) waits for its rest.
    if (buffer_.size() < 2) {
        return std::nullopt;
    }
    return last_ + gap_ms_;
}

}  // namespace pn532
}  // namespace rfsim
