// The simulator as a virtual card for the vpcd reader driver of pcscd: rfsim connects to the
// driver's TCP port while a card is in the field (the reader then sees a card) and answers its
// messages, each a 2-byte big-endian length and that many bytes. A 1-byte message is a control:
// 0 power off, 1 power on, 2 reset, 4 send the ATR; a longer one is a command APDU, answered
// with its response APDU.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "control.h"
#include "serve_loop.h"
#include "session.h"
#include "storage_card.h"

namespace rfsim {

constexpr std::uint16_t kVpcdDefaultPort = 35963;

struct VpcdEndpoint {
    std::string host = "127.0.0.1";
    std::uint16_t port = kVpcdDefaultPort;
};

// "[HOST:]PORT"; false with a message otherwise.
bool parse_vpcd_endpoint(const std::string& text, VpcdEndpoint& endpoint, std::string& error);

// Splits the stream from the reader driver into messages.
class VpcdFramer {
  public:
    void feed(const std::uint8_t* data, std::size_t n, std::vector<std::vector<std::uint8_t>>& out);

  private:
    std::vector<std::uint8_t> buffer_;
};

// A message with its length prefix.
std::vector<std::uint8_t> vpcd_frame(const std::vector<std::uint8_t>& payload);

// What one message from the reader driver comes to.
struct VpcdOutcome {
    std::optional<std::vector<std::uint8_t>> reply;  // payload to send back, if any
    bool card_left = false;  // the card left the field: drop the connection, send nothing
};

// Handles one message on the session's reader and faults (late answers are the caller's; the
// trace goes to the session). Serial-line faults do not apply here.
VpcdOutcome vpcd_message(Session& session, StorageCard& card,
                         const std::vector<std::uint8_t>& message);

// A control command in vpcd mode: as on the serial line, except that the faults of the serial
// framing (pieces, silent, extra, oversize, garbage) are refused.
ControlReply vpcd_control(Session& session, const std::string& command);

// An APDU (or its response, when `command` is given) as hex for the trace, key bytes masked.
std::string apdu_trace_hex(const std::vector<std::uint8_t>& bytes,
                           const std::vector<std::uint8_t>& command, bool show_keys);

// Serves the session's cards to the reader driver at `endpoint` until io.stop_fd is readable or
// a "quit" command arrives: connects while a card is in the field (retrying every 200 ms while
// nobody listens), reconnects when another card is placed, and disconnects when the card
// leaves. Returns 0.
int serve_vpcd(Session& session, const VpcdEndpoint& endpoint, ServeIo& io);

}  // namespace rfsim
