// Card images on disk and the hex parsing of command-line values. Images are read in the forms
// of the card library (card_image.h), told by their content whatever the name (what looks like
// none of them by its extension, any other as the raw dump: the blocks in order, trailers with
// their keys, 320, 1024, 2048 or 4096 bytes for a Mini, 1K, 2K or 4K card); they are saved as the
// raw dump. The image's size is its card's.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "card.h"

namespace rfsim {

// False with a message when the file cannot be read, a raw dump has no card's size, or a text
// form does not parse or leaves a byte unknown.
bool load_image(const std::string& path, Image& image, std::string& error);
// Writes a new private file (mode 0600) beside `path` and renames it over `path`, so a failed
// save leaves the old file whole and a link planted beside it is never followed.
bool save_image(const std::string& path, const Image& image, std::string& error);

// Exactly `count` bytes from 2 x count hex digits (either case); false otherwise.
bool parse_hex(const std::string& text, std::size_t count, std::vector<std::uint8_t>& bytes);
std::string to_hex(const std::uint8_t* bytes, std::size_t count);

}  // namespace rfsim
