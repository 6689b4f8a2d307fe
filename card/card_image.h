// Card images of a 1K card (16 sectors of 4 blocks of 16 bytes) in the file forms the command
// reads and writes, and the checks on sector trailers that keep a write from locking a sector for
// good. Pure functions: no file or driver access here.
#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <string>
#include <vector>

namespace skerrick_tool {

constexpr int kBlockCount = 64;
constexpr int kBlockSize = 16;
constexpr int kSectorCount = 16;
constexpr int kImageSize = kBlockCount * kBlockSize;

using Block = std::array<std::uint8_t, kBlockSize>;

struct CardImage {
    std::array<Block, kBlockCount> blocks{};
    // Bytes not read from the card (a sector no key opened, key A that a card never shows): set
    // bits are unknown. Forms that can say so mark them; the others refuse or are told how.
    std::bitset<kImageSize> unknown;
};

// The file forms:
//  mfd       .mfd (also .bin): the 1024 bytes in block order.
//  eml       .eml: 64 lines of 32 hex digits.
//  json      .json: this tool's form, the blocks as hex texts and each sector's keys and access
//            bytes; an unknown byte is "--" in its hex text.
//  mct       .mct: a MifareClassicTool dump, "+Sector: N" before each sector's 4 lines of hex,
//            "--" for an unknown byte; a sector it leaves out is unknown.
//  proxmark  .pm3.json: the Proxmark3 client's JSON dump ("blocks" by number, "SectorKeys").
// Reading any .json file takes either JSON form, told apart by its content; writing a .json file
// writes this tool's form, a .pm3.json file the Proxmark3 form.
// mct and json mark unknown bytes; mfd, eml and proxmark cannot, so an image with unknown bytes
// is written in them only as a partial form (see EncodeOptions).
enum class ImageFormat { mfd, eml, json, mct, proxmark };

// The form named by the file's extension (either case); false for any other extension.
bool format_from_path(const std::string& path, ImageFormat* format);

// True for the forms that can mark unknown bytes (json, mct).
bool format_marks_unknown(ImageFormat format);

// Parses a whole file; the image's unknown bytes are those the file marks. On failure returns
// false with a message saying what is wrong and where (a 4K card's image is refused: 1K only).
bool parse_image(ImageFormat format, const std::string& content, CardImage* image,
                 std::string* error);

struct EncodeOptions {
    // For mfd, eml and proxmark, an image with unknown bytes is refused unless this is set. Set,
    // unknown data bytes are written as 00, unknown key bytes as FF, and a trailer whose access
    // bytes are unknown gets the transport access bytes FF078069, so that restoring the file can
    // never lock a sector; access bytes that were read are kept. No effect on json and mct.
    bool partial = false;
};

// Encodes an image. False, with a message naming the sectors, when it has unknown bytes, the form
// cannot mark them and options.partial is not set.
bool encode_image(ImageFormat format, const CardImage& image, const EncodeOptions& options,
                  std::string* out, std::string* error);

// The same for an image that has no unknown bytes; given one that has, the forms that cannot
// mark them get the partial form (never a refusal, never a trailer that could lock a sector).
std::string encode_image(ImageFormat format, const CardImage& image);

// The sectors holding at least one unknown byte, ascending.
std::vector<int> partial_sectors(const CardImage& image);

inline bool is_trailer(int block) {
    return block % 4 == 3;
}
inline int sector_of(int block) {
    return block / 4;
}

// True when the access bytes 6 to 8 of a trailer hold every access bit next to its inverse; any
// other value blocks the sector irreversibly.
bool access_bytes_valid(const Block& trailer);

// Hex text (either case, even length) to bytes; false for anything else.
bool parse_hex(const std::string& text, std::vector<std::uint8_t>* bytes);
std::string to_hex(const std::uint8_t* bytes, std::size_t count);
inline std::string to_hex(const Block& block) {
    return to_hex(block.data(), block.size());
}

}  // namespace skerrick_tool
