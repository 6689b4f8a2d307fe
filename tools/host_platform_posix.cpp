#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sys/file.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "atomic_replace.h"
#include "dynamic_library.h"
#include "host_platform.h"
#include "transport.h"

namespace skerrick_tool {

namespace {

std::string errno_text() {
    return std::strerror(errno);
}

// The one temporary file of a pending dump, for the signal handler: a signal can come at any
// time, and only a fixed buffer is safe to read from there.
char pending_temp[4096];
volatile std::sig_atomic_t pending_set = 0;

extern "C" void drop_pending_and_reraise(int signal_number) {
    if (pending_set != 0) {
        unlink(pending_temp);
    }
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
}

void watch_pending(const std::string& temp) {
    if (temp.size() >= sizeof pending_temp) {
        return;
    }
    pending_set = 0;
    std::memcpy(pending_temp, temp.c_str(), temp.size() + 1);
    pending_set = 1;
    for (int s : {SIGINT, SIGTERM, SIGHUP}) {
        // A signal the program was started to ignore (nohup, a background job) stays ignored.
        struct sigaction old {};
        if (sigaction(s, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) {
            continue;
        }
        struct sigaction action {};
        action.sa_handler = drop_pending_and_reraise;
        sigemptyset(&action.sa_mask);
        sigaction(s, &action, nullptr);
    }
}

void unwatch_pending() {
    pending_set = 0;
}

// Where the driver takes the port, as its own resolver says.
skerrick::PortRoute route_of(int port) {
    return skerrick::resolve_port(port, skerrick::system_environment());
}

}  // namespace

DriverLibrary::~DriverLibrary() {
    rfposix::close_library(handle_);
}

bool DriverLibrary::open(const std::string& path, std::string* error) {
    handle_ = rfposix::open_library(path, error);
    return handle_ != nullptr;
}

void* DriverLibrary::symbol(const char* name) const {
    return rfposix::library_symbol(handle_, name);
}

std::string driver_file_name() {
    // The soname: the library package holds it, the unversioned name comes with the headers only.
    return "libSkerrick.so.1";
}

bool stderr_is_terminal() {
    return isatty(STDERR_FILENO) == 1;
}
bool stdout_is_terminal() {
    return isatty(STDOUT_FILENO) == 1;
}

bool prepare_port(int port, const std::string& device, std::string* error, bool* usage) {
    skerrick::PortRoute route = route_of(port);
    if (!device.empty()) {
        if (route.variable.empty()) {
            *error = "port " + std::to_string(port) +
                     " is a PC/SC reader by its place in the system's list; --device names the "
                     "device of a serial port (a PC/SC reader by name: --device \"pcsc:NAME\" "
                     "on a port below 100)";
            *usage = true;
            return false;
        }
        setenv(route.variable.c_str(), device.c_str(), 1);
        route = route_of(port);
    }
    // Readers of a service (PC/SC) are no device files: the driver finds them, and says -1 when
    // there is none.
    if (route.transport->reach == skerrick::Reach::named_reader) {
        return true;
    }
    if (route.device.empty()) {
        *error = "port " + std::to_string(port) + ": " + route.variable + " names no serial device";
        return false;
    }
    struct stat st {};
    if (stat(route.device.c_str(), &st) != 0) {
        *error = "no serial device for port " + std::to_string(port) + ": " + route.device + ": " +
                 errno_text();
        return false;
    }
    if (!S_ISCHR(st.st_mode)) {
        *error = "port " + std::to_string(port) + ": " + route.device + " is not a serial device";
        return false;
    }
    return true;
}

bool port_held_elsewhere(int port, std::string* device) {
    const skerrick::PortRoute route = route_of(port);
    if (route.transport->reach != skerrick::Reach::serial_line || route.device.empty()) {
        return false;
    }
    const std::string& path = route.device;
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno == EBUSY) {
            *device = path;
            return true;
        }
        return false;
    }
    const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    if (held) {
        *device = path;
    }
    return held;
}

bool read_regular_file(const std::string& path, std::size_t cap, std::string* content,
                       std::string* error) {
    // Non-blocking, so that a FIFO cannot hold the open up; checked to be a regular file before
    // the first read.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        *error = "cannot open " + path + ": " + errno_text();
        return false;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        *error = path + " is not a regular file";
        return false;
    }
    if (static_cast<std::size_t>(st.st_size) > cap) {
        ::close(fd);
        *error = path + " is too big (" + std::to_string(st.st_size) + " bytes; at most " +
                 std::to_string(cap) + ")";
        return false;
    }
    std::string all;
    char chunk[65536];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            *error = "cannot read " + path + ": " + errno_text();
            ::close(fd);
            return false;
        }
        if (n == 0) {
            break;
        }
        all.append(chunk, static_cast<std::size_t>(n));
        if (all.size() > cap) {
            *error = path + " is too big (more than " + std::to_string(cap) + " bytes)";
            ::close(fd);
            return false;
        }
    }
    ::close(fd);
    *content = std::move(all);
    return true;
}

struct PendingFile::Pending {
    rfposix::FileReplacement file;
};

PendingFile::PendingFile() = default;

PendingFile::~PendingFile() {
    if (pending_) {
        pending_->file.abort();
        unwatch_pending();
    }
}

bool PendingFile::create(const std::string& path, std::string* error) {
    auto pending = std::make_unique<Pending>();
    // The image holds the card's keys: readable by its owner only.
    if (!pending->file.open(path, rfposix::owner_only())) {
        *error = "cannot create a file beside " + path + ": " +
                 std::strerror(pending->file.failure().error);
        return false;
    }
    watch_pending(pending->file.temp_path());
    pending_ = std::move(pending);
    return true;
}

bool PendingFile::commit(const std::string& content, std::string* error) {
    if (!pending_) {
        *error = "no file to write";
        return false;
    }
    rfposix::FileReplacement& file = pending_->file;
    const bool done = file.write(content) && file.commit();
    unwatch_pending();
    if (!done) {
        const std::string why = std::strerror(file.failure().error);
        *error = file.failure().step == rfposix::ReplaceStep::rename
                     ? "cannot rename " + file.temp_path() + " to " + file.target() + ": " + why
                     : "writing " + file.temp_path() + " failed: " + why;
    }
    return done;
}

}  // namespace skerrick_tool
