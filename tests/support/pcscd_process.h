// pcscd for the PC/SC tests and benchmarks: one per machine, so a run first takes the machine's
// pcscd lock (a chroot or another tree on this machine shares the vpcd port but not /run/pcscd),
// waits for a pcscd left by another test to end, then starts its own in the foreground
// (`pcscd -f`) as a child, knows it by its process id, and stops only that one.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <dirent.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

extern char** environ;

namespace rftest {

constexpr const char* kPcscdPidFile = "/run/pcscd/pcscd.pid";
constexpr const char* kPcscdSocket = "/run/pcscd/pcscd.comm";
// The first vpcd reader ("Virtual PCD 00 00") waits for its virtual card on this port.
constexpr unsigned kVpcdPort = 35963;
constexpr const char* kVpcdReader = "Virtual PCD 00 00";

// Held by whoever runs a pcscd with vpcd on this machine. /dev/shm is the one folder every tree
// and the fresh-machine chroot (which binds /dev) see alike. `flock` on the same file around a
// whole ctest run holds it as well.
constexpr const char* kPcscdLockFile = "/dev/shm/rfstack-pcscd.lock";

// The machine's pcscd lock, exclusive, for as long as this object lives.
class MachinePcscdLock {
  public:
    MachinePcscdLock() = default;
    MachinePcscdLock(const MachinePcscdLock&) = delete;
    MachinePcscdLock& operator=(const MachinePcscdLock&) = delete;
    ~MachinePcscdLock() { release(); }

    bool held() const { return held_; }

    // Waits up to wait_s for another holder. A descriptor of the lock file inherited from a
    // `flock FILE command` that runs us is the same open file, so locking it succeeds at once
    // and it stays the ancestor's to release.
    bool acquire(std::string& error, int wait_s) {
        if (held_) {
            return true;
        }
        struct stat lock_st {};
        if (::stat(kPcscdLockFile, &lock_st) == 0) {
            const int inherited = inherited_descriptor(lock_st);
            if (inherited >= 0 && ::flock(inherited, LOCK_EX | LOCK_NB) == 0) {
                held_ = true;
                return true;
            }
        }
        fd_ = ::open(kPcscdLockFile, O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (fd_ < 0) {
            fd_ = ::open(kPcscdLockFile, O_RDONLY | O_CLOEXEC);
        }
        if (fd_ < 0) {
            error = std::string("pcscd: cannot open the machine's lock ") + kPcscdLockFile;
            return false;
        }
        (void)::fchmod(fd_, 0666);  // for runs as other users; fails harmlessly if not ours
        const auto start = std::chrono::steady_clock::now();
        const auto deadline = start + std::chrono::seconds(wait_s);
        bool told = false;
        while (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
            if (errno != EWOULDBLOCK && errno != EINTR) {
                error = std::string("pcscd: cannot lock ") + kPcscdLockFile;
                close_fd();
                return false;
            }
            if (std::chrono::steady_clock::now() >= deadline) {
                error = std::string("pcscd: another run on this machine held ") + kPcscdLockFile +
                        " for " + std::to_string(wait_s) + " s";
                close_fd();
                return false;
            }
            if (!told) {
                std::fprintf(stderr, "pcscd: waiting for %s (another run's pcscd)\n",
                             kPcscdLockFile);
                told = true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
        }
        if (told) {
            std::fprintf(stderr, "pcscd: got %s after %lld s\n", kPcscdLockFile,
                         static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(
                                                    std::chrono::steady_clock::now() - start)
                                                    .count()));
        }
        held_ = true;
        return true;
    }

    void release() {
        close_fd();  // closing our own descriptor drops its lock; an inherited one stays locked
        held_ = false;
    }

  private:
    static int inherited_descriptor(const struct stat& lock_st) {
        DIR* dir = ::opendir("/proc/self/fd");
        if (dir == nullptr) {
            return -1;
        }
        const int own = ::dirfd(dir);
        int found = -1;
        while (const dirent* entry = ::readdir(dir)) {
            char* end = nullptr;
            const long fd = std::strtol(entry->d_name, &end, 10);
            struct stat st {};
            if (end != entry->d_name && *end == '\0' && fd != own &&
                ::fstat(static_cast<int>(fd), &st) == 0 && st.st_dev == lock_st.st_dev &&
                st.st_ino == lock_st.st_ino) {
                found = static_cast<int>(fd);
                break;
            }
        }
        ::closedir(dir);
        return found;
    }

    void close_fd() {
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }

    int fd_ = -1;
    bool held_ = false;
};

inline bool process_alive(pid_t pid) {
    return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM);
}

// The pcscd that holds the machine's pid file, or 0.
inline pid_t running_pcscd() {
    std::ifstream in(kPcscdPidFile);
    long pid = 0;
    return (in >> pid) && process_alive(static_cast<pid_t>(pid)) ? static_cast<pid_t>(pid) : 0;
}

// A TCP port in the listening state on any local address.
inline bool tcp_listening(unsigned port) {
    char wanted[8];
    std::snprintf(wanted, sizeof wanted, ":%04X", port);
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line);  // header
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state;
            fields >> slot >> local >> remote >> state;
            if (state == "0A" && local.size() > 5 &&
                local.compare(local.size() - 5, 5, wanted) == 0) {
                return true;
            }
        }
    }
    return false;
}

class PcscdProcess {
  public:
    PcscdProcess() = default;
    PcscdProcess(const PcscdProcess&) = delete;
    PcscdProcess& operator=(const PcscdProcess&) = delete;
    ~PcscdProcess() { stop(); }

    // Takes the machine's pcscd lock (waiting up to lock_wait_s for another run), waits up to
    // wait_s for another pcscd to end, then starts ours and waits until its socket is there and
    // the vpcd reader listens. False with a message otherwise. The lock stays held across stop()
    // and a later start(), until this object goes, so no other run's pcscd takes the vpcd port
    // while ours restarts.
    bool start(std::string& error, int wait_s = 120, int lock_wait_s = kLockWaitSeconds) {
        if (!lock_.acquire(error, lock_wait_s)) {
            return false;
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(wait_s);
        while (std::chrono::steady_clock::now() < deadline) {
            if (const pid_t other = running_pcscd(); other != 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
                continue;
            }
            if (!spawn(error)) {
                return false;
            }
            if (wait_until_ready()) {
                return true;
            }
            stop();  // lost a race with another starter, or it failed: try again
        }
        error = "pcscd: another pcscd (pid " + std::to_string(running_pcscd()) +
                ") still runs, or ours never came up (log: " + log_ + ")";
        return false;
    }

    // SIGTERM to our pcscd only, then wait for it (SIGKILL after 5 s).
    void stop() {
        if (pid_ <= 0) {
            return;
        }
        ::kill(pid_, SIGTERM);
        for (int i = 0; i < 100; ++i) {
            if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
                pid_ = -1;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

    pid_t pid() const { return pid_; }

    // Another run may hold the lock for a whole integration tier on a slow machine.
    static constexpr int kLockWaitSeconds = 1800;

  private:
    bool spawn(std::string& error) {
        log_ = "/tmp/rf_pcscd_" + std::to_string(::getpid()) + ".log";
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 1, log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&fa, 1, 2);
        char program[] = "pcscd";
        char foreground[] = "-f";
        char* argv[] = {program, foreground, nullptr};
        // pcscd lives in sbin, which an unprivileged PATH may lack.
        int rc = posix_spawnp(&pid_, "pcscd", &fa, nullptr, argv, environ);
        if (rc != 0) {
            rc = posix_spawn(&pid_, "/usr/sbin/pcscd", &fa, nullptr, argv, environ);
        }
        posix_spawn_file_actions_destroy(&fa);
        if (rc != 0) {
            pid_ = -1;
            error = "pcscd cannot be started (install it with scripts/setup.sh)";
            return false;
        }
        return true;
    }

    bool wait_until_ready() {
        for (int i = 0; i < 200; ++i) {
            if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
                pid_ = -1;
                return false;  // ended at once: another one runs
            }
            struct stat st {};
            if (::stat(kPcscdSocket, &st) == 0 && running_pcscd() == pid_ &&
                tcp_listening(kVpcdPort)) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    MachinePcscdLock lock_;
    pid_t pid_ = -1;
    std::string log_;
};

}  // namespace rftest
