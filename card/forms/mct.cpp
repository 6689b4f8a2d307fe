// A MifareClassicTool dump (.mct): "+Sector: N" and the lines of the sector's blocks, "--" for an
// unknown byte; a sector the file leaves out, or marks with a line starting "*" (no key found),
// is unknown.
#include <algorithm>
#include <cctype>

#include "image_form.h"

namespace skerrick_tool {

namespace {

const std::string kHeader = "+Sector: ";

bool parse(const std::string& content, CardImage* image, std::string* error) {
    const CardLayout& layout = image->layout;
    image->unknown.set();
    const std::vector<std::string> lines = split_lines(content);
    std::vector<bool> seen(static_cast<std::size_t>(sector_count(layout)), false);
    std::size_t at = 0;
    while (at < lines.size()) {
        const std::string& line = lines[at];
        const std::string where = "line " + std::to_string(at + 1);
        ++at;
        if (line.empty()) {
            continue;
        }
        int sector = -1;
        if (line.compare(0, kHeader.size(), kHeader) == 0 && line.size() > kHeader.size() &&
            line.size() <= kHeader.size() + 2 &&
            std::all_of(line.begin() + static_cast<long>(kHeader.size()), line.end(),
                        [](unsigned char c) { return std::isdigit(c) != 0; })) {
            sector = std::stoi(line.substr(kHeader.size()));
        }
        if (sector < 0) {
            *error = where + " should be a \"+Sector: N\" header";
            return false;
        }
        if (!has_sector(layout, sector)) {
            *error = four_k("a dump with sector " + std::to_string(sector));
            return false;
        }
        if (seen[static_cast<std::size_t>(sector)]) {
            *error = where + ": sector " + std::to_string(sector) + " appears twice";
            return false;
        }
        seen[static_cast<std::size_t>(sector)] = true;
        if (at < lines.size() && !lines[at].empty() && lines[at][0] == '*') {
            ++at;  // the sector was not read: it stays unknown
            continue;
        }
        for (int block = first_block(layout, sector); block <= trailer_block(layout, sector);
             ++block, ++at) {
            if (at >= lines.size() ||
                !parse_marked_hex(lines[at], kBlockSize, true, image, block, 0)) {
                *error = "line " + std::to_string(at + 1) + " (" + block_where(layout, block) +
                         ") is not 32 hex digits or \"--\" pairs";
                return false;
            }
        }
    }
    return true;
}

std::string encode(const CardImage& image) {
    const CardLayout& layout = image.layout;
    std::string out;
    for (int s = 0; s < sector_count(layout); ++s) {
        out += kHeader + std::to_string(s) + "\n";
        for (int b = first_block(layout, s); b <= trailer_block(layout, s); ++b) {
            out += marked_hex(image, b, 0, kBlockSize) + "\n";
        }
    }
    return out;
}

// MifareClassicTool's plain .txt dumps are this form too.
bool claims(const std::string& content) {
    return first_content_line(content).compare(0, kHeader.size() - 1, kHeader, 0,
                                               kHeader.size() - 1) == 0;
}

}  // namespace

const ImageForm kMctForm{ImageFormat::mct, {"mct"}, "", true, parse, encode, "mct", claims};

}  // namespace skerrick_tool
