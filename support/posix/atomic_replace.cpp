#include "atomic_replace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <utility>

namespace rfposix {

namespace {

std::string folder_of(const std::string& path) {
    const std::string::size_type slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Syncs the folder's entries, so a rename in it is on the disk.
bool sync_folder(const std::string& folder) {
    UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd) {
        return false;
    }
    int rc;
    do {
        rc = ::fsync(fd.get());
    } while (rc != 0 && errno == EINTR);
    return rc == 0;
}

}  // namespace

bool FileReplacement::fail(ReplaceStep step, int error) {
    failure_ = {step, error};
    abort();
    return false;
}

bool FileReplacement::refuse(ReplaceStep step) {
    // After a failure its step stands; without an open() this one failed for want of a file.
    if (failure_.step == ReplaceStep::none) {
        failure_ = {step, EBADF};
    }
    return false;
}

bool FileReplacement::open(const std::string& target, const ReplaceOptions& options) {
    abort();
    target_ = target;
    temp_.clear();
    failure_ = {};
    folder_synced_ = false;
    // mkostemp creates with O_CREAT | O_EXCL under a name nobody can guess in advance, so it
    // never writes through a link planted beside the target.
    std::string pattern = target + options.temp_tag + "XXXXXX";
    UniqueFd fd(::mkostemp(&pattern[0], O_CLOEXEC));
    if (!fd) {
        failure_ = {ReplaceStep::create, errno};
        return false;
    }
    temp_ = pattern;
    fd_ = std::move(fd);
    pending_ = true;
    mode_t mode = options.mode;
    struct stat st {};
    if (options.keep_existing_mode && ::stat(target.c_str(), &st) == 0) {
        mode = st.st_mode & 07777;
    }
    // Set before any byte is written: the file may hold keys.
    if (::fchmod(fd_.get(), mode) != 0) {
        return fail(ReplaceStep::set_mode, errno);
    }
    return true;
}

bool FileReplacement::write(const void* data, std::size_t size) {
    if (!pending_) {
        return refuse(ReplaceStep::write);
    }
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd_.get(), p, size);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return fail(ReplaceStep::write, errno);
        }
        if (n == 0) {
            return fail(ReplaceStep::write, EIO);
        }
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool FileReplacement::commit() {
    if (!pending_) {
        return refuse(ReplaceStep::sync);
    }
    // Synced before the rename: otherwise a crash soon after can leave the target renamed but
    // empty.
    int rc;
    do {
        rc = ::fsync(fd_.get());
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        return fail(ReplaceStep::sync, errno);
    }
    // EINTR from close still closes the descriptor on Linux, and the data is synced already.
    if (!fd_.close_now() && errno != EINTR) {
        return fail(ReplaceStep::close, errno);
    }
    if (std::rename(temp_.c_str(), target_.c_str()) != 0) {
        return fail(ReplaceStep::rename, errno);
    }
    pending_ = false;
    folder_synced_ = sync_folder(folder_of(target_));
    return true;
}

void FileReplacement::abort() {
    if (!pending_) {
        return;
    }
    const int saved = errno;
    fd_.reset();
    ::unlink(temp_.c_str());
    pending_ = false;
    errno = saved;
}

bool replace_file(const std::string& target, const std::string& bytes,
                  const ReplaceOptions& options, ReplaceFailure* failure) {
    FileReplacement file;
    const bool done = file.open(target, options) && file.write(bytes) && file.commit();
    if (!done && failure != nullptr) {
        *failure = file.failure();
    }
    return done;
}

}  // namespace rfposix
