// Replacing a file so that readers, and the disk after a crash, see either the old file or the
// complete new one: the bytes go to a new file beside the target, are synced, and that file is
// renamed over the target.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

#include "unique_fd.h"

namespace rfposix {

// The step a replacement failed in, so each caller can keep its own message for it.
enum class ReplaceStep {
    none,
    create,    // the temporary file beside the target
    set_mode,  // its permission bits
    write,
    sync,  // fsync of the new file
    close,
    rename,
};

struct ReplaceFailure {
    ReplaceStep step = ReplaceStep::none;
    int error = 0;  // errno of that step
};

struct ReplaceOptions {
    // The new file's permission bits (the umask does not apply).
    mode_t mode = 0600;
    // When the target exists, its permission bits instead of mode.
    bool keep_existing_mode = false;
    // The temporary file is <target><temp_tag>XXXXXX, mkstemp's six characters last.
    const char* temp_tag = ".";
};

// Owner-only, for files that hold keys.
inline ReplaceOptions owner_only() {
    return {};
}
// The replaced file's permission bits, or `fallback` for a new file.
inline ReplaceOptions keep_mode_or(mode_t fallback) {
    ReplaceOptions options;
    options.mode = fallback;
    options.keep_existing_mode = true;
    return options;
}

// One replacement: open() creates the temporary file, write() adds to it, commit() syncs it and
// renames it over the target. Any failure, abort() and the destructor without a commit remove the
// temporary file and leave the target as it was.
class FileReplacement {
  public:
    FileReplacement() = default;
    ~FileReplacement() { abort(); }
    FileReplacement(const FileReplacement&) = delete;
    FileReplacement& operator=(const FileReplacement&) = delete;

    bool open(const std::string& target, const ReplaceOptions& options = {});
    // The whole buffer (short writes and EINTR are carried on).
    bool write(const void* data, std::size_t size);
    bool write(const std::string& bytes) { return write(bytes.data(), bytes.size()); }
    // After a successful rename the target holds the new bytes. The folder is synced then too, so
    // the rename itself survives a crash; when that cannot be done (a folder the process may
    // write but not read, a file system without it) the replacement still stands, and
    // folder_synced() says so.
    bool commit();
    // Removes the temporary file; nothing when there is none.
    void abort();

    const std::string& target() const { return target_; }
    // The temporary file's path once open() created it (kept after a failure, for messages).
    const std::string& temp_path() const { return temp_; }
    const ReplaceFailure& failure() const { return failure_; }
    bool folder_synced() const { return folder_synced_; }

  private:
    bool fail(ReplaceStep step, int error);
    bool refuse(ReplaceStep step);

    std::string target_;
    std::string temp_;
    UniqueFd fd_;
    bool pending_ = false;  // the temporary file exists
    ReplaceFailure failure_;
    bool folder_synced_ = false;
};

// Replaces target with bytes in one go: true, or false with the failed step in *failure (when
// given) and the target untouched.
bool replace_file(const std::string& target, const std::string& bytes,
                  const ReplaceOptions& options, ReplaceFailure* failure = nullptr);

}  // namespace rfposix
