// A minimal stand-in for the reader on a pseudo-terminal, for tests of the link.
//
// It answers three request frames: the application select (90 00), the card request (the
// card's serial number and 90 00, or 6A 82 when no card is present) and the close command
// (90 00); anything else gets 6D 00. The card simulator serves everything else.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "unique_fd.h"

namespace rftest {

using Bytes = std::vector<std::uint8_t>;

using UniqueFd = rfposix::UniqueFd;

// A pseudo-terminal pair. The slave is raw from its creation (a fresh pty is cooked: it echoes,
// translates CR/LF and does XON/XOFF) and stays open here, so the line survives every open and
// close by the program under test.
struct Pty {
    UniqueFd master;
    UniqueFd slave;
    std::string slave_path;
};

// The line settings a new pty starts with. Both are raw; the second lets a test see that the
// program under test sets 115200 baud and one stop bit itself. (A pty always has 8 data bits
// and no parity: the kernel forces them.)
enum class LineStart { fast_8n1, slow_8n2 };

// Opens a raw pty pair; false with a message in *error on failure.
bool open_raw_pty(Pty* pty, std::string* error, LineStart start = LineStart::fast_8n1);

// Makes the slave the controlling terminal of this process, in a session of its own (setsid,
// then TIOCSCTTY). Wine needs this: without it wineserver adopts the terminal and a 0x03 byte on
// the line ends Wine. Fails when the process leads its process group already.
bool make_controlling_terminal(const Pty& pty, std::string* error);

struct ResponderConfig {
    std::array<std::uint8_t, 4> serial = {0x1A, 0x2B, 0x3C, 0x4D};
    bool card_present = true;
    unsigned answer_delay_ms = 0;
};

// The answer to one complete request frame (start byte, length byte, command bytes).
Bytes answer_for(const Bytes& frame, const std::array<std::uint8_t, 4>& serial, bool card_present);

// Splits the incoming byte stream into request frames. Bytes before a start byte (0x80) are
// dropped, so a stray byte does not shift every later frame.
class FrameSplitter {
  public:
    void feed(const std::uint8_t* data, std::size_t count);
    // Takes the next complete frame; false when none is complete yet.
    bool next(Bytes* frame);

  private:
    Bytes pending_;
};

// Serves request frames on the master side of a pty in a thread of its own, from construction
// to destruction.
class PtyResponder {
  public:
    // Throws std::runtime_error when no pty can be opened.
    explicit PtyResponder(ResponderConfig config = {});
    ~PtyResponder();
    PtyResponder(const PtyResponder&) = delete;
    PtyResponder& operator=(const PtyResponder&) = delete;

    const std::string& slave_path() const { return pty_.slave_path; }
    void set_card_present(bool present) { card_present_ = present; }
    void set_answer_delay_ms(unsigned ms) { delay_ms_ = ms; }
    // Every request frame received so far, in order.
    std::vector<Bytes> frames() const;

  private:
    void run();

    Pty pty_;
    std::array<std::uint8_t, 4> serial_;
    std::atomic<bool> card_present_;
    std::atomic<unsigned> delay_ms_;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    std::vector<Bytes> frames_;
    std::thread thread_;
};

// Serves on the master fd until *stop becomes true (checked at least every 50 ms) or the line
// fails, or, with vanish_after > 0, when that many frames have come (the last one unanswered),
// so that the caller can close the line under the program as if the device went away. Each
// frame received is passed to on_frame before it is answered.
struct ServeHooks {
    const std::atomic<bool>* stop = nullptr;
    const std::atomic<bool>* card_present = nullptr;
    const std::atomic<unsigned>* delay_ms = nullptr;
    std::array<std::uint8_t, 4> serial = {};
    void (*on_frame)(void* context, const Bytes& frame) = nullptr;
    void* context = nullptr;
    unsigned vanish_after = 0;
};
void serve(int master_fd, const ServeHooks& hooks);

}  // namespace rftest
