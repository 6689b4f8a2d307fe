// The simulator as a PN532 on its high-speed UART: the chip's frames (normal and extended
// information frames, ACK, NACK, the error frame), the commands a host such as libnfc uses to set
// the chip up and list a target, and MIFARE Classic commands through InDataExchange, all over the
// same card model and cards as the reader protocol.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "card.h"
#include "card_air.h"
#include "reader.h"
#include "session.h"

namespace rfsim {
namespace pn532 {

constexpr std::uint8_t kHostToChip = 0xD4;
constexpr std::uint8_t kChipToHost = 0xD5;

// Status byte of InDataExchange and friends (low six bits).
namespace status {
constexpr std::uint8_t kOk = 0x00;
constexpr std::uint8_t kTimeout = 0x01;
constexpr std::uint8_t kCrcError = 0x02;
constexpr std::uint8_t kParityError = 0x03;
constexpr std::uint8_t kAuthError = 0x14;
constexpr std::uint8_t kNotAcceptable = 0x27;
}  // namespace status

const std::vector<std::uint8_t>& ack_frame();
const std::vector<std::uint8_t>& nack_frame();
const std::vector<std::uint8_t>& error_frame();
// An information frame around `data` (TFI and PD bytes): normal up to 254 bytes, extended
// beyond.
std::vector<std::uint8_t> information_frame(const std::vector<std::uint8_t>& data);

// Splits the host's bytes into frames. Bytes before a start code (00 FF) are skipped, as the
// chip skips a wake-up run of 55 and zeros; a frame whose length or data checksum is wrong is
// reported as such (the chip does not acknowledge it); a frame that stops coming is dropped
// once the line has been quiet for the gap.
class Framer {
  public:
    struct Event {
        enum Kind {
            frame,         // data: TFI and PD bytes
            ack,           // the host aborts the command in progress
            nack,          // the host asks for the last answer again
            bad_checksum,  // data: what came, for the trace
            dropped,       // data: a frame cut off by a quiet gap
        } kind;
        std::vector<std::uint8_t> data;
    };

    explicit Framer(std::uint64_t gap_ms) : gap_ms_(gap_ms) {}
    void feed(const std::uint8_t* data, std::size_t n, std::uint64_t now, std::vector<Event>& out);
    void tick(std::uint64_t now, std::vector<Event>& out);
    std::optional<std::uint64_t> deadline() const;

  private:
    void parse(std::vector<Event>& out);

    std::uint64_t gap_ms_;
    std::uint64_t last_ = 0;
    std::vector<std::uint8_t> buffer_;  // from a start code on (or a 00 that may begin one)
};

// The chip: one host frame's data (TFI D4, command, parameters) in, the answer's data (TFI D5,
// command + 1, ...) out, or the error frame for a command it does not offer.
class Chip {
  public:
    struct Reply {
        bool error = false;              // answer with the error frame
        std::vector<std::uint8_t> data;  // otherwise the answer's TFI and PD bytes
        std::vector<std::string> notes;  // for the trace
    };

    Chip();
    Reply handle(const std::vector<std::uint8_t>& data, Reader& reader);

    std::uint8_t read_register(std::uint16_t address) const;

  private:
    Reply list_passive_target(const std::vector<std::uint8_t>& d, Reader& reader);
    Reply auto_poll(const std::uint8_t* p, std::size_t n, Reader& reader);
    // Selects the card in the field (only if its UID is `want` when given): the target data
    // (Tg, ATQA, SAK, UID length, UID), or nothing when no card answers.
    std::optional<std::vector<std::uint8_t>> find_target(Reader& reader, const std::uint8_t* want,
                                                         std::size_t want_length);
    // Raw ISO 14443-3 frames (pn532_thru.cpp) with the CIU's bit framing, CRC and parity.
    Reply communicate_thru(const std::uint8_t* p, std::size_t n, Reader& reader);
    Reply data_exchange(const std::vector<std::uint8_t>& d, Reader& reader);
    Reply mifare(const std::uint8_t* c, std::size_t n, Card& card);
    Reply value_operation(std::uint8_t op, int block, const std::uint8_t* operand, Card& card);
    Reply transfer(int block, Card& card);
    Card* target_card(Reader& reader, std::uint8_t tg);

    std::map<std::uint16_t, std::uint8_t> registers_;
    bool field_ = true;      // the RF field (RFConfiguration item 1)
    bool target_ = false;    // a target was listed and not released
    bool selected_ = false;  // ... and is selected (not deselected)
    int target_card_ = -1;   // the reader's index of the listed card
    Uid target_uid_{};       // its UID when listed
    // The card's transfer buffer: a value computed by increment, decrement or restore.
    bool buffer_valid_ = false;
    std::int32_t buffer_value_ = 0;
    std::uint8_t buffer_address_ = 0;
};

// The CRC_A of ISO/IEC 14443-3 (sent low byte first), the card model's.
using ::rfsim::crc_a;

// Microseconds a line of `baud` (8N1, 10 bits a byte) takes to carry `bytes` bytes, rounded up:
// paced bytes are never due sooner than the line would have carried them.
std::uint64_t line_us(std::uint64_t bytes, long baud);

// The PN532 on the session's line: frames in, ACK and answer frames out, the last answer kept
// for a NACK. With a pace, the bytes go out no faster than a line of that many baud (8N1), and
// no answer starts before the host's bytes would have come in at that speed. Times in
// microseconds.
class Line : public LineProtocol {
  public:
    Line(std::uint64_t gap_ms, long pace_baud);
    void input(Session& session, const std::uint8_t* data, std::size_t n,
               std::uint64_t now) override;
    void tick(Session& session, std::uint64_t now) override;
    std::vector<std::vector<std::uint8_t>> due_output(std::uint64_t now) override;
    std::optional<std::uint64_t> next_deadline_us() const override;
    bool output_pending() const override { return !queue_.empty(); }
    // late, pieces, silent, garbage, remove and clear; not oversize, extra or power-cut.
    bool fault_applies(const std::string& kind) const override;

  private:
    void handle(Session& session, const Framer::Event& e, std::uint64_t now);
    // answer_frame: an answer (faults that delay or split answers apply), not an ACK.
    void send(Session& session, std::vector<std::uint8_t> bytes, std::uint64_t now,
              bool answer_frame);

    struct Pending {
        std::uint64_t due;  // microseconds
        std::vector<std::uint8_t> bytes;
        bool frame_start;  // the first bytes of a frame
    };

    Framer framer_;
    Chip chip_;
    long pace_baud_;
    std::uint64_t line_free_us_ = 0;  // paced: when the bytes sent so far have left the line
    std::uint64_t arrived_us_ = 0;    // paced: when the host's bytes so far would have come in
    std::deque<Pending> queue_;
    std::vector<std::uint8_t> last_answer_;
};

// A frame as hex for the trace, the key of an authentication masked.
std::string trace_data(const std::vector<std::uint8_t>& data, bool show_keys);

}  // namespace pn532
}  // namespace rfsim
