// A scripted serial line and a clock that moves only when the code under test sleeps (or a
// write is given a duration), so a 5 s silence runs in microseconds.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "uPublicDll.h"

namespace skerrick_test {

using Bytes = std::vector<std::uint8_t>;

// Frames as the tests write them: hex digits in pairs, spaces anywhere ("80 05 40 0A 00 00 00").
// A text that is not whole bytes throws.
Bytes bytes_of_hex(const std::string& hex);
std::string hex_of(const Bytes& bytes);

// One fake line; install() makes it the one the platform table talks to (one at a time).
class FakeLine {
  public:
    FakeLine();
    ~FakeLine();
    FakeLine(const FakeLine&) = delete;
    FakeLine& operator=(const FakeLine&) = delete;

    // The table to put into driver_state::platform.
    static const skerrick::SerialPlatform& platform();

    // Bytes that become waiting at an absolute time of the fake clock.
    void arrive_at(std::uint32_t at_ms, const Bytes& bytes);
    // Bytes that become waiting delay_ms after the end of the next write.
    void answer_next_write(std::uint32_t delay_ms, const Bytes& bytes);
    // Called for every write; returns the answer to schedule (empty for none), delay_ms after
    // the end of the write.
    std::function<Bytes(const Bytes& frame)> responder;
    std::uint32_t responder_delay_ms = 0;

    // Knobs for failures.
    bool open_fails = false;
    bool get_settings_fails = false;
    bool set_settings_fails = false;
    bool write_fails = false;
    std::uint32_t write_short_by = 0;
    std::uint32_t write_duration_ms = 0;
    bool waiting_fails = false;
    bool read_fails = false;
    // Counted as waiting on top of the queue but never delivered (a device that lies).
    std::uint32_t phantom_waiting = 0;
    bool throw_on_write = false;
    skerrick::PortSettings reported_settings;

    // The fake clock; starts where a test wants it (e.g. just before the counter wraps).
    std::uint32_t now_ms = 0;

    // Records.
    std::vector<std::string> opened_names;
    std::vector<skerrick::PortSettings> applied_settings;
    std::vector<Bytes> writes;
    std::vector<std::uint32_t> sleeps;
    int closes = 0;
    int reads = 0;
    std::uint32_t elapsed_since(std::uint32_t start) const { return now_ms - start; }
    // Bytes waiting now (arrived and not read).
    std::size_t unread() const { return queue_.size(); }
    bool is_open() const { return open_; }

    static constexpr skerrick::PortHandle kHandle = 42;

  private:
    friend struct FakeCalls;
    void deliver_due();

    struct Arrival {
        std::uint32_t at_ms;
        Bytes bytes;
    };
    std::deque<Arrival> arrivals_;
    std::deque<Arrival> next_write_answers_;
    Bytes queue_;
    bool open_ = false;
};

// A state record wired to a fresh fake line.
struct FakeLink {
    FakeLine line;
    skerrick::driver_state state;
    FakeLink() { state.platform = &FakeLine::platform(); }
    // Opens the fake port as rf_link_com would, without any exchange.
    void open(int index = 2) { skerrick::open_port(state, index); }
};

}  // namespace skerrick_test
