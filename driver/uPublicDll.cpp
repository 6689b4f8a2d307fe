#include "uPublicDll.h"

#include <algorithm>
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
    // i + 1 must lie inside the text; the loop bounds of both callers see to that. The -1 cannot
    // be mistaken for a byte, since two digits give 0 to 255: "7F" is 7 * 16 + 15 = 127.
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
    // Without the cast, bytes of 128 and up would be negative where char is signed and would be
    // stripped as blanks.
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
        // The test uses the whole size, not end, so a stripped blank can still fill the second
        // half of a pair: "ABC " gives 41424320, but "ABC" gives 41424300.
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
        // A break leaves only this group of four digits, and the next group is still read:
        // "41004243" gives "ABC". An odd last digit has no partner and is dropped.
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
    // Built on the first call; each later call returns the same object, which is how the port and
    // login data last from one call to the next.
    static driver_state state;
    return state;
}

std::string pad_right(const std::string& text, int n) {
    // A negative n cast to size_t would become a huge length, so it has to be caught before the
    // casts below.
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
    // The text keeps whatever follows the two leading bytes, including the status word at the end
    // of an answer: bytes 02 02 90 00 with n = 4 give "9000". With n = 2 the result is empty, not
    // " ".
    std::string result(2 * static_cast<std::size_t>(n - 2), '0');
    for (int i = 2; i < n; ++i) {
        const std::size_t at = 2 * static_cast<std::size_t>(i - 2);
        result[at] = kHexDigits[bytes[i] >> 4];
        result[at + 1] = kHexDigits[bytes[i] & 0x0F];
    }
    return result;
}

void text_hex_convert(const std::string& text, int mode, std::string* out) {
    // The helper finishes its result before *out is assigned, so out may point to the same string
    // as text.
    if (mode == 0) {
        *out = text_to_hex(text);
    } else if (mode == 1) {
        *out = hex_to_text(text);
    }
}

std::int32_t hex_to_int(const std::string& text) {
    // Unsigned, because wrap-around is defined for it and signed overflow is not. Nine digits
    // "100000001" wrap to 1, and "FFFFFFFF" comes back as -1.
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
                // substr throws when it starts past the end, hence the size test. A lone last
                // digit is taken as the low half of its byte: "7" gives 0x07, not 0x70.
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
        // The first half of w stays the base key; the second half mixes it with the card number,
        // whose bytes 4 to 7 enter both groups of four.
        for (int i = 0; i < 4; ++i) {
            w[8 + i] = static_cast<std::uint8_t>(c[i] ^ c[4 + i] ^ k[i]);
            w[12 + i] = static_cast<std::uint8_t>(c[4 + i] ^ k[4 + i]);
        }
        // Each mixed byte takes in a key byte in mirrored order: w[8] with w[7], down to w[15]
        // with w[0]. Only indices 0 to 7 are read as partners, so the steps do not affect one
        // another.
        for (int j = 8; j < 16; ++j) {
            w[j] = static_cast<std::uint8_t>(w[j] ^ w[15 - j]);
        }
        // Eight mixed bytes shrink to six: four are taken as they are, and the other four are
        // added in pairs with the carry dropped, so 0xF0 + 0x20 gives 0x10. Changing the order
        // changes the key of every card.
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
    // Widened first, so that adding 1 to the largest index cannot overflow. Index 8 gives COM9;
    // index 9 is the first to need the device prefix.
    const std::int64_t number = static_cast<std::int64_t>(port_index) + 1;
    return (number < 10 ? "COM" : "\\\\.\\COM") + std::to_string(number);
}

int open_port(driver_state& state, std::int32_t port_index) {
    if (state.transport != nullptr) {
        return 0;
    }
    const PortRoute route = resolve_port(port_index, system_environment());
    const int opened = route.transport->open(state, route);
    if (route.transport->is_open(state)) {
        state.transport = route.transport;
    } else {
        state.transport_record.reset();
    }
    return opened;
}

int close_port(driver_state& state) {
    if (state.transport != nullptr) {
        state.transport->close(state);
        state.transport = nullptr;
        state.transport_record.reset();
    }
    return 0;
}

int exchange(driver_state& state, const std::uint8_t* frame, std::uint32_t count,
             std::uint8_t* answer, std::uint8_t* answer_length) {
    *answer_length = 0;
    if (state.transport == nullptr) {
        return kNoPortOpen;
    }
    return state.transport->exchange(state, frame, count, answer, answer_length);
}

int exchange_hex(driver_state& state, const std::string& frame_text, std::uint8_t* answer,
                 std::uint8_t* answer_length) {
    if (frame_text.size() > 2 * static_cast<std::size_t>(kFrameCapacity)) {
        *answer_length = 0;
        return kBadLength;
    }
    // Zero-filled because a bad pair ends the conversion but not the frame: "90ZZ01" is still sent
    // as three bytes, 90 00 00.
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
