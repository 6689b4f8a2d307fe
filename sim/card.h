// Card model: a contactless card laid out as the card library says for its size, its access
// conditions and its per-sector login.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "card_image.h"

namespace rfsim {

// The layout of the card library (card_layout.h).
using skerrick_tool::CardLayout;
using skerrick_tool::kBlockSize;

using Block = skerrick_tool::Block;
using Key = std::array<std::uint8_t, 6>;
// 4 or 7 bytes (single or double size).
using Uid = std::vector<std::uint8_t>;
// The card's bytes in block order, as many as its layout holds.
using Image = std::vector<std::uint8_t>;
// The four C1 C2 C3 of a trailer (data groups 0..2, the trailer 3), each read as a 3-bit number.
constexpr int kTrailerGroup = 3;
using AccessBits = std::array<std::uint8_t, kTrailerGroup + 1>;

enum class KeyType { A, B };

// Who may do an operation.
enum Who : std::uint8_t { kNever = 0, kKeyA = 1, kKeyB = 2, kKeyAB = 3 };

struct DataAccess {
    std::uint8_t read, write, increment, decrement;
};

struct TrailerAccess {
    std::uint8_t key_a_read, key_a_write, access_read, access_write, key_b_read, key_b_write;
};

// Indexed by C1 C2 C3 read as a number (C1 is the high bit): the card library's rights
// (access_bits.h) as masks of who may.
extern const std::array<DataAccess, 8> kDataAccess;
extern const std::array<TrailerAccess, 8> kTrailerAccess;

// Trailer layout.
constexpr int kKeyAOffset = 0;
constexpr int kAccessOffset = 6;
constexpr int kAccessLength = 4;  // three access bytes and the general-purpose byte
constexpr int kKeyBOffset = 10;

// Access bytes 6..8 of a trailer from the bits of its four blocks.
std::array<std::uint8_t, 3> encode_access(const AccessBits& bits);
// The bits of the four blocks, or nothing when the inverted copies do not match.
std::optional<AccessBits> decode_access(const std::uint8_t* access_bytes);

// A default sector trailer: data blocks 000 (key A or B reads and writes them), trailer 011
// (key B rewrites keys and access bytes and, being unreadable, serves for logins).
constexpr AccessBits kDefaultAccess{0, 0, 0, 3};
constexpr std::uint8_t kDefaultGeneralPurposeByte = 0x69;

// A genuine card never writes block 0; a "gen2" (direct write) card takes an authenticated write
// of it as of any data block; a "gen1a" card is unlocked by raw frames (PN532 face) and then
// reads and writes any block without authentication.
enum class Magic { none, gen1a, gen2 };

struct Card {
    CardLayout layout = skerrick_tool::kLayout1K;
    Image image = Image(static_cast<std::size_t>(skerrick_tool::kImageSize));
    int login_sector = -1;  // -1: no login holds
    KeyType login_key = KeyType::A;
    bool halted = false;
    int uid_length = 4;  // the UID's bytes at the start of block 0: 4 or 7
    Magic magic = Magic::none;
};

// A card of this size with a UID of 4 or 7 bytes (any other length: the first four, zeros after
// a shorter one): block 0 holds the UID (a 4-byte one with its
// check byte BCC), the size's SAK and ATQA and fixed manufacturer bytes; every sector the
// default trailer with `key` as key A and key B.
Card make_default_card(const Uid& uid, const Key& key,
                       const CardLayout& layout = skerrick_tool::kLayout1K);
// The card of an image, laid out by its size; an image of no card's size is taken as much as a
// 1K card holds (load_image refuses such files). Its UID has 4 bytes when byte 4 of block 0 is
// their BCC, unless the SAK and ATQA of a 7-byte UID follow 7 bytes and no SAK the BCC; 7
// otherwise.
Card card_from_image(const Image& image);
Uid card_uid(const Card& card);
// The four bytes the card's authentication takes: the UID's last four. The card application
// answers them as the card's serial number.
Uid auth_uid(const Card& card);
// The card's answers to a request and to the select, by its size and UID length.
std::uint16_t card_atqa(const Card& card);
std::uint8_t card_sak(const Card& card);

// Access bits of a sector, or nothing when the sector is blocked by inconsistent access bytes.
std::optional<AccessBits> sector_access(const Card& card, int sector);
// Key B of the sector reads back, so it grants no access.
bool key_b_readable(const AccessBits& bits);

// The rights of the key logged in with; a readable key B is only data, never a credential.
bool allowed(std::uint8_t who, const Card& card, const AccessBits& bits);

enum class LoginResult { ok, wrong_key, blocked };
LoginResult login(Card& card, int sector, KeyType type, const Key& key);
void drop_login(Card& card);

enum class AccessResult { ok, no_login, denied, blocked };
// Reads an absolute block of the sector logged in to; trailer fields that may not be read come
// back as zeros.
AccessResult read_block(const Card& card, int block, Block& out);

struct WriteResult {
    AccessResult result = AccessResult::ok;
    bool sector_blocked_now = false;  // the write stored inconsistent access bytes
};
// Writes an absolute block of the sector logged in to; a trailer write changes only the fields the
// key may write.
WriteResult write_block(Card& card, int block, const Block& data);

}  // namespace rfsim
