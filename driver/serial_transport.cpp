// The serial line: the reader's own frames over a port at 115200 8N1, polled every 100 ms until
// the answer is complete or 5000 ms pass without new bytes.
#include <algorithm>
#include <cstring>
#include <memory>

#include "transport.h"
#include "uPublicDll.h"

namespace skerrick {

namespace {

// Answers that exchanges which timed out may still be owed, counted at most this far.
constexpr int kMaxOwedAnswers = 8;

// The transport's own record. The reader answers every request once and in order, and its
// frames carry no sequence number: after an exchange timed out, its answer may still come, and
// come before the next request's, which it would then pass for.
struct SerialRecord final : TransportRecord {
    int owed_answers = 0;  // exchanges since the last complete answer that ended without one
};

SerialRecord& serial_of(const driver_state& state) {
    return record_of<SerialRecord>(state.transport_record);
}

int serial_open(driver_state& state, const PortRoute& route) {
    state.port_name = device_name(route.line);
    state.port_handle = state.platform->open(state.port_name.c_str());
    if (state.port_handle == kNoPort) {
        return -1;
    }
    state.transport_record = std::make_unique<SerialRecord>();
    if (!state.platform->get_settings(state.port_handle, &state.port_settings)) {
        // The handle stays: the port counts as open until close_port.
        return -1;
    }
    state.port_settings.BaudRate = 115200;
    state.port_settings.ByteSize = 8;
    state.port_settings.Parity = 0;
    state.port_settings.StopBits = 0;
    // A port that refuses the settings may still carry the link; the first exchange tells.
    state.platform->set_settings(state.port_handle, &state.port_settings);
    return 0;
}

bool serial_is_open(const driver_state& state) {
    return state.port_handle != kNoPort;
}

void serial_close(driver_state& state) {
    state.platform->close(state.port_handle);
    state.port_handle = kNoPort;
}

// Reads that one discard may make before it gives up on a line that never stops sending.
constexpr int kMaxDiscardReads = 256;

// Drops what an earlier exchange left waiting (the late rest of an answer that timed out, an
// answer refused as too long), so that it cannot pass for the start of the next answer. Only
// what is waiting now goes; a failing query or read ends the discard, and the poll after the
// write reports the line.
void discard_waiting(const SerialPlatform& port, PortHandle handle) {
    std::uint8_t scratch[kAnswerCapacity];
    for (int round = 0; round < kMaxDiscardReads; ++round) {
        std::uint32_t waiting = 0;
        if (!port.bytes_waiting(handle, &waiting) || waiting == 0) {
            return;
        }
        std::uint32_t got = 0;
        const std::uint32_t want = std::min<std::uint32_t>(waiting, sizeof scratch);
        if (!port.read(handle, scratch, want, &got) || got == 0) {
            return;
        }
    }
}

// Bytes of the whole frame at the front of the collected bytes, or 0 while it is not whole.
std::uint32_t front_frame(const std::uint8_t* collected, std::uint32_t total) {
    return total >= 2 && total >= collected[1] + 2u ? collected[1] + 2u : 0;
}

// While answers are owed, a whole frame that more bytes follow is a late answer to an earlier
// request (this one's comes after it): dropped, as many as are owed.
void drop_owed_answers(std::uint8_t* collected, std::uint32_t* total, SerialRecord& line) {
    for (std::uint32_t frame = front_frame(collected, *total);
         line.owed_answers > 0 && frame > 0 && *total > frame;
         frame = front_frame(collected, *total)) {
        std::memmove(collected, collected + frame, *total - frame);
        *total -= frame;
        --line.owed_answers;
    }
}

int collect_answer(driver_state& state, SerialRecord& line, std::uint8_t* collected,
                   std::uint32_t* total_out, std::uint32_t last_activity) {
    const SerialPlatform& port = *state.platform;
    std::uint32_t total = 0;
    // While answers are owed, a whole frame is taken only after one more poll brought nothing:
    // a late answer is followed at once by this request's.
    bool whole_before = false;
    for (;;) {
        port.sleep_ms(kPollIntervalMs);
        std::uint32_t waiting = 0;
        if (!port.bytes_waiting(state.port_handle, &waiting)) {
            return kNoAnswer;
        }
        std::uint32_t got = 0;
        if (waiting > 0) {
            if (total + static_cast<std::uint64_t>(waiting) >= kAnswerCapacity) {
                return kBadLength;
            }
            if (!port.read(state.port_handle, collected + total, waiting, &got)) {
                return kNoAnswer;
            }
            // Only bytes actually read count, and only they are activity: a device that
            // reports bytes it never delivers still times out.
            got = std::min(got, waiting);
            if (got > 0) {
                total += got;
                last_activity = port.tick_ms();
            }
        }
        if (line.owed_answers > 0 && got > 0) {
            const std::uint32_t before = total;
            drop_owed_answers(collected, &total, line);
            whole_before = whole_before && total == before;
        }
        if (front_frame(collected, total) > 0) {
            if (line.owed_answers == 0 || (whole_before && got == 0)) {
                line.owed_answers = 0;
                *total_out = total;
                return 0;
            }
            whole_before = true;
        } else {
            whole_before = false;
        }
        if (port.tick_ms() - last_activity > kSilenceTimeoutMs) {
            return kNoAnswer;
        }
    }
}

int serial_exchange(driver_state& state, const std::uint8_t* frame, std::uint32_t count,
                    std::uint8_t* answer, std::uint8_t* answer_length) {
    const SerialPlatform& port = *state.platform;
    SerialRecord& line = serial_of(state);
    const std::uint32_t last_activity = port.tick_ms();
    discard_waiting(port, state.port_handle);
    std::uint32_t written = 0;
    if (!port.write(state.port_handle, frame, count, &written)) {
        return kWriteFailed;
    }
    if (written != count) {
        return kBadLength;
    }

    std::uint8_t collected[kAnswerCapacity] = {};
    std::uint32_t total = 0;
    if (const int failed = collect_answer(state, line, collected, &total, last_activity);
        failed != 0) {
        // The request went out: its answer, or the rest of it, may still come.
        line.owed_answers = std::min(line.owed_answers + 1, kMaxOwedAnswers);
        return failed;
    }
    const int status = collected[total - 2] * 256 + collected[total - 1];
    // No card sends the status word 0000 (line noise such as a break does), and every caller
    // would pass it on as 0, which reads as success.
    if (status == 0) {
        return kNoAnswer;
    }
    std::memcpy(answer, collected, total);
    *answer_length = static_cast<std::uint8_t>(total);
    return status;
}

}  // namespace

// The last row: every port the others leave.
extern const Transport kSerialTransport = {
    "serial",        -1,           -1, nullptr, Reach::serial_line, serial_open, serial_is_open,
    serial_exchange, serial_close,
};

}  // namespace skerrick
