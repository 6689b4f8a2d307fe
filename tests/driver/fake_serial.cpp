/*
 * Simulates a serial port and its clock for the driver under test. A write records the frame and
 * schedules answers in arrivals_; asking for the waiting count moves those that are due into
 * queue_, and a read takes bytes from there. Time is the plain counter now_ms, advanced here by
 * sleeps and by write durations. The table functions find their FakeLine through g_line and throw
 * if none is installed.
 */
#include "fake_serial.h"

#include <algorithm>
#include <iterator>
#include <stdexcept>

#include "card_image.h"

namespace skerrick_test {

namespace {
FakeLine* g_line = nullptr;

FakeLine& line() {
    if (g_line == nullptr) {
        throw std::logic_error("no fake line installed");
    }
    return *g_line;
}
}  // namespace

Bytes bytes_of_hex(const std::string& hex) {
    std::string digits;
    std::copy_if(hex.begin(), hex.end(), std::back_inserter(digits),
                 [](char c) { return c != ' '; });
    Bytes bytes;
    if (!skerrick_tool::parse_hex(digits, &bytes)) {
        throw std::invalid_argument("not hex bytes: " + hex);
    }
    return bytes;
}

std::string hex_of(const Bytes& bytes) {
    std::string text;
    for (const std::uint8_t b : bytes) {
        text += (text.empty() ? "" : " ") + skerrick_tool::to_hex(&b, 1);
    }
    return text;
}

// Static members give the table plain function pointers, while the friendship with FakeLine opens
// its private queues to them.
struct FakeCalls {
    static skerrick::PortHandle open(const char* name) {
        FakeLine& l = line();
        l.opened_names.push_back(name);
        if (l.open_fails) {
            return skerrick::kNoPort;
        }
        l.open_ = true;
        return FakeLine::kHandle;
    }
    static bool get_settings(skerrick::PortHandle, skerrick::PortSettings* settings) {
        FakeLine& l = line();
        if (l.get_settings_fails) {
            return false;
        }
        *settings = l.reported_settings;
        return true;
    }
    static bool set_settings(skerrick::PortHandle, const skerrick::PortSettings* settings) {
        FakeLine& l = line();
        // Recorded before the result is decided, so refused settings show up in applied_settings
        // too.
        l.applied_settings.push_back(*settings);
        return !l.set_settings_fails;
    }
    static bool write(skerrick::PortHandle, const std::uint8_t* data, std::uint32_t count,
                      std::uint32_t* written) {
        FakeLine& l = line();
        // Both failure exits come before any recording: a failed write leaves no frame, does not
        // move the clock and uses up no scripted answer.
        if (l.throw_on_write) {
            throw std::bad_alloc();
        }
        if (l.write_fails) {
            return false;
        }
        const Bytes frame(data, data + count);
        l.writes.push_back(frame);
        // The clock moves before answers are scheduled, so delays count from the end of the write:
        // start 100, duration 20 and delay 5 give an arrival at 125. A short write changes only
        // the reported count; the whole frame stays recorded and is still answered.
        l.now_ms += l.write_duration_ms;
        *written = count - std::min(count, l.write_short_by);
        // One scripted answer is used per write, in order. The responder runs as well, so a single
        // write can schedule two arrivals.
        if (!l.next_write_answers_.empty()) {
            const auto answer = l.next_write_answers_.front();
            l.next_write_answers_.pop_front();
            l.arrive_at(l.now_ms + answer.at_ms, answer.bytes);
        }
        if (l.responder) {
            const Bytes answer = l.responder(frame);
            if (!answer.empty()) {
                l.arrive_at(l.now_ms + l.responder_delay_ms, answer);
            }
        }
        return true;
    }
    static bool bytes_waiting(skerrick::PortHandle, std::uint32_t* count) {
        FakeLine& l = line();
        if (l.waiting_fails) {
            return false;
        }
        // Due bytes enter the queue only here; a read does not look at arrivals_, so code that
        // reads without asking for the count first gets nothing new.
        l.deliver_due();
        *count = static_cast<std::uint32_t>(l.queue_.size()) + l.phantom_waiting;
        return true;
    }
    static bool read(skerrick::PortHandle, std::uint8_t* data, std::uint32_t count,
                     std::uint32_t* got) {
        FakeLine& l = line();
        ++l.reads;
        if (l.read_fails) {
            *got = 0;
            return false;
        }
        // Asking for more than is queued gives a short read that still succeeds, with a count of 0
        // on an empty queue.
        const std::size_t n = std::min<std::size_t>(count, l.queue_.size());
        std::copy(l.queue_.begin(), l.queue_.begin() + static_cast<std::ptrdiff_t>(n), data);
        l.queue_.erase(l.queue_.begin(), l.queue_.begin() + static_cast<std::ptrdiff_t>(n));
        *got = static_cast<std::uint32_t>(n);
        return true;
    }
    static void close(skerrick::PortHandle) {
        FakeLine& l = line();
        ++l.closes;
        l.open_ = false;
    }
    static void sleep_ms(std::uint32_t ms) {
        FakeLine& l = line();
        // An exchange that never ends would hang the test; a day of polls is plenty.
        if (l.sleeps.size() > 1000000) {
            throw std::runtime_error("the code under test polls forever");
        }
        l.sleeps.push_back(ms);
        l.now_ms += ms;
    }
    static std::uint32_t tick_ms() { return line().now_ms; }
};

namespace {
constexpr skerrick::SerialPlatform kFakePlatform = {
    FakeCalls::open,  FakeCalls::get_settings,  FakeCalls::set_settings,
    FakeCalls::write, FakeCalls::bytes_waiting, FakeCalls::read,
    FakeCalls::close, FakeCalls::sleep_ms,      FakeCalls::tick_ms,
};
}  // namespace

FakeLine::FakeLine() {
    // A throwing constructor means the destructor of the rejected object never runs, so g_line
    // keeps pointing at the first line.
    if (g_line != nullptr) {
        throw std::logic_error("one fake line at a time");
    }
    g_line = this;
}

FakeLine::~FakeLine() {
    g_line = nullptr;
}

const skerrick::SerialPlatform& FakeLine::platform() {
    return kFakePlatform;
}

void FakeLine::arrive_at(std::uint32_t at_ms, const Bytes& bytes) {
    arrivals_.push_back({at_ms, bytes});
}

void FakeLine::answer_next_write(std::uint32_t delay_ms, const Bytes& bytes) {
    // In this queue at_ms holds a delay; the write turns it into an absolute time.
    next_write_answers_.push_back({delay_ms, bytes});
}

void FakeLine::deliver_due() {
    // Arrival times are compared as differences so that a clock near its wrap still works.
    for (auto it = arrivals_.begin(); it != arrivals_.end();) {
        // With now_ms at 5, an arrival set for 0xFFFFFFFB differs by 10 and is due, while one set
        // for 20 differs by -15 and waits. The test holds for distances below 2^31 ms.
        if (static_cast<std::int32_t>(now_ms - it->at_ms) >= 0) {
            // Arrivals that fall due in the same pass are queued in the order they were scheduled,
            // not by their times.
            queue_.insert(queue_.end(), it->bytes.begin(), it->bytes.end());
            it = arrivals_.erase(it);
        } else {
            ++it;
        }
    }
}

}  // namespace skerrick_test
