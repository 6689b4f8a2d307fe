// Card images (every block of a card, sized by its layout) in the file forms the command reads
// and writes, and the checks on sector trailers that keep a write from locking a sector for good.
// Pure functions: no file or driver access here.
#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <string>
#include <vector>

#include "card_layout.h"

namespace skerrick_tool {

using Block = std::array<std::uint8_t, kBlockSize>;

// One flag per byte of an image.
class ByteFlags {
  public:
    explicit ByteFlags(std::size_t count = 0) : bits_(count, false) {}
    // A fixed-size set of a 1K card's flags, as the command keeps them while it reads a card.
    template <std::size_t N>
    ByteFlags& operator=(const std::bitset<N>& bits) {
        bits_.assign(N, false);
        for (std::size_t i = 0; i < N; ++i) {
            bits_[i] = bits[i];
        }
        return *this;
    }

    std::size_t size() const { return bits_.size(); }
    bool test(std::size_t i) const { return bits_.at(i); }
    bool operator[](std::size_t i) const { return bits_[i]; }
    ByteFlags& set(std::size_t i, bool value = true) {
        bits_.at(i) = value;
        return *this;
    }
    ByteFlags& reset(std::size_t i) { return set(i, false); }
    ByteFlags& set() {
        bits_.assign(bits_.size(), true);
        return *this;
    }
    ByteFlags& reset() {
        bits_.assign(bits_.size(), false);
        return *this;
    }
    bool any() const;
    bool none() const { return !any(); }
    friend bool operator==(const ByteFlags& a, const ByteFlags& b) { return a.bits_ == b.bits_; }
    friend bool operator!=(const ByteFlags& a, const ByteFlags& b) { return !(a == b); }

  private:
    std::vector<bool> bits_;
};

struct CardImage {
    // A blank image of a 1K card, or of the given layout.
    CardImage() : CardImage(kLayout1K) {}
    explicit CardImage(const CardLayout& card)
        : layout(card),
          blocks(static_cast<std::size_t>(block_count(card))),
          unknown(static_cast<std::size_t>(byte_count(card))) {}

    CardLayout layout;
    std::vector<Block> blocks;
    // Bytes not read from the card (a sector no key opened, key A that a card never shows): set
    // bits are unknown. Forms that can say so mark them; the others refuse or are told how.
    ByteFlags unknown;
};

// The file forms:
//  mfd       .mfd (also .bin): the image's bytes in block order.
//  eml       .eml: a line of 32 hex digits for each block.
//  json      .json: this tool's form, the blocks as hex texts and each sector's keys and access
//            bytes; an unknown byte is "--" in its hex text.
//  mct       .mct: a MifareClassicTool dump, "+Sector: N" before the lines of hex of each sector's
//  blocks,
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

// The card sizes a parse takes: a 1K card's image only (the default, for readers of images that
// know no other size), or an image of any size, laid out as its content says: .mfd by its
// bytes, .eml by its lines, .json by its blocks, .pm3.json by its highest block, .mct by its
// highest sector (a dump that fits a Mini is a Mini when block 0 holds a Mini's SAK 09, a 1K
// card otherwise).
enum class ImageSizes { only_1k, any };

// Parses a whole file; the image's unknown bytes are those the file marks. On failure returns
// false with a message saying what is wrong and where (with only_1k, another size's image is
// refused naming 1K as what is supported).
bool parse_image(ImageFormat format, const std::string& content, CardImage* image,
                 std::string* error, ImageSizes sizes = ImageSizes::only_1k);

struct EncodeOptions {
    // For mfd, eml and proxmark, an image with unknown bytes is refused unless this is set. Set,
    // unknown data bytes are written as 00, unknown key bytes as FF, and the trailer of every
    // sector with an unknown byte gets the transport access bytes FF078069, so that restoring
    // the file can never lock a sector (partial_sectors lists them). No effect on json and mct.
    bool partial = false;
};

// Encodes an image. False, with a message naming the sectors, when it has unknown bytes, the form
// cannot mark them and options.partial is not set.
bool encode_image(ImageFormat format, const CardImage& image, const EncodeOptions& options,
                  std::string* out, std::string* error);

// The same for an image that has no unknown bytes; given one that has, the forms that cannot
// mark them get the partial form (never a refusal, never a trailer that could lock a sector).
std::string encode_image(ImageFormat format, const CardImage& image);

// The sectors holding at least one unknown byte, ascending: those whose trailers a partial form
// replaces with the transport access bytes.
std::vector<int> partial_sectors(const CardImage& image);

// The UID's length, 4 or 7, as block 0 of a card of this layout shows it: 7 when the SAK and the
// ATQA of a 7-byte UID follow 7 bytes and byte 5 holds no SAK, 4 otherwise (a BCC cannot tell:
// one 7-byte UID in 256 passes the check).
int uid_length(const Block& block0, const CardLayout& layout);
// Where block 0 keeps the SAK and the ATQA (lower byte first) after a UID of this length.
constexpr int sak_offset(int uid_length) {
    return uid_length == 7 ? 7 : 5;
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
