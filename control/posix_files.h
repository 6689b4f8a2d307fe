// What the POSIX registry and profile file share: the settings root, file access by whole
// files (a replacement never leaves half a file) and two small text helpers.
#pragma once

#include <unistd.h>

#include <string>

#include "unique_fd.h"

namespace pavona {
namespace posix {

// $PAVONA_SETTINGS_ROOT when it holds an absolute path, else /var/lib/pavona.
std::string settings_root();

using Fd = rfposix::UniqueFd;

bool same_ignoring_case(const std::string& a, const char* b);
bool is_directory(const std::string& path);
bool is_regular_file(const std::string& path);
// The value of a hexadecimal digit of either case, or -1.
int hex_digit(char c);

// Replaces target with bytes, through a synced temporary file beside it, keeping the target's
// permissions (0644 for a new file). 0 or an errno.
int replace_file(const std::string& target, const std::string& bytes);
// The whole file; false (errno set) when it cannot be opened or read.
bool read_file(const std::string& path, std::string* bytes);

}  // namespace posix
}  // namespace pavona
