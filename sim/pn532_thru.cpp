// InCommunicateThru: the host's raw ISO 14443-3 frames to whatever card is in the field, shaped
// by the CIU registers the host sets (the last byte's bits, the CRC each way, the parity), and
// the card's answer (card_air.h) back with its last byte's bits in the Control register.
#include "card_air.h"
#include "pn532_commands.h"

namespace rfsim {
namespace pn532 {
namespace {

bool bit_at(const std::vector<std::uint8_t>& b, std::size_t i) {
    return ((b[i / 8] >> (i % 8)) & 1) != 0;
}

void put_bit(std::vector<std::uint8_t>& b, std::size_t i, bool on) {
    if (i / 8 >= b.size()) {
        b.push_back(0);
    }
    if (on) {
        b[i / 8] = static_cast<std::uint8_t>(b[i / 8] | (1 << (i % 8)));
    }
}

bool odd_parity(std::uint8_t b) {
    int ones = 0;
    for (int i = 0; i < 8; ++i) {
        ones += (b >> i) & 1;
    }
    return ones % 2 == 0;  // the parity bit that makes the nine bits' count of ones odd
}

std::size_t bit_count(const AirFrame& f) {
    return (f.bytes.size() - 1) * 8 + static_cast<std::size_t>(f.last_bits);
}

AirFrame of_bits(std::vector<std::uint8_t> bytes, std::size_t bits) {
    return {std::move(bytes), bits % 8 == 0 ? 8 : static_cast<int>(bits % 8)};
}

// With the parity off the host sends each byte's 8 bits and its parity bit as one stream, the
// low bit first; a frame under 9 bits carries no parity. False when a parity bit is wrong.
bool unwrap_parity(const AirFrame& stream, AirFrame& out) {
    const std::size_t bits = bit_count(stream);
    if (bits < 9) {
        out = stream;
        return true;
    }
    std::vector<std::uint8_t> bytes;
    std::size_t data_bits = 0;
    for (std::size_t at = 0; at < bits;) {
        const std::size_t take = std::min<std::size_t>(8, bits - at);
        std::uint8_t b = 0;
        for (std::size_t i = 0; i < take; ++i) {
            b = static_cast<std::uint8_t>(b | (bit_at(stream.bytes, at + i) << i));
        }
        at += take;
        data_bits += take;
        bytes.push_back(b);
        if (take == 8 && at < bits) {
            if (bit_at(stream.bytes, at) != odd_parity(b)) {
                return false;
            }
            ++at;
        }
    }
    out = of_bits(bytes, data_bits);
    return true;
}

AirFrame wrap_parity(const AirFrame& f) {
    const std::size_t bits = bit_count(f);
    if (bits < 9) {
        return f;
    }
    std::vector<std::uint8_t> stream;
    std::size_t at = 0;
    for (std::size_t i = 0; i < f.bytes.size(); ++i) {
        const int n = i + 1 == f.bytes.size() ? f.last_bits : 8;
        for (int k = 0; k < n; ++k) {
            put_bit(stream, at++, ((f.bytes[i] >> k) & 1) != 0);
        }
        if (n == 8) {
            put_bit(stream, at++, odd_parity(f.bytes[i]));
        }
    }
    return of_bits(stream, at);
}

}  // namespace

Chip::Reply Chip::communicate_thru(const std::uint8_t* p, std::size_t n, Reader& reader) {
    if (n == 0) {
        return error_reply("pn532: InCommunicateThru without data: error frame");
    }
    const bool tx_crc = (read_register(kRegTxMode) & 0x80) != 0;
    const bool rx_crc = (read_register(kRegRxMode) & 0x80) != 0;
    const bool no_parity = (read_register(kRegManualRcv) & 0x10) != 0;
    const int tx_bits = read_register(kRegBitFraming) & 0x07;
    Reply silent = answer(kInCommunicateThru, {status::kTimeout});
    registers_[kRegControl] = static_cast<std::uint8_t>(read_register(kRegControl) & ~0x07);

    AirFrame sent{{p, p + n}, tx_bits == 0 ? 8 : tx_bits};
    if (no_parity && !unwrap_parity(AirFrame(sent), sent)) {
        silent.notes.push_back("pn532: a wrong parity bit: the card ignores the frame");
        return silent;
    }
    if (tx_crc) {
        if (sent.last_bits != 8) {
            // A CRC after a partial byte makes a frame no card takes.
            silent.notes.push_back("pn532: CRC after a partial byte: no card answers");
            return silent;
        }
        append_crc_a(sent.bytes);
    }
    const int index = reader.in_field();
    if (!field_ || index < 0) {
        silent.notes.push_back("pn532: no card in the field: time-out status");
        return silent;
    }
    std::string note;
    std::optional<AirFrame> got = card_air(reader.card(index), sent, note);
    if (!note.empty()) {
        silent.notes.push_back(note);
    }
    if (!got) {
        return silent;
    }
    if (rx_crc && got->last_bits == 8) {
        // The chip checks and takes off the CRC of a whole-byte answer; a 4-bit ACK has none.
        if (!crc_a_ok(got->bytes)) {
            Reply r = answer(kInCommunicateThru, {status::kCrcError});
            r.notes = silent.notes;
            r.notes.push_back("pn532: the answer has no CRC while the chip checks it");
            return r;
        }
        got->bytes.resize(got->bytes.size() - 2);
    }
    if (no_parity) {
        *got = wrap_parity(*got);
    }
    registers_[kRegControl] =
        static_cast<std::uint8_t>(read_register(kRegControl) | (got->last_bits & 0x07));
    Reply r = answer(kInCommunicateThru, {status::kOk});
    r.notes = silent.notes;
    r.data.insert(r.data.end(), got->bytes.begin(), got->bytes.end());
    return r;
}

}  // namespace pn532
}  // namespace rfsim
