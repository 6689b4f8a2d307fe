#include "image.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

namespace rfsim {

bool load_image(const std::string& path, Image& image, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = path + ": cannot open: " + std::strerror(errno);
        return false;
    }
    const std::vector<char> bytes{std::istreambuf_iterator<char>(in),
                                  std::istreambuf_iterator<char>()};
    if (in.bad()) {
        error = path + ": read failed";
        return false;
    }
    if (bytes.size() != kImageSize) {
        error = path + ": a card image must be exactly " + std::to_string(kImageSize) +
                " bytes (64 blocks of 16); this file has " + std::to_string(bytes.size());
        return false;
    }
    std::memcpy(image.data(), bytes.data(), kImageSize);
    return true;
}

bool save_image(const std::string& path, const Image& image, std::string& error) {
    const std::string temp = path + ".rfsim-tmp";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(image.data()), image.size());
        out.flush();
        if (!out) {
            error = temp + ": cannot write: " + std::strerror(errno);
            out.close();
            std::remove(temp.c_str());
            return false;
        }
    }
    if (std::rename(temp.c_str(), path.c_str()) != 0) {
        error = path + ": cannot replace: " + std::strerror(errno);
        std::remove(temp.c_str());
        return false;
    }
    return true;
}

bool parse_hex(const std::string& text, std::size_t count, std::vector<std::uint8_t>& bytes) {
    if (text.size() != 2 * count) {
        return false;
    }
    const auto digit = [](char c) {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    };
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int hi = digit(text[i]), lo = digit(text[i + 1]);
        if (hi < 0 || lo < 0) {
            return false;
        }
        out.push_back(static_cast<std::uint8_t>(hi << 4 | lo));
    }
    bytes = std::move(out);
    return true;
}

std::string to_hex(const std::uint8_t* bytes, std::size_t count) {
    std::string s;
    char pair[3];
    for (std::size_t i = 0; i < count; ++i) {
        std::snprintf(pair, sizeof pair, "%02X", bytes[i]);
        s += pair;
    }
    return s;
}

}  // namespace rfsim
