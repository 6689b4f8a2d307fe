// The simulator's frame reassembly and reader protocol.
//
// Property: no crash, no sanitizer report, and
// - frames sent in pieces of any size, each within the frame gap of the one before, come out
//   of the framer as exactly the frames sent, in order, and nothing else;
// - any bytes at any times make the session answer only whole answer frames (60, a length
//   byte, as many bytes as it announces: no fault is armed here), and block 0 of the card, the
//   UID block that nothing may write, never changes.
#include <cstdint>
#include <vector>

#include "fuzz_input.h"
#include "reader.h"
#include "session.h"
#include "session_output.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr std::uint64_t kGap = 1000;

void reassembly(rf_fuzz::Input& in) {
    std::vector<Bytes> frames;
    Bytes stream;
    for (int i = 0; i < 16 && !in.empty(); ++i) {
        Bytes frame{rfsim::kRequestStart, static_cast<std::uint8_t>(in.byte() % 40)};
        const Bytes body = in.bytes(frame[1]);
        frame.insert(frame.end(), body.begin(), body.end());
        frame.resize(2 + std::size_t{frame[1]}, 0);
        stream.insert(stream.end(), frame.begin(), frame.end());
        frames.push_back(frame);
    }
    rfsim::Framer framer(kGap);
    std::vector<rfsim::Framer::Event> events;
    std::uint64_t now = 0;
    for (std::size_t at = 0; at < stream.size();) {
        const std::size_t n = std::min<std::size_t>(1 + in.byte() % 32, stream.size() - at);
        now += in.u16() % kGap;
        framer.feed(stream.data() + at, n, now, events);
        framer.tick(now, events);
        at += n;
    }
    framer.tick(now + kGap, events);
    RF_FUZZ_CHECK(events.size() == frames.size());
    for (std::size_t i = 0; i < events.size(); ++i) {
        RF_FUZZ_CHECK(events[i].kind == rfsim::Framer::Event::frame);
        RF_FUZZ_CHECK(events[i].bytes == frames[i]);
    }
}

void protocol(rf_fuzz::Input& in) {
    const rfsim::Uid uid{0x5A, 0x3C, 0x9E, 0x17};
    const rfsim::Key key{0x7D, 0x3A, 0x91, 0xC4, 0xE8, 0xB2};
    rfsim::Session session(rfsim::Reader({rfsim::make_default_card(uid, key)}),
                           rfsim::SessionOptions{kGap, (in.byte() & 1) != 0});
    const Bytes block0(session.reader().card(0).image.begin(),
                       session.reader().card(0).image.begin() + rfsim::kBlockSize);
    // The select first, so that commands reach the card.
    const Bytes select{0x80, 0x15, 0xA0, 0xA4, 0x04, 0x00, 0x10, 'A', 'c', 'c', 'o', 'u',
                       'n',  't',  'e',  'r',  ' ',  'A',  'p',  'p', 0,   0,   0};
    std::uint64_t now = 0;
    if (in.byte() & 1) {
        session.input(select.data(), select.size(), now);
    }
    Bytes out;
    while (!in.empty()) {
        now += in.u16() % (3 * kGap);
        const Bytes piece = in.bytes(1 + in.byte() % 48);
        session.input(piece.data(), piece.size(), now);
        rf_fuzz::take_output(session, now, &out);
        session.take_trace();
    }
    rf_fuzz::take_output(session, now + 10 * kGap, &out);
    for (std::size_t at = 0; at < out.size();) {
        RF_FUZZ_CHECK(out[at] == rfsim::kAnswerStart);
        RF_FUZZ_CHECK(at + 1 < out.size());
        const std::size_t length = 2 + std::size_t{out[at + 1]};
        RF_FUZZ_CHECK(at + length <= out.size());
        at += length;
    }
    const auto& image = session.reader().card(0).image;
    RF_FUZZ_CHECK(Bytes(image.begin(), image.begin() + rfsim::kBlockSize) == block0);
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
