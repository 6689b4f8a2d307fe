#include "card_layout.h"

#include <algorithm>
#include <cctype>

namespace skerrick_tool {

namespace {

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

}  // namespace

bool layout_for_bytes(std::size_t bytes, CardLayout* layout) {
    for (const CardLayout& l : kCardLayouts) {
        if (static_cast<std::size_t>(byte_count(l)) == bytes) {
            *layout = l;
            return true;
        }
    }
    return false;
}

bool layout_for_name(const std::string& name, CardLayout* layout) {
    for (const CardLayout& l : kCardLayouts) {
        if (lower(l.name) == lower(name)) {
            *layout = l;
            return true;
        }
    }
    return false;
}

std::string sector_range(const CardLayout& l) {
    return "sectors 0 to " + std::to_string(sector_count(l) - 1);
}

std::string block_range(const CardLayout& l) {
    return "blocks 0 to " + std::to_string(block_count(l) - 1);
}

}  // namespace skerrick_tool
