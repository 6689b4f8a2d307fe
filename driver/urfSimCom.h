// The reader's command frames and the card link built on them: link set-up and end, card
// search and the card number.
#pragma once

#include <cstdint>
#include <string>

#include "uPublicDll.h"

namespace skerrick {

// A value as at least two upper-case hex digits (the frames' one-byte parameters).
std::string byte_hex(std::int32_t value);

// Command frames. Each returns the exchange result unchanged: the status word (0x9000 for
// success) or a negative transport code, except that a success whose answer does not fit the
// command is refused with -3: its length byte must count exactly the bytes that came, and the
// data be the card's serial number (4, 7 or 10 bytes) for request_card, one block (16 bytes)
// for read_block, and nothing for the others. The answer buffers take 256 bytes and are
// written, with *answer_length, only on 0x9000.
int select_application(driver_state& state);
int request_card(driver_state& state, std::int32_t p, std::uint8_t* answer,
                 std::uint8_t* answer_length);
int login_key_a(driver_state& state, std::int32_t sector, const std::string& key);
int login_key_b(driver_state& state, std::int32_t sector, const std::string& key);
int read_block(driver_state& state, std::int32_t block, std::uint8_t* answer,
               std::uint8_t* answer_length);
int write_block(driver_state& state, std::int32_t block, const std::string& data);
int close_command(driver_state& state, std::int32_t p);

// The card link, as the exported functions of the same names run it on a state record.
int link_begin(driver_state& state);
int rf_link_com(driver_state& state, std::int32_t port_index);
void rf_unlink_com(driver_state& state);
int link_end(driver_state& state);
int rf_card(driver_state& state);
int rfsim_card(driver_state& state);
int rf_rd_cardnum(const driver_state& state, char* buffer);
// Parameters outside 0..255 would not fit the frame's one-byte field: refused with -1, nothing
// is sent.
int rfsim_clse(driver_state& state, std::int32_t p);

}  // namespace skerrick
