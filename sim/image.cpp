#include "image.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "atomic_replace.h"
#include "card_image.h"
#include "unique_fd.h"

namespace rfsim {

namespace {

// A text form's image is far smaller; anything longer is refused unread.
constexpr std::size_t kTextImageLimit = 1 << 20;

// Up to `limit` bytes of the file; false with a message on a read error.
bool read_up_to(int fd, const std::string& path, std::size_t limit, std::string& bytes,
                std::string& error) {
    bytes.resize(limit);
    std::size_t n = 0;
    while (n < limit) {
        const ssize_t got = ::read(fd, &bytes[n], limit - n);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            error = path + ": read failed: " + std::strerror(errno);
            return false;
        }
        if (got == 0) {
            break;
        }
        n += static_cast<std::size_t>(got);
    }
    bytes.resize(n);
    return true;
}

// The size of a file that read more than `limit` bytes: its status's, unless that does not tell
// (as under /proc), when it is only known to be longer.
std::string size_beyond(const struct stat& st, std::size_t limit) {
    return st.st_size > static_cast<off_t>(limit) ? std::to_string(st.st_size)
                                                  : "more than " + std::to_string(limit);
}

// "320 bytes (Mini), 1024 bytes (1K), ...": the raw dump's sizes.
std::string sizes_text() {
    std::string out;
    const auto& all = skerrick_tool::kCardLayouts;
    for (const skerrick_tool::CardLayout& l : all) {
        const char* before = &l == all ? "" : &l == std::end(all) - 1 ? " or " : ", ";
        out += before + std::to_string(byte_count(l)) + " bytes (" + l.name + ")";
    }
    return out;
}

}  // namespace

bool load_image(const std::string& path, Image& image, std::string& error) {
    // Opened without blocking, so a FIFO with no writer or a terminal cannot hold up the serve
    // loop; anything but a regular file is then refused before a byte is read.
    const rfposix::UniqueFd owner(
        ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    const int fd = owner.get();
    if (fd < 0) {
        error = path + ": cannot open: " + std::strerror(errno);
        return false;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        error = path + ": cannot open: " + std::strerror(errno);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        error = path + ": a card image must be a regular file";
        return false;
    }
    // One byte more than the limit is enough to refuse a longer file.
    std::string bytes;
    if (!read_up_to(fd, path, kTextImageLimit + 1, bytes, error)) {
        return false;
    }
    // The forms of the card library by content, whatever the name; what looks like none of them
    // by extension, any other extension the raw dump (for the message of its size).
    skerrick_tool::ImageFormat format = skerrick_tool::ImageFormat::mfd;
    if (!skerrick_tool::format_from_content(bytes, &format)) {
        skerrick_tool::format_from_path(path, &format);
    }
    const bool raw = format == skerrick_tool::ImageFormat::mfd;
    // The raw dump of any card size; the largest card's bytes are the most it holds.
    const auto largest =
        static_cast<std::size_t>(byte_count(skerrick_tool::layout_of(skerrick_tool::CardSize::k4)));
    const std::size_t limit = raw ? largest : kTextImageLimit;
    if (raw) {
        skerrick_tool::CardLayout layout{};
        if (!skerrick_tool::layout_for_bytes(bytes.size(), &layout)) {
            const std::string size =
                bytes.size() <= largest ? std::to_string(bytes.size()) : size_beyond(st, largest);
            error =
                path + ": a card image must be exactly " + sizes_text() + "; this file has " + size;
            return false;
        }
        image.assign(bytes.begin(), bytes.end());
        return true;
    }
    if (bytes.size() > limit) {
        error = path + ": too long for a card image (" + size_beyond(st, limit) + " bytes)";
        return false;
    }
    skerrick_tool::CardImage parsed;
    std::string why;
    if (!skerrick_tool::parse_image(format, bytes, &parsed, &why, skerrick_tool::ImageSizes::any)) {
        error = path + ": " + why;
        return false;
    }
    // A simulated card answers every block, so it needs every byte.
    if (parsed.unknown.any()) {
        error = path + ": the image leaves bytes unknown; a simulated card needs all " +
                std::to_string(byte_count(parsed.layout));
        return false;
    }
    image.clear();
    for (const Block& block : parsed.blocks) {
        image.insert(image.end(), block.begin(), block.end());
    }
    return true;
}

bool save_image(const std::string& path, const Image& image, std::string& error) {
    // The image holds the sector keys: owner-only, whatever the old file's mode or the umask.
    rfposix::FileReplacement file;
    rfposix::ReplaceOptions options = rfposix::owner_only();
    options.temp_tag = ".rfsim-";
    if (file.open(path, options) && file.write(image.data(), image.size()) && file.commit()) {
        return true;
    }
    const std::string why = std::strerror(file.failure().error);
    switch (file.failure().step) {
        case rfposix::ReplaceStep::create:
            error = path + ": cannot create a file beside it: " + why;
            break;
        case rfposix::ReplaceStep::rename:
            error = path + ": cannot replace: " + why;
            break;
        default:
            error = file.temp_path() + ": cannot write: " + why;
            break;
    }
    return false;
}

bool parse_hex(const std::string& text, std::size_t count, std::vector<std::uint8_t>& bytes) {
    std::vector<std::uint8_t> out;
    if (!skerrick_tool::parse_hex(text, &out) || out.size() != count) {
        return false;
    }
    bytes = std::move(out);
    return true;
}

std::string to_hex(const std::uint8_t* bytes, std::size_t count) {
    return skerrick_tool::to_hex(bytes, count);
}

}  // namespace rfsim
