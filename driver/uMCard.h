// Card operations above the command frames: block access by absolute block number behind the
// sector login cache, the mirrored purse blocks with their check byte, and sector key changes.
#pragma once

#include <cstdint>
#include <string>

#include "uPublicDll.h"

namespace skerrick {

// The exports number blocks by the card application's rule, not by a card's layout: a login
// names a sector and a read or write one of its four block indices, so block = 4 * sector +
// index whatever the card (a 4K card's 16-block sectors included). The sector travels in one
// byte of the frames.
constexpr std::int32_t kProtocolBlocksPerSector = 4;
constexpr std::int32_t kProtocolTrailerIndex = kProtocolBlocksPerSector - 1;
constexpr std::int32_t protocol_sector(std::int32_t block) {
    return block / kProtocolBlocksPerSector;
}
constexpr std::int32_t protocol_index(std::int32_t block) {
    return block % kProtocolBlocksPerSector;
}
constexpr std::int32_t kLastSector = 255;
constexpr std::int32_t kLastBlock = kProtocolBlocksPerSector * kLastSector + kProtocolTrailerIndex;
// Refusal of an input the operation cannot use; nothing is sent. Shares its value with the
// link's "no port".
constexpr int kRefused = -1;
// Purse copies and the sector code that stands for the key change of sectors 2 and 3.
constexpr std::int32_t kPurseFirstBlock = 12;
constexpr std::int32_t kPurseSecondBlock = 13;
constexpr std::int32_t kSectorsTwoAndThree = 23;
constexpr std::uint32_t kAfterTrailerSleepMs = 50;

// Whether the 32 digits of a trailer keep the inverted copies of its access bits (bytes 6 to
// 8, byte 9 is free). A card takes a trailer that breaks the rule and blocks the sector for good.
bool trailer_access_consistent(const std::string& digits);

// Key-A login to the sector with login_key, unless logged_sector names it already. 0x9000, or
// the login's failing result (logged_sector is then -1: the card's login is unknown).
int login_sector(driver_state& state, std::int32_t sector);

// Reads a block. Hex variant (as_text 0): the first 2 * len characters of the block's hex text
// followed by the status word's four digits. Text variant (as_text 1): the block's 16 bytes
// decoded as text (the status word is not part of it), at most 2 * len characters. buffer gets
// the text and a zero byte, only on success. 0, a status word, a link code, or -1 for a block
// outside 0..1023 (nothing sent); -3 for a read answer that is not one block (its 16 bytes and
// the status word), buffer untouched.
int read_block_text(driver_state& state, std::int32_t block, std::int32_t len, char* buffer,
                    int as_text);
// Writes a block from hex text (as_text 0) or from characters encoded to hex (as_text 1),
// padded with "0" or cut to 32 digits. Results as read_block_text; -1 with nothing sent (no
// login either) when the 32 digits hold a character that is not a hex digit, or for a trailer
// (protocol index 3) whose access bytes are inconsistent.
int write_block_text(driver_state& state, std::int32_t block, const std::string& send, int as_text);

// The 32 digits of a checked block: the text padded or cut to 30 digits, then the check byte
// 255 - (sum of the 15 bytes mod 256) in two upper-case digits.
std::string checked_block_text(const std::string& send);
// Writes the checked block of send. Results and refusals as write_block_text (the 30 digits
// of send that are used must be hex digits).
int write_checked_block(driver_state& state, std::int32_t block, const std::string& send);
// The purse record into block 12, then, if that worked, into block 13.
int write_balance(driver_state& state, const std::string& send);
// Reads both purse copies and hands out one: the valid one, or of two valid ones that with the
// smaller first 8 digits (block 13's when equal). buffer receives 30 digits and a zero byte.
// 0; -2 neither copy valid; -3 block 12 unreadable; -4 block 13 unreadable.
int read_balance(driver_state& state, char* buffer);

// Sets login_key to key (logins send its first 12 characters). 0; -1 when those are not 12 hex
// digits (login_key kept).
int load_key(driver_state& state, const std::string& key);
// Keeps both texts and sets login_key to their derived key. 0; -1 when either text does not
// start with 16 hex digits (login_key and the texts kept).
int load_look_key(driver_state& state, const std::string& cardno, const std::string& key);
// Rewrites the trailers of sectors 2 and 3 (secno 23) or of sector secno: key A = change_key,
// access bytes kept, key B = the derived key. 0; -1 for texts that do not start with 16 hex
// digits or a secno outside 0..255 (nothing sent); otherwise the first failing command result.
int change_sector_keys(driver_state& state, const std::string& cardno, const std::string& key,
                       std::int32_t secno);
// Key-B login with change_key, trailer read, trailer write. 0 or the failing command result; -3
// for a trailer read answer that is not a block, -1 for access bytes read back that are
// inconsistent (nothing written for either). logged_sector afterwards
// names this sector (the card's login), or -1 when the key-B login failed.
int rewrite_trailer(driver_state& state, std::int32_t sector, const std::string& new_key);

}  // namespace skerrick
