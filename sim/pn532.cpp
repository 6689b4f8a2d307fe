// The PN532 on the session's line: frames in, ACK and answers out, with the line's pace and the
// faults that apply to it.
#include <algorithm>

#include "pn532_commands.h"

namespace rfsim {
namespace pn532 {

Line::Line(std::uint64_t gap_ms, long pace_baud) : framer_(gap_ms), pace_baud_(pace_baud) {}

std::uint64_t line_us(std::uint64_t bytes, long baud) {
    const std::uint64_t b = static_cast<std::uint64_t>(baud);
    return (bytes * 10'000'000ULL + b - 1) / b;
}

void Line::input(Session& session, const std::uint8_t* data, std::size_t n, std::uint64_t now) {
    if (pace_baud_ > 0) {
        // The host's bytes take their time on their own wire too: an answer starts no sooner
        // than the last of them would have arrived.
        arrived_us_ = std::max(arrived_us_, now) + line_us(n, pace_baud_);
    }
    std::vector<Framer::Event> events;
    framer_.feed(data, n, now / 1000, events);  // the frame gap counts whole milliseconds
    for (const auto& e : events) {
        handle(session, e, now);
    }
}

void Line::tick(Session& session, std::uint64_t now) {
    std::vector<Framer::Event> events;
    framer_.tick(now / 1000, events);
    for (const auto& e : events) {
        handle(session, e, now);
    }
}

// Writes the bytes as hex for the trace. Unless show_keys is set, a login reads D4 40 01 60 04,
// six times **, then the UID.
std::string trace_data(const std::vector<std::uint8_t>& data, bool show_keys) {
    // D4 40 Tg 60|61 block key(6) uid(4): the key is bytes 5 to 10.
    const bool auth = data.size() == 15 && data[0] == kHostToChip && data[1] == kInDataExchange &&
                      (data[3] == kAuthA || data[3] == kAuthB);
    std::string s;
    for (std::size_t i = 0; i < data.size(); ++i) {
        s += (i > 0 ? " " : "") + (!show_keys && auth && i >= 5 && i < 11 ? "**" : hex(data[i]));
    }
    return s;
}

void Line::handle(Session& session, const Framer::Event& e, std::uint64_t now) {
    const bool show = session.options().show_keys;
    switch (e.kind) {
        case Framer::Event::ack: {
            // The host aborts: the frames not yet begun are dropped; one on its way ends whole.
            session.trace_line("pn532 > ACK (abort)");
            const auto begun = std::find_if(queue_.begin(), queue_.end(),
                                            [](const Pending& p) { return p.frame_start; });
            queue_.erase(begun, queue_.end());
            line_free_us_ = queue_.empty() ? 0 : queue_.back().due;
            return;
        }
        case Framer::Event::nack:
            session.trace_line("pn532 > NACK");
            if (!last_answer_.empty()) {
                send(session, last_answer_, now, true);
            }
            return;
        case Framer::Event::bad_checksum:
            session.trace_line("pn532 > " + trace_data(e.data, show) +
                               "   (checksum wrong: not acknowledged)");
            return;
        case Framer::Event::dropped:
            session.trace_line("pn532 > " + trace_data(e.data, show) +
                               "   (frame cut off: the rest never came)");
            return;
        case Framer::Event::frame:
            break;
    }
    Faults& faults = session.faults();
    if (faults.remove_after == 0) {
        faults.remove_after = -1;
        session.reader().remove();
        session.note("fault: the card left the field before this command");
    } else if (faults.remove_after > 0) {
        --faults.remove_after;
    }
    session.trace_line("pn532 > " + trace_data(e.data, show));
    send(session, ack_frame(), now, false);
    const Chip::Reply reply = chip_.handle(e.data, session.reader());
    for (const auto& note : reply.notes) {
        session.note(note);
    }
    std::vector<std::uint8_t> frame = reply.error ? error_frame() : information_frame(reply.data);
    last_answer_ = frame;
    if (faults.silent) {
        faults.silent = false;
        session.note("fault: answer dropped");
        return;
    }
    if (faults.garbage > 0) {
        session.note("fault: answer replaced by " + std::to_string(faults.garbage) +
                     " noise bytes");
        std::uint32_t noise = 0x2545F491u;
        frame.assign(static_cast<std::size_t>(faults.garbage), 0);
        for (auto& b : frame) {
            noise ^= noise << 13;
            noise ^= noise >> 17;
            noise ^= noise << 5;
            b = static_cast<std::uint8_t>(noise);
        }
        faults.garbage = 0;
    }
    // A real chip's answer data is traced without its frame.
    session.trace_line("pn532 < " +
                       (reply.error ? std::string("error frame") : trace_data(reply.data, show)));
    send(session, std::move(frame), now, true);
}

void Line::send(Session& session, std::vector<std::uint8_t> bytes, std::uint64_t now,
                bool answer_frame) {
    Faults& faults = session.faults();
    std::uint64_t due = now;
    if (answer_frame && faults.late_ms > 0) {
        session.note("fault: answer " + std::to_string(faults.late_ms) + " ms late");
        due += static_cast<std::uint64_t>(faults.late_ms) * 1000;
        faults.late_ms = 0;
    }
    if (!queue_.empty() && pace_baud_ <= 0) {
        due = std::max(due, queue_.back().due);  // answers never overtake each other
    }
    std::size_t pieces = 1;
    std::uint64_t gap = 0;
    if (answer_frame && faults.pieces > 1) {
        pieces = std::min<std::size_t>(static_cast<std::size_t>(faults.pieces), bytes.size());
        gap = static_cast<std::uint64_t>(faults.piece_gap_ms) * 1000;
        session.note("fault: answer in " + std::to_string(pieces) + " pieces, " +
                     std::to_string(faults.piece_gap_ms) + " ms apart");
        faults.pieces = 0;
        faults.piece_gap_ms = 0;
    }
    if (pace_baud_ <= 0) {
        std::size_t at = 0;
        for (std::size_t i = 0; i < pieces; ++i) {
            const std::size_t length = bytes.size() / pieces + (i < bytes.size() % pieces ? 1 : 0);
            queue_.push_back(
                {due + i * gap,
                 std::vector<std::uint8_t>(bytes.begin() + static_cast<long>(at),
                                           bytes.begin() + static_cast<long>(at + length)),
                 i == 0});
            at += length;
        }
        return;
    }
    // Paced: each byte (10 bits at 8N1) is due the microsecond the line has carried it, counted
    // from the start of its run (so no rounding adds up along a frame); bytes due in the same
    // microsecond go out together.
    std::uint64_t start = std::max({line_free_us_, due, arrived_us_});
    std::uint64_t t = start;
    std::size_t run = 0;  // bytes since the run started
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (pieces > 1 && i > 0 && i % ((bytes.size() + pieces - 1) / pieces) == 0) {
            start = t + gap;
            run = 0;
        }
        t = start + line_us(++run, pace_baud_);
        if (i > 0 && queue_.back().due == t) {
            queue_.back().bytes.push_back(bytes[i]);
        } else {
            queue_.push_back({t, {bytes[i]}, i == 0});
        }
    }
    line_free_us_ = t;
}

// Turns down three kinds by name; any other string gives true, without a check that such a fault
// exists.
bool Line::fault_applies(const std::string& kind) const {
    return kind != "oversize" && kind != "extra" && kind != "power-cut";
}

// Stops at the first entry not yet due, which is enough because send queues them in order of time.
// Entries stay separate, so a split answer can be written piece by piece.
std::vector<std::vector<std::uint8_t>> Line::due_output(std::uint64_t now) {
    std::vector<std::vector<std::uint8_t>> out;
    while (!queue_.empty() && queue_.front().due <= now) {
        out.push_back(std::move(queue_.front().bytes));
        queue_.pop_front();
    }
    return out;
}

std::optional<std::uint64_t> Line::next_deadline_us() const {
    std::optional<std::uint64_t> due = framer_.deadline();
    if (due) {
        *due *= 1000;
    }
    if (!queue_.empty() && (!due || queue_.front().due < *due)) {
        due = queue_.front().due;
    }
    return due;
}

}  // namespace pn532
}  // namespace rfsim
