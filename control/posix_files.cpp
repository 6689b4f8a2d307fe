#include "posix_files.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>

namespace pavona {
namespace posix {
namespace {

bool write_all(int fd, const void* data, std::size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = write(fd, p, size);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

std::string settings_root() {
    const char* root = std::getenv("PAVONA_SETTINGS_ROOT");
    if (root != nullptr && root[0] == '/') {
        return root;
    }
    return "/var/lib/pavona";
}

bool same_ignoring_case(const std::string& a, const char* b) {
    return strcasecmp(a.c_str(), b) == 0;
}

bool is_directory(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_regular_file(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return -1;
}

int replace_file(const std::string& dir, const std::string& target, const std::string& bytes) {
    std::string tmp = dir + "/.tmpXXXXXX";
    Fd fd(mkstemp(&tmp[0]));
    if (fd.get() < 0) {
        return errno;
    }
    // Keep the permissions of the file being replaced; mkstemp would leave owner-only ones.
    struct stat st {};
    const mode_t mode = stat(target.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0644;
    int error = fchmod(fd.get(), mode) == 0 ? 0 : errno;
    if (error == 0 && !write_all(fd.get(), bytes.data(), bytes.size())) {
        error = errno != 0 ? errno : EIO;
    }
    if (!fd.close_now() && error == 0) {
        error = errno;
    }
    if (error == 0 && rename(tmp.c_str(), target.c_str()) != 0) {
        error = errno;
    }
    if (error != 0) {
        unlink(tmp.c_str());
    }
    return error;
}

bool read_file(const std::string& path, std::string* bytes) {
    Fd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        return false;
    }
    bytes->clear();
    char chunk[4096];
    for (;;) {
        const ssize_t n = read(fd.get(), chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return false;
        }
        if (n == 0) {
            return true;
        }
        bytes->append(chunk, static_cast<std::size_t>(n));
    }
}

}  // namespace posix
}  // namespace pavona
