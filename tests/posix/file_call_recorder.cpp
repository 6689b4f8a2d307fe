/*
 * Puts its own write, fsync and rename in front of the C library's, so a test can log the calls,
 * make one fail or cut writes short. Each wrapper consults one shared recording, then either
 * returns -1 with errno set or passes the call to the real function. Start a recording before
 * arming a fault, because starting clears whatever was armed; stopping hands back the log and
 * disarms everything.
 */
#include "file_call_recorder.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace rftest {
namespace {

// One recording at a time, on the test's own thread. Never destroyed: a write during the
// program's exit still finds it.
struct Recording {
    bool on = false;
    std::vector<std::string> calls;
    std::string fail_name;
    int fail_error = 0;
    int fail_pass = 0;
    std::size_t chop = 0;
    bool interrupt_next = false;
};

Recording& recording() {
    static Recording* const r = new Recording;
    return *r;
}

template <typename F>
F next_definition(const char* name) {
    // RTLD_NEXT looks past this definition to the next one in load order; a plain call by name
    // would re-enter the wrapper.
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

std::string path_of(int fd) {
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char path[4096];
    // readlink adds no terminating zero, so the string is built from the returned length.
    const ssize_t n = ::readlink(link, path, sizeof path - 1);
    return n > 0 ? std::string(path, static_cast<std::size_t>(n)) : "fd " + std::to_string(fd);
}

// True when this call is the one armed to fail; errno is then set.
bool armed_failure(const char* name) {
    Recording& r = recording();
    if (!r.on || r.fail_name != name) {
        return false;
    }
    // Matching calls let through first: with a pass of 1, the first fsync succeeds and the second
    // fails.
    if (r.fail_pass > 0) {
        --r.fail_pass;
        return false;
    }
    // One shot: later calls of the same name go through again.
    r.fail_name.clear();
    errno = r.fail_error;
    return true;
}

}  // namespace

void start_recording() {
    recording() = Recording{};
    recording().on = true;
}

std::vector<std::string> stop_recording() {
    std::vector<std::string> calls = std::move(recording().calls);
    recording() = Recording{};
    return calls;
}

void fail_call(const char* name, int error, int pass) {
    recording().fail_name = name;
    recording().fail_error = error;
    recording().fail_pass = pass;
}

void chop_writes(std::size_t most) {
    recording().chop = most;
    recording().interrupt_next = true;
}

}  // namespace rftest

extern "C" {

ssize_t write(int fd, const void* data, size_t size) {
    static const auto real =
        rftest::next_definition<ssize_t (*)(int, const void*, size_t)>("write");
    rftest::Recording& r = rftest::recording();
    if (rftest::armed_failure("write")) {
        return -1;
    }
    if (r.on && r.chop > 0) {
        // Interruptions and short writes alternate. With a limit of 7, 1000 bytes take 143 short
        // writes, each after one EINTR.
        if (r.interrupt_next) {
            r.interrupt_next = false;
            errno = EINTR;
            return -1;
        }
        r.interrupt_next = true;
        if (size > r.chop) {
            size = r.chop;
        }
    }
    return real(fd, data, size);
}

int fsync(int fd) {
    static const auto real = rftest::next_definition<int (*)(int)>("fsync");
    rftest::Recording& r = rftest::recording();
    if (r.on) {
        // Logged before the failure check, so a call made to fail is listed too.
        r.calls.push_back("fsync " + rftest::path_of(fd));
    }
    if (rftest::armed_failure("fsync")) {
        return -1;
    }
    return real(fd);
}

int rename(const char* from, const char* to) noexcept {
    static const auto real = rftest::next_definition<int (*)(const char*, const char*)>("rename");
    rftest::Recording& r = rftest::recording();
    if (r.on) {
        r.calls.push_back(std::string("rename ") + from + " " + to);
    }
    if (rftest::armed_failure("rename")) {
        return -1;
    }
    return real(from, to);
}

}  // extern "C"
