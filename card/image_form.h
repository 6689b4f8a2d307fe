// Inside the card library: the table of image forms and what the forms share. A form is one
// file under forms/ defining its row, and the row in kImageForms (card_image.cpp).
#pragma once

#include <string>
#include <vector>

#include "card_image.h"

namespace skerrick_tool {

struct ImageForm {
    ImageFormat format;
    // File name extensions (after the last dot, compared in lower case) that name the form.
    std::vector<std::string> extensions;
    // A longer ending that, after some name, names this form rather than another with the same
    // extension (".pm3.json"); empty for none.
    std::string name_ending;
    bool marks_unknown;
    // The whole file into an image laid out as the content says (within `sizes`); false with a
    // message saying what is wrong and where.
    bool (*parse)(const std::string& content, ImageSizes sizes, CardImage* image,
                  std::string* error);
    // An image whose unknown bytes the form can carry (none, unless marks_unknown).
    std::string (*encode)(const CardImage& image);
    // The form's name for --format and messages.
    const char* name;
    // True when the content looks like this form's, whatever the file's name (read_image).
    bool (*claims)(const std::string& content) = nullptr;
    // True, with the reason, for an image the form cannot hold at all (a size it has no name
    // for, a UID it must carry and does not know).
    bool (*refuses)(const CardImage& image, std::string* why) = nullptr;
};

extern const ImageForm kMfdForm;
extern const ImageForm kEmlForm;
extern const ImageForm kJsonForm;
extern const ImageForm kMctForm;
extern const ImageForm kProxmarkForm;
extern const ImageForm kNfcForm;

// What the forms share (image_form.cpp).
int hex_digit(char c);
// Exactly `count` bytes of hex into `out`.
bool parse_hex_exact(const std::string& text, std::size_t count, std::uint8_t* out);
// "block 7 (sector 1)".
std::string block_where(const CardLayout& layout, int block);
// A 4K card's image: refused with the size of what this reader supports.
std::string four_k(const std::string& what);
// The layout with this many blocks, within `sizes`; false for none.
bool layout_for_blocks(int blocks, ImageSizes sizes, CardLayout* layout);
// The smallest layout with more than `block` blocks, within `sizes`; false for none.
bool layout_holding_block(int block, ImageSizes sizes, CardLayout* layout);
// "320, 1024, 2048 or 4096": each size's count of `what` within `sizes`.
std::string size_counts(int (*count)(const CardLayout&), ImageSizes sizes);
bool byte_unknown(const CardImage& image, int block, int i);
// Hex of `count` bytes of a block from `first`, "--" for an unknown byte.
std::string marked_hex(const CardImage& image, int block, int first, int count);
// Exactly `count` bytes of hex, a byte "--" when `dashes`, into a block from `first`.
bool parse_marked_hex(const std::string& text, int count, bool dashes, CardImage* image, int block,
                      int first);
// The lines of a text, without their line ends (LF or CR LF).
std::vector<std::string> split_lines(const std::string& content);
// The first line that is neither empty nor a `#` comment; empty for none.
std::string first_content_line(const std::string& content);

}  // namespace skerrick_tool
