// A MifareClassicTool dump (.mct): "+Sector: N" and the lines of the sector's blocks, "--" for an
// unknown byte; a sector the file leaves out, or marks with a line starting "*" (no key found),
// is unknown.
#include <algorithm>
#include <cctype>

#include "image_form.h"

namespace skerrick_tool {

namespace {

const std::string kHeader = "+Sector: ";

// The sector a "+Sector: N" header names, or -1 for any other line.
int header_sector(const std::string& line) {
    if (line.compare(0, kHeader.size(), kHeader) == 0 && line.size() > kHeader.size() &&
        line.size() <= kHeader.size() + 2 &&
        std::all_of(line.begin() + static_cast<long>(kHeader.size()), line.end(),
                    [](unsigned char c) { return std::isdigit(c) != 0; })) {
        return std::stoi(line.substr(kHeader.size()));
    }
    return -1;
}

// The dump's card: the smallest of 1K, 2K and 4K holding its highest sector; a Mini when that
// is a 1K card, the sectors fit a Mini and block 0 (given first, the UID 4 bytes) holds its SAK.
CardLayout layout_of_dump(const std::vector<std::string>& lines, ImageSizes sizes) {
    if (sizes == ImageSizes::only_1k) {
        return kLayout1K;
    }
    int highest = 0;
    for (const std::string& line : lines) {
        highest = std::max(highest, header_sector(line));
    }
    CardLayout layout = layout_of(CardSize::k4);
    for (CardSize size : {CardSize::k4, CardSize::k2, CardSize::k1}) {
        if (has_sector(layout_of(size), highest)) {
            layout = layout_of(size);
        }
    }
    constexpr std::size_t kSakAt = 5;
    std::vector<std::uint8_t> block0;
    const auto first = std::find_if(lines.begin(), lines.end(),
                                    [](const std::string& l) { return header_sector(l) == 0; });
    if (layout == kLayout1K && has_sector(layout_of(CardSize::mini), highest) &&
        first != lines.end() && first + 1 != lines.end() && parse_hex(first[1], &block0) &&
        block0.size() == kBlockSize && block0[kSakAt] == 0x09) {
        layout = layout_of(CardSize::mini);
    }
    return layout;
}

bool parse(const std::string& content, ImageSizes sizes, CardImage* image, std::string* error) {
    const std::vector<std::string> lines = split_lines(content);
    const CardLayout layout = layout_of_dump(lines, sizes);
    *image = CardImage(layout);
    image->unknown.set();
    std::vector<bool> seen(static_cast<std::size_t>(sector_count(layout)), false);
    std::size_t at = 0;
    while (at < lines.size()) {
        const std::string& line = lines[at];
        const std::string where = "line " + std::to_string(at + 1);
        ++at;
        if (line.empty()) {
            continue;
        }
        const int sector = header_sector(line);
        if (sector < 0) {
            *error = where + " should be a \"+Sector: N\" header";
            return false;
        }
        if (!has_sector(layout, sector)) {
            *error = sizes == ImageSizes::only_1k
                         ? four_k("a dump with sector " + std::to_string(sector))
                         : where + ": sector " + std::to_string(sector) +
                               " is on no card (the largest, " + layout.name + ", has " +
                               sector_range(layout) + ")";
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
