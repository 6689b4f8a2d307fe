// The driver's state record, its hex text helpers, the serial link with its frame exchange, and
// the sector key derivation.
//
// Everything here works on an explicit driver_state; the exported functions use the one
// process-wide record (process_state). The platform table inside the record is the only way
// out to the device and the clock, so tests swap in a fake one.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "application_protocol.h"
#include "rf_build_config.h"
#include "serial_port.h"
#include "transport.h"

namespace skerrick {

// The sector key both key fields start with; a build setting.
constexpr const char* kInitialKey = SKERRICK_INITIAL_KEY;

// The card application's status words (sw::kOk, 0x9000, for success), from the card library.
namespace sw = skerrick_tool::application::sw;

// Results of an exchange: the card's status word (0 to 65535) or one of these.
constexpr int kNoPortOpen = -1;
constexpr int kWriteFailed = -2;
constexpr int kBadLength = -3;  // short write, answer too long, or frame text too long
constexpr int kNoAnswer = -4;   // silence time-out, or the device stopped answering queries

// Size of the answer buffer every caller of exchange provides. An answer must stay below it:
// its length travels in one byte.
constexpr int kAnswerCapacity = 256;
constexpr int kFrameCapacity = 512;
constexpr int kPollIntervalMs = 100;
constexpr std::uint32_t kSilenceTimeoutMs = 5000;

enum LinkState : std::int32_t {
    link_none = 0,
    link_begun = 1,
    link_unlinked = 2,
    link_ended = 3,
};

struct driver_state {
    // The record the library's design names: the port (the serial line's, also a PN532's line),
    // the link, the card number, the login cache and the keys.
    PortHandle port_handle = kNoPort;
    std::string port_name;
    PortSettings port_settings;
    std::int32_t link_state = link_none;
    std::string card_number;
    std::int32_t logged_sector = -1;
    std::string login_key = kInitialKey;
    std::string change_key = kInitialKey;
    std::string look_card_text;
    std::string look_base_text;

    // How it reaches the card. The platform table is the way out to the device and the clock
    // (tests put a fake one here); the transport of the open port (transport.h), chosen when it
    // opened, and that transport's own record are null while no port is open.
    const SerialPlatform* platform = &system_serial_platform();
    const Transport* transport = nullptr;
    std::unique_ptr<TransportRecord> transport_record;
    // A test's table for one transport in place of its system one; empty in a host.
    PlatformStandIn stand_in;
};

// The library's one record, created on first use and released at unload (the port is not
// closed then: hosts end the link first).
driver_state& process_state();

// Hex text helpers. Texts are byte strings; hex produced is upper case, hex read may be either.

// The text cut or padded with "0" at the end to exactly n characters (empty for n <= 0).
std::string pad_right(const std::string& text, int n);
// Hex of the answer bytes after its start and length bytes; " " when n < 2.
std::string answer_to_hex(const std::uint8_t* bytes, int n);
// Mode 0: text to hex, two characters at a time. Mode 1: hex to text, four digits at a time,
// stopping each group at a zero byte. Any other mode leaves *out as it was.
void text_hex_convert(const std::string& text, int mode, std::string* out);
// Value of the hex digits with 32-bit wrap-around; other characters count as 0.
std::int32_t hex_to_int(const std::string& text);
// True when every character of the text is a hex digit (either case); the empty text is.
bool is_hex_text(const std::string& text);

// Sector key of a card: 12 upper-case hex digits from the card number text and the base key
// text. Each gives 8 bytes, one from each pair of its first 16 characters (hex_to_int, low 8 bits;
// a character that is not a hex digit counts 0); the callers check that both hold 16 characters.
// Empty only when memory runs out.
std::string derive_key(const std::string& card_number, const std::string& base_key);

// Serial link.

// "COM1".."COM9", then "\\.\COM10" and up, for a zero-based index.
std::string device_name(std::int32_t port_index);
// 0 when the port is open (or was open already), -1 otherwise, through the transport that
// resolve_port (transport.h) finds for the index in the process's environment: a serial port set
// to 115200 8N1 unless the index or its mapping names another kind of reader. port_name then
// names what was opened (the COM name, or the transport's prefix and its device or reader).
int open_port(driver_state& state, std::int32_t port_index);
// Closes the port if one is open and forgets its transport; always 0.
int close_port(driver_state& state);

// Sends the frame through the open port's transport (-1 when no port is open). Over the serial
// line it writes the frame and polls every 100 ms until the answer is complete (its byte 1
// announces how many bytes follow it) or 5000 ms pass without new bytes. Returns the status word
// from the last two bytes collected, or a negative code; answer (256 bytes) and *answer_length are
// written only on success.
//
// Choices where the link leaves room:
// - An answer reaching 256 bytes is refused with -3, like a longer one, because its length
//   cannot be reported in one byte; the bytes of the poll that reached it stay unread.
// - Before the request is written, whatever is waiting (the late rest of an earlier answer, an
//   answer refused as too long) is read and dropped, so it cannot pass for this answer. A
//   failing query or read during that discard only ends it; the poll reports the line.
// - A failing bytes-waiting query or a failing read (device gone) ends the exchange at once
//   with -4.
// - Only bytes actually read count, towards the answer and as activity: a device that reports
//   waiting bytes and delivers none is timed out like a silent one.
// - An answer whose status word is 0000 is taken for no answer (-4): no card sends it (two zero
//   bytes are what a line break or noise gives), and passed on it would read as success (0).
int exchange(driver_state& state, const std::uint8_t* frame, std::uint32_t count,
             std::uint8_t* answer, std::uint8_t* answer_length);
// As exchange, for a frame given as hex text. An odd last digit is not sent; conversion stops
// at the first pair that is not two hex digits (the rest is sent as zero bytes). A text over
// 1024 digits is refused with -3 before anything is written.
int exchange_hex(driver_state& state, const std::string& frame_text, std::uint8_t* answer,
                 std::uint8_t* answer_length);

}  // namespace skerrick
