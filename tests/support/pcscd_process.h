// pcscd for the PC/SC tests and benchmarks: one per machine, so a run waits for one left by
// another test to end, then starts its own in the foreground (`pcscd -f`) as a child, knows it
// by its process id, and stops only that one.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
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

    // Waits up to wait_s for another pcscd to end, then starts ours and waits until its socket
    // is there and the vpcd reader listens. False with a message otherwise.
    bool start(std::string& error, int wait_s = 120) {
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

    pid_t pid_ = -1;
    std::string log_;
};

}  // namespace rftest
