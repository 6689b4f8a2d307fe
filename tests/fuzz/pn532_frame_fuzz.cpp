// The simulator as a PN532: its frame reassembly and the chip behind it.
//
// Property: no crash, no sanitizer report, and
// - frames, ACKs and NACKs sent in pieces of any size, each within the frame gap of the one
//   before, with bytes other than 00 and FF between them (after a postamble 00 an FF is a start
//   code, for the chip as here), come out of the framer as exactly what was sent, in order, and
//   nothing else;
// - any bytes at any times, paced or not, make the chip send only whole frames (ACK, the error
//   frame, or an information frame from the chip with both checksums right: no fault is armed
//   here; a host ACK never cuts a frame on the wire), and block 0 of the card, which nothing may
//   write, never changes.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "fuzz_input.h"
#include "pn532.h"
#include "reader.h"
#include "session.h"
#include "session_output.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using Event = rfsim::pn532::Framer::Event;
constexpr std::uint64_t kGap = 1000;

void reassembly(rf_fuzz::Input& in) {
    std::vector<Event> sent;
    Bytes stream;
    for (int i = 0; i < 16 && !in.empty(); ++i) {
        const std::uint8_t kind = in.byte() % 8;
        if (kind == 0) {
            sent.push_back({Event::ack, {}});
            const Bytes& ack = rfsim::pn532::ack_frame();
            stream.insert(stream.end(), ack.begin(), ack.end());
        } else if (kind == 1) {
            sent.push_back({Event::nack, {}});
            const Bytes& nack = rfsim::pn532::nack_frame();
            stream.insert(stream.end(), nack.begin(), nack.end());
        } else {
            // Up to 265 data bytes: normal and extended frames.
            Bytes data = in.bytes(1 + in.u16() % 265);
            if (data.empty()) {
                data.push_back(0xD4);
            }
            const Bytes frame = rfsim::pn532::information_frame(data);
            stream.insert(stream.end(), frame.begin(), frame.end());
            sent.push_back({Event::frame, data});
        }
        for (std::uint8_t n = in.byte() % 4; n > 0; --n) {
            stream.push_back(static_cast<std::uint8_t>(1 + in.byte() % 254));
        }
    }
    rfsim::pn532::Framer framer(kGap);
    std::vector<Event> events;
    std::uint64_t now = 0;
    for (std::size_t at = 0; at < stream.size();) {
        const std::size_t n = std::min<std::size_t>(1 + in.byte() % 64, stream.size() - at);
        now += in.u16() % kGap;
        framer.feed(stream.data() + at, n, now, events);
        framer.tick(now, events);
        at += n;
    }
    framer.tick(now + kGap, events);
    RF_FUZZ_CHECK(events.size() == sent.size());
    for (std::size_t i = 0; i < events.size(); ++i) {
        RF_FUZZ_CHECK(events[i].kind == sent[i].kind);
        RF_FUZZ_CHECK(events[i].data == sent[i].data);
    }
}

// The length of the whole frame at `at`, or 0 when it is not one the chip may send.
std::size_t chip_frame(const Bytes& out, std::size_t at) {
    const auto byte = [&](std::size_t i) { return at + i < out.size() ? out[at + i] : -1; };
    if (byte(0) != 0x00 || byte(1) != 0x00 || byte(2) != 0xFF) {
        return 0;
    }
    if (byte(3) == 0x00 && byte(4) == 0xFF && byte(5) == 0x00) {
        return 6;  // ACK
    }
    std::size_t header = 5, length = static_cast<std::size_t>(byte(3));
    if (byte(3) == 0xFF && byte(4) == 0xFF) {
        header = 8;
        length = static_cast<std::size_t>(byte(5)) << 8 | static_cast<std::size_t>(byte(6));
        if (((byte(5) + byte(6) + byte(7)) & 0xFF) != 0) {
            return 0;
        }
    } else if (((byte(3) + byte(4)) & 0xFF) != 0) {
        return 0;
    }
    if (length == 0 || at + header + length + 2 > out.size()) {
        return 0;
    }
    unsigned sum = 0;
    for (std::size_t i = 0; i <= length; ++i) {
        sum += out[at + header + i];
    }
    const bool error = length == 1 && out[at + header] == 0x7F;
    const bool answer = out[at + header] == rfsim::pn532::kChipToHost && length >= 2;
    if ((sum & 0xFF) != 0 || out[at + header + length + 1] != 0x00 || !(error || answer)) {
        return 0;
    }
    return header + length + 2;
}

void protocol(rf_fuzz::Input& in) {
    const rfsim::Uid uid{0x5A, 0x3C, 0x9E, 0x17};
    const rfsim::Key key{0x7D, 0x3A, 0x91, 0xC4, 0xE8, 0xB2};
    rfsim::Session session(rfsim::Reader({rfsim::make_default_card(uid, key)}),
                           rfsim::SessionOptions{kGap, (in.byte() & 1) != 0});
    const long pace = (in.byte() & 1) != 0 ? 115200 : 0;
    session.set_line_protocol(std::make_unique<rfsim::pn532::Line>(kGap, pace));
    const Bytes block0(session.reader().card(0).image.begin(),
                       session.reader().card(0).image.begin() + rfsim::kBlockSize);
    std::uint64_t now = 0;
    // The target listed first (often), so that MIFARE commands reach the card.
    if (in.byte() & 1) {
        const Bytes list = rfsim::pn532::information_frame({0xD4, 0x4A, 0x01, 0x00});
        session.input(list.data(), list.size(), now);
    }
    Bytes out;
    while (!in.empty()) {
        now += in.u16() % (3 * kGap);
        Bytes piece = in.bytes(1 + in.byte() % 48);
        // Often a whole well-formed frame around the piece, so the chip's commands are reached.
        if (in.byte() & 1) {
            piece.insert(piece.begin(), 0xD4);
            piece = rfsim::pn532::information_frame(piece);
        }
        session.input(piece.data(), piece.size(), now);
        rf_fuzz::take_output(session, now, &out);
        session.take_trace();
    }
    rf_fuzz::take_output(session, now + 10 * kGap, &out);
    for (std::size_t at = 0; at < out.size();) {
        const std::size_t n = chip_frame(out, at);
        RF_FUZZ_CHECK(n > 0);
        at += n;
    }
    RF_FUZZ_CHECK(std::equal(block0.begin(), block0.end(), session.reader().card(0).image.begin()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    rf_fuzz::Input in(data, size);
    if (in.byte() & 1) {
        reassembly(in);
    } else {
        protocol(in);
    }
    return 0;
}
