#include "image.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>

namespace rfsim {

bool load_image(const std::string& path, Image& image, std::string& error) {
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"),
                                                               std::fclose);
    if (!file) {
        error = path + ": cannot open: " + std::strerror(errno);
        return false;
    }
    // One byte more than an image is enough to refuse a longer file, and a device that never
    // ends (or a directory) cannot hold us up.
    std::array<std::uint8_t, kImageSize + 1> bytes;
    const std::size_t n = std::fread(bytes.data(), 1, bytes.size(), file.get());
    if (std::ferror(file.get())) {
        error = path + ": read failed: " + std::strerror(errno);
        return false;
    }
    if (n != kImageSize) {
        std::string size = std::to_string(n);
        struct stat st {};
        if (n > kImageSize) {
            size = fstat(fileno(file.get()), &st) == 0 && S_ISREG(st.st_mode)
                       ? std::to_string(st.st_size)
                       : "more";
        }
        error = path + ": a card image must be exactly " + std::to_string(kImageSize) +
                " bytes (64 blocks of 16); this file has " + size;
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
