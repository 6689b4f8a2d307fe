#include "image_form.h"

#include <algorithm>

namespace skerrick_tool {

int hex_digit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

bool parse_hex_exact(const std::string& text, std::size_t count, std::uint8_t* out) {
    std::vector<std::uint8_t> bytes;
    if (!parse_hex(text, &bytes) || bytes.size() != count) {
        return false;
    }
    std::copy(bytes.begin(), bytes.end(), out);
    return true;
}

std::string block_where(const CardLayout& layout, int block) {
    return "block " + std::to_string(block) + " (sector " +
           std::to_string(sector_of(layout, block)) + ")";
}

std::string four_k(const std::string& what) {
    return what + " is a 4K card's image; this reader supports 1K cards only (" +
           std::to_string(kImageSize) + " bytes: " + std::to_string(kSectorCount) +
           " sectors of 4 blocks)";
}

bool layout_for_blocks(int blocks, ImageSizes sizes, CardLayout* layout) {
    for (const CardLayout& l : kCardLayouts) {
        if ((sizes == ImageSizes::any || l == kLayout1K) && block_count(l) == blocks) {
            *layout = l;
            return true;
        }
    }
    return false;
}

bool layout_holding_block(int block, ImageSizes sizes, CardLayout* layout) {
    for (const CardLayout& l : kCardLayouts) {
        if ((sizes == ImageSizes::any || l == kLayout1K) && has_block(l, block)) {
            *layout = l;
            return true;
        }
    }
    return false;
}

std::string size_counts(int (*count)(const CardLayout&), ImageSizes sizes) {
    std::vector<std::string> counts;
    for (const CardLayout& l : kCardLayouts) {
        if (sizes == ImageSizes::any || l == kLayout1K) {
            counts.push_back(std::to_string(count(l)));
        }
    }
    std::string out;
    for (std::size_t i = 0; i < counts.size(); ++i) {
        out += (i == 0 ? "" : i + 1 == counts.size() ? " or " : ", ") + counts[i];
    }
    return out;
}

bool byte_unknown(const CardImage& image, int block, int i) {
    return image.unknown[static_cast<std::size_t>(block * kBlockSize + i)];
}

std::string marked_hex(const CardImage& image, int block, int first, int count) {
    std::string out;
    for (int i = first; i < first + count; ++i) {
        out +=
            byte_unknown(image, block, i) ? std::string("--") : to_hex(&image.blocks[block][i], 1);
    }
    return out;
}

bool parse_marked_hex(const std::string& text, int count, bool dashes, CardImage* image, int block,
                      int first) {
    if (text.size() != static_cast<std::size_t>(2 * count)) {
        return false;
    }
    for (int i = 0; i < count; ++i) {
        const char hi = text[2 * i], lo = text[2 * i + 1];
        const auto bit = static_cast<std::size_t>(block * kBlockSize + first + i);
        if (dashes && hi == '-' && lo == '-') {
            image->blocks[block][first + i] = 0;
            image->unknown.set(bit);
            continue;
        }
        if (hex_digit(hi) < 0 || hex_digit(lo) < 0) {
            return false;
        }
        image->blocks[block][first + i] =
            static_cast<std::uint8_t>(hex_digit(hi) * 16 + hex_digit(lo));
        image->unknown.reset(bit);
    }
    return true;
}

std::vector<std::string> split_lines(const std::string& content) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < content.size()) {
        std::size_t end = content.find('\n', start);
        if (end == std::string::npos) {
            end = content.size();
        }
        std::string line = content.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

std::string first_content_line(const std::string& content) {
    for (const std::string& line : split_lines(content.substr(0, 4096))) {
        if (!line.empty() && line[0] != '#') {
            return line;
        }
    }
    return {};
}

bool has_control_byte(const std::string& content) {
    return std::any_of(content.begin(), content.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return (u < 0x20 && u != '\t' && u != '\n' && u != '\r') || u == 0x7F;
    });
}

}  // namespace skerrick_tool
