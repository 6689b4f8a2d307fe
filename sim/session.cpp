#include "session.h"

#include <algorithm>

#include "card_image.h"

namespace rfsim {
namespace {

namespace app = skerrick_tool::application;

constexpr std::size_t kStrayKept = 64;  // stray bytes shown in the trace

std::string hex(std::uint8_t b) {
    return skerrick_tool::to_hex(&b, 1);
}

// A match guarantees seven bytes, so callers may read f[4] and f[5] without a check of their own.
bool is_command(const std::vector<std::uint8_t>& f, std::uint8_t ins) {
    return f.size() >= 7 && f[0] == kRequestStart && f[2] == app::kClassReader && f[3] == ins;
}

}  // namespace

void mask(std::vector<bool>& masked, std::size_t from, std::size_t count) {
    // Positions past the end are skipped, so a login frame cut off after 9 bytes still gets its
    // bytes 7 and 8 masked.
    for (std::size_t i = from; i < from + count && i < masked.size(); ++i) {
        masked[i] = true;
    }
}

void mask_trailer(std::vector<bool>& masked, std::size_t at) {
    mask(masked, at + kKeyAOffset, Key().size());
    mask(masked, at + kKeyBOffset, Key().size());
}

// Frames end by length alone: after 80 05 the frame is complete at its seventh byte, 5 + 2, and a
// further 80 inside it is plain data. A partial frame or stray run stays in the members between
// calls, so a request may arrive in any number of chunks, and one chunk may yield several events.
void Framer::feed(const std::uint8_t* data, std::size_t n, std::uint64_t now,
                  std::vector<Event>& out) {
    if (n > 0) {
        // A part left from before a quiet gap ends first, even when no tick came in between.
        tick(now, out);
        // Also moves on for stray bytes that are no longer kept, so the gap is measured from the
        // last byte received of any kind.
        last_ = now;
    }
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint8_t b = data[i];
        if (frame_.empty() && b != kRequestStart) {
            if (stray_.size() < kStrayKept) {
                stray_.push_back(b);
            }
            continue;
        }
        if (frame_.empty() && !stray_.empty()) {
            // The frame that starts here gets its own answer, so the stray bytes are only traced.
            out.push_back({Event::stray, std::move(stray_), false});
            stray_.clear();
        }
        frame_.push_back(b);
        // The length byte must be in before it is read. A length of 0 completes the frame at two
        // bytes.
        if (frame_.size() >= 2 && frame_.size() == std::size_t{frame_[1]} + 2) {
            out.push_back({Event::frame, std::move(frame_), true});
            frame_.clear();
        }
    }
}

// At most one of the two buffers holds bytes: stray bytes are collected only while no frame is
// open, and opening a frame flushes them.
void Framer::tick(std::uint64_t now, std::vector<Event>& out) {
    const auto due = deadline();
    if (!due || now < *due) {
        return;
    }
    if (!frame_.empty()) {
        out.push_back({Event::truncated, std::move(frame_), true});
        frame_.clear();
    }
    if (!stray_.empty()) {
        out.push_back({Event::stray, std::move(stray_), true});
        stray_.clear();
    }
}

// Empty while nothing is pending, so an idle line causes no wake-ups. With the last byte at 4000
// and a gap of 1000, the deadline is 5000.
std::optional<std::uint64_t> Framer::deadline() const {
    if (frame_.empty() && stray_.empty()) {
        return std::nullopt;
    }
    return last_ + gap_ms_;
}

Session::Session(Reader reader, SessionOptions options)
    : reader_(std::move(reader)), options_(options), framer_(options.frame_gap_ms) {}

void Session::input_us(const std::uint8_t* data, std::size_t n, std::uint64_t now_us) {
    if (protocol_) {
        protocol_->input(*this, data, n, now_us);
        return;
    }
    const std::uint64_t now = now_us / 1000;  // the reader protocol keeps whole milliseconds
    std::vector<Framer::Event> events;
    framer_.feed(data, n, now, events);
    for (const auto& e : events) {
        handle(e, now);
    }
}

void Session::tick_us(std::uint64_t now_us) {
    if (protocol_) {
        protocol_->tick(*this, now_us);
        return;
    }
    const std::uint64_t now = now_us / 1000;
    std::vector<Framer::Event> events;
    framer_.tick(now, events);
    for (const auto& e : events) {
        handle(e, now);
    }
}

void Session::note(const std::string& text) {
    trace_.push_back("-- " + text);
}

// Only whole frames reach the reader and count towards remove_after. Stray bytes and truncated
// frames are answered with an error status and leave that countdown as it was.
void Session::handle(const Framer::Event& e, std::uint64_t now) {
    const std::string shown = trace_hex(e.bytes, {}, options_.show_keys);
    switch (e.kind) {
        case Framer::Event::stray:
            trace_.push_back("> " + shown + "   (stray bytes: no start byte 80)");
            if (e.answer_wanted) {
                Answer a;
                a.sw = sw::kUnknownClass;
                answer(e.bytes, a, now);
            }
            return;
        case Framer::Event::truncated: {
            trace_.push_back("> " + shown + "   (truncated: the rest never came)");
            Answer a;
            a.sw = sw::kWrongLength;
            answer(e.bytes, a, now);
            return;
        }
        case Framer::Event::frame:
            break;
    }
    // With remove_after at 2, two commands pass (2 to 1, 1 to 0) and the third finds the card
    // gone. The value -1 means disarmed.
    if (faults_.remove_after == 0) {
        faults_.remove_after = -1;
        reader_.remove();
        note("fault: the card left the field before this command");
    } else if (faults_.remove_after > 0) {
        --faults_.remove_after;
    }
    trace_.push_back("> " + shown);
    // The start and length bytes are stripped, so the reader sees the command from its class byte
    // on.
    answer(e.bytes, reader_.handle(e.bytes.data() + 2, e.bytes.size() - 2), now);
}

// An answer the reader itself marks silent returns before any fault is looked at, so armed answer
// faults wait for the next one.
void Session::answer(const std::vector<std::uint8_t>& request, Answer a, std::uint64_t now) {
    for (const auto& n : a.notes) {
        note(n);
    }
    if (a.silent) {
        trace_.push_back("< (no answer)");
        return;
    }
    // Sized once and filled in place: start, length, data, status word.
    std::vector<std::uint8_t> frame(a.data.size() + 4);
    frame[0] = kAnswerStart;
    // The length counts data and status word: 16 data bytes give 0x12 in a frame of 20 bytes.
    frame[1] = static_cast<std::uint8_t>(a.data.size() + 2);
    std::copy(a.data.begin(), a.data.end(), frame.begin() + 2);
    frame[frame.size() - 2] = static_cast<std::uint8_t>(a.sw >> 8);
    frame[frame.size() - 1] = static_cast<std::uint8_t>(a.sw & 0xFF);
    // The command has already been carried out by now. Returning here leaves the other armed
    // answer faults in place for the next answer.
    if (faults_.silent) {
        faults_.silent = false;
        note("fault: answer dropped");
        trace_.push_back("< (no answer)");
        return;
    }
    std::vector<std::uint8_t> sent = frame;
    // A xorshift generator whose state lives in the session. It starts from a fixed nonzero value,
    // so the same sequence of faults yields the same noise in every run; a state of zero would
    // produce only zeros.
    const auto noise = [this](std::size_t n) {
        std::vector<std::uint8_t> bytes(n);
        for (auto& b : bytes) {
            noise_ ^= noise_ << 13;
            noise_ ^= noise_ >> 17;
            noise_ ^= noise_ << 5;
            b = static_cast<std::uint8_t>(noise_);
        }
        return bytes;
    };
    // One of these three applies per answer, in this order. A lower one that is also armed stays
    // armed for a later answer.
    if (faults_.garbage > 0) {
        note("fault: answer replaced by " + std::to_string(faults_.garbage) + " noise bytes");
        sent = noise(faults_.garbage);
        faults_.garbage = 0;
    } else if (faults_.oversize > 0) {
        note("fault: answer of " + std::to_string(faults_.oversize) + " bytes");
        sent.assign(faults_.oversize, 0x55);
        sent[0] = kAnswerStart;
        if (sent.size() > 1) {
            // The header now declares 255 following bytes, whatever number is really sent.
            sent[1] = 0xFF;
        }
        faults_.oversize = 0;
    } else if (faults_.extra > 0) {
        note("fault: " + std::to_string(faults_.extra) + " extra bytes after the answer");
        const auto more = noise(faults_.extra);
        sent.insert(sent.end(), more.begin(), more.end());
        faults_.extra = 0;
    }
    // Traced after the faults, so the line shows what will be sent. The request is passed along
    // because only it tells whether the answer carries a trailer.
    trace_.push_back("< " + trace_hex(sent, request, options_.show_keys));
    schedule(std::move(sent), now);
}

// Queues one answer with its due times and disarms the timing faults. Due times in the queue never
// decrease, which lets due_output and next_deadline look at the front alone.
void Session::schedule(std::vector<std::uint8_t> bytes, std::uint64_t now) {
    std::uint64_t due = now + static_cast<std::uint64_t>(faults_.late_ms);
    if (faults_.late_ms > 0) {
        note("fault: answer " + std::to_string(faults_.late_ms) + " ms late");
        faults_.late_ms = 0;
    }
    if (!queue_.empty()) {
        due = std::max(due, queue_.back().due);  // answers never overtake each other
    }
    // At least one piece, and no more pieces than bytes, so none is empty when there is something
    // to send.
    const std::size_t pieces =
        std::min<std::size_t>(std::max(faults_.pieces, 1), std::max<std::size_t>(bytes.size(), 1));
    if (pieces > 1) {
        note("fault: answer in " + std::to_string(pieces) + " pieces, " +
             std::to_string(faults_.piece_gap_ms) + " ms apart");
    }
    // Pieces as even as the bytes allow, the longer ones first.
    std::size_t at = 0;
    // For 20 bytes in 3 pieces the lengths are 7, 7 and 6. With a gap of 50 ms they fall due at 0,
    // 50 and 100 ms after the first due time, and the next answer cannot start before the last of
    // them.
    for (std::size_t i = 0; i < pieces; ++i) {
        const std::size_t length = bytes.size() / pieces + (i < bytes.size() % pieces ? 1 : 0);
        queue_.push_back(
            {due, std::vector<std::uint8_t>(bytes.begin() + at, bytes.begin() + at + length)});
        at += length;
        due += static_cast<std::uint64_t>(faults_.piece_gap_ms);
    }
    faults_.pieces = 0;
    faults_.piece_gap_ms = 0;
}

std::vector<std::vector<std::uint8_t>> Session::due_output_us(std::uint64_t now_us) {
    if (protocol_) {
        return protocol_->due_output(now_us);
    }
    std::vector<std::vector<std::uint8_t>> out;
    while (!queue_.empty() && queue_.front().due * 1000 <= now_us) {
        out.push_back(std::move(queue_.front().bytes));
        queue_.pop_front();
    }
    return out;
}

std::optional<std::uint64_t> Session::next_deadline() const {
    const std::optional<std::uint64_t> us = next_deadline_us();
    return us ? std::optional<std::uint64_t>((*us + 999) / 1000) : std::nullopt;
}

std::optional<std::uint64_t> Session::next_deadline_us() const {
    if (protocol_) {
        return protocol_->next_deadline_us();
    }
    std::optional<std::uint64_t> due = framer_.deadline();
    if (!queue_.empty() && (!due || queue_.front().due < *due)) {
        due = queue_.front().due;
    }
    return due ? std::optional<std::uint64_t>(*due * 1000) : std::nullopt;
}

std::vector<std::string> Session::take_trace() {
    std::vector<std::string> lines;
    lines.swap(trace_);
    return lines;
}

std::string trace_hex(const std::vector<std::uint8_t>& bytes,
                      const std::vector<std::uint8_t>& request, bool show_keys) {
    std::vector<bool> masked(bytes.size(), false);
    if (!show_keys) {
        constexpr std::size_t kData = 7;  // start, length and the five header bytes
        if (request.empty()) {
            if (is_command(bytes, app::kInsLogin)) {
                mask(masked, kData, Key().size());
            } else if (is_command(bytes, app::kInsReadWrite) && bytes[4] == app::kWrite &&
                       skerrick_tool::may_be_trailer(bytes[5])) {
                mask_trailer(masked, kData);
            }
        } else if (is_command(request, app::kInsReadWrite) && request[4] == app::kRead &&
                   skerrick_tool::may_be_trailer(request[5]) &&
                   bytes.size() >= 2 + kBlockSize + 2) {
            mask_trailer(masked, 2);
        }
    }
    std::string s;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i > 0) {
            s += ' ';
        }
        s += masked[i] ? "**" : hex(bytes[i]);
    }
    return s;
}

}  // namespace rfsim
