// A private folder for targets that work on files, made once per process and removed at exit.
#pragma once

#include <string>

namespace rf_fuzz {

// A new folder under $TMPDIR (or /tmp), removed with everything in it when the process exits.
const std::string& private_folder();
// Removes `path` and everything below it (symbolic links themselves, never what they name).
void remove_tree(const std::string& path);
// Writes `bytes` to `path`, replacing it; false on failure.
bool write_file(const std::string& path, const std::string& bytes);
// The whole file, or false.
bool read_file(const std::string& path, std::string* bytes);

}  // namespace rf_fuzz
