// The simulator's vpcd side: the framing of the reader driver's stream and the storage-card
// commands answered over the card model, with some control commands between them.
//
// Property: no crash, no sanitizer report, and
// - messages framed with their length and sent in pieces of any size come out of the framer as
//   exactly the messages sent, in order;
// - any stream makes the simulator answer each command with at least a status word, the ATR
//   request with the ATR, and a successful read with one block; block 0 of every card, the UID
//   block that nothing may write, never changes; a card image changes only by an update that
//   answers 9000, and only in the block it names (a data block then holds the command's data);
// - the trace of a key load or of a trailer read never shows key bytes.
#include <algorithm>
#include <cstdint>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "storage_card.h"
#include "vpcd.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
const rfsim::Key kKey{0x7D, 0x3A, 0x91, 0xC4, 0xE8, 0xB2};

void framing(rf_fuzz::Input& in) {
    std::vector<Bytes> messages;
    Bytes stream;
    for (int i = 0; i < 16 && !in.empty(); ++i) {
        const std::size_t length = in.byte() % 4 == 0 ? in.u16() % 600 : in.byte() % 24;
        Bytes message = in.bytes(length);
        message.resize(length, 0xA5);
        const Bytes framed = rfsim::vpcd_frame(message);
        RF_FUZZ_CHECK(framed.size() == length + 2);
        RF_FUZZ_CHECK(framed[0] * 256u + framed[1] == length);
        stream.insert(stream.end(), framed.begin(), framed.end());
        messages.push_back(message);
    }
    rfsim::VpcdFramer framer;
    std::vector<Bytes> out;
    for (std::size_t at = 0; at < stream.size();) {
        const std::size_t n = std::min<std::size_t>(in.byte() % 64, stream.size() - at);
        framer.feed(stream.data() + at, n, out);
        at += n;
        if (in.empty() && n == 0) {  // the input ran out: the rest in one piece
            framer.feed(stream.data() + at, stream.size() - at, out);
            at = stream.size();
        }
    }
    RF_FUZZ_CHECK(out == messages);
}

// Every token of a traced APDU from `from` on (up to `count`) is masked.
bool masked(const std::string& trace, std::size_t from, std::size_t count) {
    std::istringstream tokens(trace);
    std::string token;
    for (std::size_t i = 0; tokens >> token; ++i) {
        if (i >= from && i < from + count && token != "**") {
            return false;
        }
    }
    return true;
}

bool is_storage(const Bytes& m, std::uint8_t ins) {
    return m.size() >= 5 && m[0] == 0xFF && m[1] == ins;
}

void check_trace(const Bytes& message, const Bytes& reply) {
    if (is_storage(message, 0x82)) {
        RF_FUZZ_CHECK(masked(rfsim::apdu_trace_hex(message, {}, false), 5, message.size()));
    }
    if (is_storage(message, 0xB0) && (message[2] * 256 + message[3]) % 4 == 3 &&
        reply.size() >= 18) {
        const std::string trace = rfsim::apdu_trace_hex(reply, message, false);
        RF_FUZZ_CHECK(masked(trace, 0, 6) && masked(trace, 10, 6));
    }
}

const char* const kCommands[] = {
    "fault remove 0", "fault remove 2", "fault power-cut 0", "fault power-cut 1", "place 2",
    "place 1",        "remove",         "fault late 20",     "fault clear",       "fault pieces 3"};

void protocol(rf_fuzz::Input& in) {
    std::vector<rfsim::Card> cards{rfsim::make_default_card({0x5A, 0x3C, 0x9E, 0x17}, kKey)};
    // A second card with access bits from the input: readable key B, read-only or value
    // blocks, a sector that a write can lock.
    rfsim::Image image = rfsim::make_default_card({0x11, 0x22, 0x33, 0x44}, kKey).image;
    const skerrick_tool::CardLayout& layout = skerrick_tool::kLayout1K;
    for (int s = 0; s < sector_count(layout); ++s) {
        rfsim::AccessBits bits{};
        const std::uint16_t pick = in.u16();
        for (int g = 0; g <= rfsim::kTrailerGroup; ++g) {
            bits[g] = static_cast<std::uint8_t>((pick >> (3 * g)) & 7);
        }
        const auto access = rfsim::encode_access(bits);
        std::copy(
            access.begin(), access.end(),
            image.begin() + trailer_block(layout, s) * rfsim::kBlockSize + rfsim::kAccessOffset);
    }
    cards.push_back(rfsim::card_from_image(image));
    rfsim::Session session(rfsim::Reader(cards), rfsim::SessionOptions{1000, false});
    rfsim::StorageCard card(session.reader());
    std::vector<Bytes> block0;
    for (int i = 0; i < session.reader().card_count(); ++i) {
        const auto& img = session.reader().card(i).image;
        block0.emplace_back(img.begin(), img.begin() + rfsim::kBlockSize);
    }
    if (in.byte() & 1) {  // the key in slot 0, so that logins can succeed
        // Sized once: g++ 12 at -O3 takes an insert after a braced list for an overrun.
        constexpr std::uint8_t kLoadKeys[] = {0xFF, 0x82, 0x00, 0x00, 0x06};
        Bytes load(sizeof kLoadKeys + kKey.size());
        std::copy(std::begin(kLoadKeys), std::end(kLoadKeys), load.begin());
        std::copy(kKey.begin(), kKey.end(), load.begin() + sizeof kLoadKeys);
        rfsim::vpcd_message(session, card, load);
    }

    rfsim::VpcdFramer framer;
    while (!in.empty()) {
        const std::uint8_t what = in.byte();
        if (what < 0x10) {
            const rfsim::ControlReply r = rfsim::vpcd_control(
                session, kCommands[what % (sizeof kCommands / sizeof *kCommands)]);
            RF_FUZZ_CHECK(r.line.rfind("ok", 0) == 0 || r.line.rfind("error", 0) == 0);
            continue;
        }
        // A piece of the stream: most often a whole message, else raw bytes.
        Bytes piece;
        if (what & 0x80) {
            piece = rfsim::vpcd_frame(in.bytes(what & 0x3F));
        } else {
            piece = in.bytes(what & 0x3F);
        }
        std::vector<Bytes> messages;
        framer.feed(piece.data(), piece.size(), messages);
        for (const Bytes& m : messages) {
            const int field = session.reader().in_field();
            const rfsim::Image before =
                field >= 0 ? session.reader().card(field).image : rfsim::Image{};
            const rfsim::VpcdOutcome o = rfsim::vpcd_message(session, card, m);
            if (m.size() == 1 && m[0] == 4) {
                RF_FUZZ_CHECK(o.reply && *o.reply == Bytes(rfsim::kStorageCardAtr.begin(),
                                                           rfsim::kStorageCardAtr.end()));
            } else if (m.size() != 1 && !o.card_left && o.reply) {
                const Bytes& r = *o.reply;
                RF_FUZZ_CHECK(r.size() >= 2);
                const unsigned sw = r[r.size() - 2] * 256u + r[r.size() - 1];
                if (is_storage(m, 0xB0) && sw == 0x9000) {
                    RF_FUZZ_CHECK(r.size() == rfsim::kBlockSize + 2);
                }
                check_trace(m, r);
                if (field >= 0) {
                    const rfsim::Image& after = session.reader().card(field).image;
                    const bool stored = is_storage(m, 0xD6) && sw == 0x9000;
                    const int block = stored ? m[2] * 256 + m[3] : -1;
                    for (int b = 0; b < block_count(layout); ++b) {
                        const auto at = static_cast<std::ptrdiff_t>(b) * rfsim::kBlockSize;
                        const Bytes was(before.begin() + at, before.begin() + at + 16);
                        const Bytes now(after.begin() + at, after.begin() + at + 16);
                        if (b != block) {
                            RF_FUZZ_CHECK(was == now);
                        } else if (!is_trailer(layout, b)) {
                            RF_FUZZ_CHECK(now == Bytes(m.begin() + 5, m.end()));
                        }
                    }
                }
            } else if (field >= 0) {
                // No answer or the card left: nothing was stored.
                RF_FUZZ_CHECK(session.reader().card(field).image == before);
            }
        }
        session.take_trace();
    }
    for (int i = 0; i < session.reader().card_count(); ++i) {
        const auto& img = session.reader().card(i).image;
        RF_FUZZ_CHECK(Bytes(img.begin(), img.begin() + rfsim::kBlockSize) == block0[i]);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    rf_fuzz::Input in(data, size);
    if (in.byte() & 1) {
        framing(in);
    } else {
        protocol(in);
    }
    return 0;
}
