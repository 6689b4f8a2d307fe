// One reader on a byte stream: reassembles request frames, answers them through the Reader,
// applies armed faults and schedules the answer bytes. Time comes in from the caller: in
// milliseconds, or in microseconds through the *_us functions (a paced line's bytes are due
// between milliseconds).
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "reader.h"

namespace rfsim {

using skerrick_tool::application::kAnswerStart;
using skerrick_tool::application::kRequestStart;

// Splits a byte stream into request frames [0x80][L][L bytes].
class Framer {
  public:
    struct Event {
        enum Kind {
            frame,      // bytes: the whole frame
            truncated,  // bytes: the part that came before the stream went quiet
            stray,      // bytes: what came where a start byte belonged
        } kind;
        std::vector<std::uint8_t> bytes;
        bool answer_wanted = true;  // stray bytes followed by a frame get no answer of their own
    };

    explicit Framer(std::uint64_t gap_ms) : gap_ms_(gap_ms) {}
    void feed(const std::uint8_t* data, std::size_t n, std::uint64_t now, std::vector<Event>& out);
    // Ends a partial frame or stray bytes once the stream has been quiet for the gap.
    void tick(std::uint64_t now, std::vector<Event>& out);
    std::optional<std::uint64_t> deadline() const;

  private:
    std::uint64_t gap_ms_;
    std::uint64_t last_ = 0;
    std::vector<std::uint8_t> frame_;
    std::vector<std::uint8_t> stray_;
};

// One-shot faults: each applies to the next answer (or command) and is then disarmed.
struct Faults {
    int late_ms = 0;        // answer after this delay
    int pieces = 0;         // answer in this many pieces ...
    int piece_gap_ms = 0;   // ... with this gap between them
    bool silent = false;    // no answer at all (the command is still carried out)
    int extra = 0;          // bytes appended after the answer frame
    int oversize = 0;       // answer replaced by this many bytes (over 256)
    int garbage = 0;        // answer replaced by this many noise bytes
    int remove_after = -1;  // the card leaves the field before the command after this many more
};

struct SessionOptions {
    std::uint64_t frame_gap_ms = 1000;
    // Key bytes appear in every trace (frames, APDUs, PN532 data) as "**" unless this is set
    // (--show-keys).
    bool show_keys = false;
};

class Session;

// Another protocol on the line (the PN532's): when a session has one, the line's bytes go to it
// instead of the reader protocol's framing, and its output goes out instead. Its times are in
// microseconds.
class LineProtocol {
  public:
    virtual ~LineProtocol() = default;
    virtual void input(Session& session, const std::uint8_t* data, std::size_t n,
                       std::uint64_t now_us) = 0;
    virtual void tick(Session& session, std::uint64_t now_us) = 0;
    virtual std::vector<std::vector<std::uint8_t>> due_output(std::uint64_t now_us) = 0;
    virtual std::optional<std::uint64_t> next_deadline_us() const = 0;
    virtual bool output_pending() const = 0;
    // Whether an armed fault of this kind (the control command's word) acts on this protocol.
    virtual bool fault_applies(const std::string& kind) const = 0;
};

class Session {
  public:
    Session(Reader reader, SessionOptions options);

    void input(const std::uint8_t* data, std::size_t n, std::uint64_t now) {
        input_us(data, n, now * 1000);
    }
    void tick(std::uint64_t now) { tick_us(now * 1000); }
    // Bytes due by now, in order; each element is written as one piece.
    std::vector<std::vector<std::uint8_t>> due_output(std::uint64_t now) {
        return due_output_us(now * 1000);
    }
    // Earliest time at which tick or due_output has work (a time between milliseconds is
    // rounded up).
    std::optional<std::uint64_t> next_deadline() const;

    void input_us(const std::uint8_t* data, std::size_t n, std::uint64_t now_us);
    void tick_us(std::uint64_t now_us);
    std::vector<std::vector<std::uint8_t>> due_output_us(std::uint64_t now_us);
    std::optional<std::uint64_t> next_deadline_us() const;
    // Trace lines since the last call.
    std::vector<std::string> take_trace();
    void note(const std::string& text);
    // A trace line as it stands (for protocols framed elsewhere).
    void trace_line(const std::string& line) { trace_.push_back(line); }
    const SessionOptions& options() const { return options_; }

    Reader& reader() { return reader_; }
    const Reader& reader() const { return reader_; }
    Faults& faults() { return faults_; }
    bool output_pending() const {
        return protocol_ ? protocol_->output_pending() : !queue_.empty();
    }
    bool fault_applies(const std::string& kind) const {
        return !protocol_ || protocol_->fault_applies(kind);
    }
    void set_line_protocol(std::unique_ptr<LineProtocol> protocol) {
        protocol_ = std::move(protocol);
    }

  private:
    void handle(const Framer::Event& event, std::uint64_t now);
    void answer(const std::vector<std::uint8_t>& request, Answer a, std::uint64_t now);
    void schedule(std::vector<std::uint8_t> bytes, std::uint64_t now);

    struct Pending {
        std::uint64_t due;
        std::vector<std::uint8_t> bytes;
    };

    Reader reader_;
    SessionOptions options_;
    Framer framer_;
    Faults faults_;
    std::deque<Pending> queue_;
    std::vector<std::string> trace_;
    std::uint32_t noise_ = 0x2545F491u;
    std::unique_ptr<LineProtocol> protocol_;
};

// Marks bytes from..from+count-1 (those inside the vector) as key bytes for the trace.
void mask(std::vector<bool>& masked, std::size_t from, std::size_t count);
// Marks the key fields of a trailer that starts at `at`.
void mask_trailer(std::vector<bool>& masked, std::size_t at);

// A frame as hex for the trace, key bytes masked. `request` is the frame an answer belongs to
// (empty for a request itself).
std::string trace_hex(const std::vector<std::uint8_t>& bytes,
                      const std::vector<std::uint8_t>& request, bool show_keys);

}  // namespace rfsim
