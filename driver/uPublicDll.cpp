#include "uPublicDll.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace skerrick {

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

// Value of one hex digit, or -1.
int digit_value(unsigned char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return -1;
}

// Value of the two digits at text[i], or -1 when either is not a hex digit.
int pair_value(const std::string& text, std::size_t i) {
    const int high = digit_value(static_cast<unsigned char>(text[i]));
    const int low = digit_value(static_cast<unsigned char>(text[i + 1]));
    return (high < 0 || low < 0) ? -1 : high * 16 + low;
}

void append_hex(std::string* out, unsigned char byte) {
    out->push_back(kHexDigits[byte >> 4]);
    out->push_back(kHexDigits[byte & 0x0F]);
}

// Length of the text without its trailing characters of code 32 or less: once only those
// are left, the conversions stop.
std::size_t length_without_trailing_blanks(const std::string& text) {
    std::size_t end = text.size();
    while (end > 0 && static_cast<unsigned char>(text[end - 1]) <= 32) {
        --end;
    }
    return end;
}

std::string text_to_hex(const std::string& text) {
    std::string result;
    const std::size_t end = length_without_trailing_blanks(text);
    result.reserve(2 * end + 2);
    for (std::size_t pos = 0; pos < end; pos += 2) {
        append_hex(&result, static_cast<unsigned char>(text[pos]));
        if (pos + 1 < text.size()) {
            append_hex(&result, static_cast<unsigned char>(text[pos + 1]));
        } else {
            result += "00";
        }
    }
    return result;
}

std::string hex_to_text(const std::string& text) {
    std::string result;
    const std::size_t end = length_without_trailing_blanks(text);
    for (std::size_t pos = 0; pos < end; pos += 4) {
        const std::size_t group_end = std::min(pos + 4, text.size());
        for (std::size_t i = pos; i + 1 < group_end; i += 2) {
            const int byte = pair_value(text, i);
            // A zero byte ends the group; so does a pair that is not hex.
            if (byte <= 0) {
                break;
            }
            result.push_back(static_cast<char>(byte));
        }
    }
    return result;
}

}  // namespace

driver_state& process_state() {
    static driver_state state;
    return state;
}

std::string pad_right(const std::string& text, int n) {
    if (n <= 0) {
        return std::string();
    }
    std::string result = text.substr(0, static_cast<std::size_t>(n));
    result.resize(static_cast<std::size_t>(n), '0');
    return result;
}

std::string answer_to_hex(const std::uint8_t* bytes, int n) {
    if (n < 2) {
        return " ";
    }
    std::string result(2 * static_cast<std::size_t>(n - 2), '0');
    for (int i = 2; i < n; ++i) {
        const std::size_t at = 2 * static_cast<std::size_t>(i - 2);
        result[at] = kHexDigits[bytes[i] >> 4];
        result[at + 1] = kHexDigits[bytes[i] & 0x0F];
    }
    return result;
}

void text_hex_convert(const std::string& text, int mode, std::string* out) {
    if (mode == 0) {
        *out = text_to_hex(text);
    } else if (mode == 1) {
        *out = hex_to_text(text);
    }
}

std::int32_t hex_to_int(const std::string& text) {
    std::uint32_t value = 0;
    for (const char c : text) {
        const int digit = digit_value(static_cast<unsigned char>(c));
        value = value * 16u + static_cast<std::uint32_t>(digit < 0 ? 0 : digit);
    }
    return static_cast<std::int32_t>(value);
}

bool is_hex_text(const std::string& text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return digit_value(static_cast<unsigned char>(c)) >= 0; });
}

std::string derive_key(const std::string& card_number, const std::string& base_key) {
    try {
        // Bytes 0..7 of each input, one per pair of characters; a text short of 16 characters
        // reads as zeros where it ends.
        const auto bytes_of = [](const std::string& text, std::uint8_t* out) {
            for (std::size_t i = 0; i < 8; ++i) {
                const std::size_t at = 2 * i;
                out[i] = at < text.size()
                             ? static_cast<std::uint8_t>(hex_to_int(text.substr(at, 2)) & 0xFF)
                             : 0;
            }
        };
        std::uint8_t c[8];
        std::uint8_t k[8];
        bytes_of(card_number, c);
        bytes_of(base_key, k);

        std::uint8_t w[16];
        for (int i = 0; i < 8; ++i) {
            w[i] = k[i];
        }
        for (int i = 0; i < 4; ++i) {
            w[8 + i] = static_cast<std::uint8_t>(c[i] ^ c[4 + i] ^ k[i]);
            w[12 + i] = static_cast<std::uint8_t>(c[4 + i] ^ k[4 + i]);
        }
        for (int j = 8; j < 16; ++j) {
            w[j] = static_cast<std::uint8_t>(w[j] ^ w[15 - j]);
        }
        const std::uint8_t d[6] = {w[14],
                                   w[12],
                                   w[10],
                                   w[8],
                                   static_cast<std::uint8_t>(w[15] + w[13]),
                                   static_cast<std::uint8_t>(w[11] + w[9])};
        std::string key;
        key.reserve(12);
        for (const std::uint8_t byte : d) {
            append_hex(&key, byte);
        }
        return key;
    } catch (const std::bad_alloc&) {
        return std::string();
    }
}

std::string device_name(std::int32_t port_index) {
    const std::int64_t number = static_cast<std::int64_t>(port_index) + 1;
    return (number < 10 ? "COM" : "\\\\.\\COM") + std::to_string(number);
}

static_assert(kPcscAnswerTooLong == kBadLength && kPcscNoAnswer == kNoAnswer,
              "both transports report with the same codes");

namespace {

int open_pcsc_port(driver_state& state, int reader_index, const std::string& reader_name) {
    if (pcsc_open(state.pcsc, *state.pcsc_platform, reader_index, reader_name) != 0) {
        return -1;
    }
    state.port_name = std::string("pcsc:") + state.pcsc.reader.data();
    state.port_handle = kPcscPortHandle;
    return 0;
}

}  // namespace

int open_port(driver_state& state, std::int32_t port_index) {
    if (state.port_handle != kNoPort) {
        return 0;
    }
    int reader_index = -1;
    std::string reader_name;
    if (pcsc_port(port_index, &reader_index, &reader_name)) {
        return open_pcsc_port(state, reader_index, reader_name);
    }
    state.port_name = device_name(port_index);
    state.port_handle = state.platform->open(state.port_name.c_str());
    if (state.port_handle == kNoPort) {
        return -1;
    }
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

int close_port(driver_state& state) {
    if (state.pcsc.open) {
        pcsc_close(state.pcsc, *state.pcsc_platform);
        state.port_handle = kNoPort;
    }
    if (state.port_handle != kNoPort) {
        state.platform->close(state.port_handle);
        state.port_handle = kNoPort;
    }
    return 0;
}

namespace {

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

}  // namespace

int exchange(driver_state& state, const std::uint8_t* frame, std::uint32_t count,
             std::uint8_t* answer, std::uint8_t* answer_length) {
    const SerialPlatform& port = *state.platform;
    *answer_length = 0;
    std::uint32_t last_activity = port.tick_ms();
    if (state.port_handle == kNoPort) {
        return kNoPortOpen;
    }
    if (state.pcsc.open) {
        const int status =
            pcsc_exchange(state.pcsc, *state.pcsc_platform, frame, count, answer, answer_length);
        // A reader's 0000 would read as success to every caller, as on the serial line.
        if (status == 0) {
            *answer_length = 0;
            return kNoAnswer;
        }
        return status;
    }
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
    for (;;) {
        port.sleep_ms(kPollIntervalMs);
        std::uint32_t waiting = 0;
        if (!port.bytes_waiting(state.port_handle, &waiting)) {
            return kNoAnswer;
        }
        if (waiting > 0) {
            if (total + static_cast<std::uint64_t>(waiting) >= kAnswerCapacity) {
                return kBadLength;
            }
            std::uint32_t got = 0;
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
        if (total >= 2 && total >= collected[1] + 2u) {
            break;
        }
        if (port.tick_ms() - last_activity > kSilenceTimeoutMs) {
            return kNoAnswer;
        }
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

int exchange_hex(driver_state& state, const std::string& frame_text, std::uint8_t* answer,
                 std::uint8_t* answer_length) {
    if (frame_text.size() > 2 * static_cast<std::size_t>(kFrameCapacity)) {
        *answer_length = 0;
        return kBadLength;
    }
    std::uint8_t frame[kFrameCapacity] = {};
    const std::size_t count = frame_text.size() / 2;
    for (std::size_t i = 0; i < count; ++i) {
        const int byte = pair_value(frame_text, 2 * i);
        if (byte < 0) {
            break;
        }
        frame[i] = static_cast<std::uint8_t>(byte);
    }
    return exchange(state, frame, static_cast<std::uint32_t>(count), answer, answer_length);
}

}  // namespace skerrick
