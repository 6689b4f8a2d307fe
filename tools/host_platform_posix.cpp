#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host_platform.h"

namespace skerrick_tool {

namespace {

int fd_of(void* handle) {
    return static_cast<int>(reinterpret_cast<std::intptr_t>(handle)) - 1;
}
void* handle_of(int fd) {
    return reinterpret_cast<void*>(static_cast<std::intptr_t>(fd + 1));
}

std::string errno_text() {
    return std::strerror(errno);
}

}  // namespace

DriverLibrary::~DriverLibrary() {
    if (handle_ != nullptr) {
        dlclose(handle_);
    }
}

bool DriverLibrary::open(const std::string& path, std::string* error) {
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) {
        const char* why = dlerror();
        *error = why != nullptr ? why : "unknown reason";
        return false;
    }
    return true;
}

void* DriverLibrary::symbol(const char* name) const {
    return dlsym(handle_, name);
}

std::string driver_file_name() {
    // The soname: the library package holds it, the unversioned name comes with the headers only.
    return "libSkerrick.so.1";
}

std::string program_folder() {
    char path[4096];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) {
        return {};
    }
    std::string folder(path, static_cast<std::size_t>(n));
    folder.erase(folder.find_last_of('/') + 1);
    return folder;
}

bool file_exists(const std::string& path) {
    return access(path.c_str(), F_OK) == 0;
}

bool stderr_is_terminal() {
    return isatty(STDERR_FILENO) == 1;
}
bool stdin_is_terminal() {
    return isatty(STDIN_FILENO) == 1;
}

bool prepare_port(int port, const std::string& device, std::string* error) {
    const std::string variable = "SKERRICK_COM" + std::to_string(port + 1);
    if (!device.empty()) {
        setenv(variable.c_str(), device.c_str(), 1);
    }
    // The driver's own rule: the variable when set, else /dev/ttyS<n>.
    const char* named = std::getenv(variable.c_str());
    const std::string path =
        named != nullptr && *named != 0 ? named : "/dev/ttyS" + std::to_string(port);
    // PC/SC readers (port indices 100 to 199, or a port mapped to "pcsc:<reader name>") are no
    // device files: the driver finds them, and says -1 when there is none.
    if ((port >= 100 && port <= 199 && (named == nullptr || *named == 0)) ||
        path.rfind("pcsc:", 0) == 0) {
        return true;
    }
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
        *error =
            "no serial device for port " + std::to_string(port) + ": " + path + ": " + errno_text();
        return false;
    }
    if (!S_ISCHR(st.st_mode)) {
        *error = "port " + std::to_string(port) + ": " + path + " is not a serial device";
        return false;
    }
    return true;
}

PendingFile::~PendingFile() {
    if (handle_ != nullptr) {
        close(fd_of(handle_));
        unlink(temp_.c_str());
    }
}

bool PendingFile::create(const std::string& path, std::string* error) {
    path_ = path;
    std::string pattern = path + ".XXXXXX";
    // The image holds the card's keys: readable by its owner only (mkstemp's mode).
    const int fd = mkstemp(&pattern[0]);
    if (fd < 0) {
        *error = "cannot create a file beside " + path + ": " + errno_text();
        return false;
    }
    temp_ = pattern;
    handle_ = handle_of(fd);
    return true;
}

bool PendingFile::commit(const std::string& content, std::string* error) {
    const int fd = fd_of(handle_);
    std::size_t done = 0;
    while (done < content.size()) {
        const ssize_t n = write(fd, content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            *error = "writing " + temp_ + " failed: " + errno_text();
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    if (fsync(fd) != 0 || close(fd) != 0) {
        handle_ = nullptr;
        unlink(temp_.c_str());
        *error = "writing " + temp_ + " failed: " + errno_text();
        return false;
    }
    handle_ = nullptr;
    if (rename(temp_.c_str(), path_.c_str()) != 0) {
        *error = "cannot rename " + temp_ + " to " + path_ + ": " + errno_text();
        unlink(temp_.c_str());
        return false;
    }
    return true;
}

}  // namespace skerrick_tool
