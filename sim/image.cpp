#include "image.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "card_image.h"

namespace rfsim {

namespace {

struct FileCloser {
    int fd;
    ~FileCloser() { ::close(fd); }
};

}  // namespace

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

}  // namespace

bool load_image(const std::string& path, Image& image, std::string& error) {
    // Opened without blocking, so a FIFO with no writer or a terminal cannot hold up the serve
    // loop; anything but a regular file is then refused before a byte is read.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        error = path + ": cannot open: " + std::strerror(errno);
        return false;
    }
    const FileCloser closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        error = path + ": cannot open: " + std::strerror(errno);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        error = path + ": a card image must be a regular file";
        return false;
    }
    // The forms of the card library by extension; any other extension is the raw dump.
    skerrick_tool::ImageFormat format = skerrick_tool::ImageFormat::mfd;
    skerrick_tool::format_from_path(path, &format);
    const bool raw = format == skerrick_tool::ImageFormat::mfd;
    // One byte more than the limit is enough to refuse a longer file.
    const std::size_t limit = raw ? kImageSize : kTextImageLimit;
    std::string bytes;
    if (!read_up_to(fd, path, limit + 1, bytes, error)) {
        return false;
    }
    if (raw) {
        if (bytes.size() != kImageSize) {
            const std::string size = bytes.size() < kImageSize ? std::to_string(bytes.size())
                                                               : size_beyond(st, kImageSize);
            error = path + ": a card image must be exactly " + std::to_string(kImageSize) +
                    " bytes (64 blocks of 16); this file has " + size;
            return false;
        }
        std::memcpy(image.data(), bytes.data(), kImageSize);
        return true;
    }
    if (bytes.size() > limit) {
        error = path + ": too long for a card image (" + size_beyond(st, limit) + " bytes)";
        return false;
    }
    skerrick_tool::CardImage parsed;
    std::string why;
    if (!skerrick_tool::parse_image(format, bytes, &parsed, &why)) {
        error = path + ": " + why;
        return false;
    }
    // A simulated card answers every block, so it needs every byte.
    if (parsed.unknown.any()) {
        error = path + ": the image leaves bytes unknown; a simulated card needs all " +
                std::to_string(kImageSize);
        return false;
    }
    for (int b = 0; b < kBlocks; ++b) {
        std::memcpy(image.data() + b * kBlockSize, parsed.blocks[b].data(), kBlockSize);
    }
    return true;
}

bool save_image(const std::string& path, const Image& image, std::string& error) {
    // A new file of our own beside the target, renamed over it. mkostemp creates it with
    // O_CREAT | O_EXCL, which never follows a link planted at the name (as O_NOFOLLOW would
    // refuse one), under a name nobody can guess in advance, and with mode 0600: the image holds
    // the sector keys.
    std::string temp = path + ".rfsim-XXXXXX";
    const int fd = ::mkostemp(&temp[0], O_CLOEXEC);
    if (fd < 0) {
        error = path + ": cannot create a file beside it: " + std::strerror(errno);
        return false;
    }
    const auto fail = [&](const std::string& what) {
        error = what + ": " + std::strerror(errno);
        ::unlink(temp.c_str());
        return false;
    };
    {
        const FileCloser closer{fd};
        std::size_t done = 0;
        while (done < image.size()) {
            const ssize_t n = ::write(fd, image.data() + done, image.size() - done);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                return fail(temp + ": cannot write");
            }
            done += static_cast<std::size_t>(n);
        }
        // The mode whatever the umask was; fsync so a crash cannot leave a renamed empty file.
        if (::fchmod(fd, S_IRUSR | S_IWUSR) != 0 || ::fsync(fd) != 0) {
            return fail(temp + ": cannot write");
        }
    }
    if (std::rename(temp.c_str(), path.c_str()) != 0) {
        return fail(path + ": cannot replace");
    }
    return true;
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
