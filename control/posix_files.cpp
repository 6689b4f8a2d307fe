/*
 * Provides the file and text helpers on which the profile code builds its read, edit and replace
 * cycle. Reading loads a whole file into memory, and writing hands complete new contents to the
 * atomic replacement. Failures come back as return values, not exceptions raised here.
 */
#include "posix_files.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>

#include "atomic_replace.h"

namespace pavona {
namespace posix {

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
    // stat follows symbolic links, so a link to a directory counts; a failed stat counts as no.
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
        // Letters continue after nine: 'B' gives 1 + 10 = 11.
        return c - 'A' + 10;
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return -1;
}

int replace_file(const std::string& target, const std::string& bytes) {
    // Keep the permissions of the file being replaced, as an edit in place would.
    rfposix::ReplaceFailure failure;
    return rfposix::replace_file(target, bytes, rfposix::keep_mode_or(0644), &failure)
               ? 0
               : failure.error;
}

bool read_file(const std::string& path, std::string* bytes) {
    Fd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        return false;
    }
    // Cleared only after a successful open, so a failed open leaves the caller's text untouched,
    // while a later read error can leave part of the file.
    bytes->clear();
    char chunk[4096];
    for (;;) {
        const ssize_t n = read(fd.get(), chunk, sizeof chunk);
        // A signal interrupted the read before any data arrived, so it is repeated.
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
