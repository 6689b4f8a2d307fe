// A real rfsim process for tests: started with arguments, its pty path read from its first
// stdout line, stopped by a signal. And a host end of its serial line.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "sim_test_util.h"

#include "file_text.h"

#ifndef RFSIM_PROGRAM
#error "RFSIM_PROGRAM must name the rfsim program"
#endif

extern char** environ;

namespace rfsim_test {

inline std::string temp_path(const std::string& name) {
    return ::testing::TempDir() + "/h3_" + std::to_string(getpid()) + "_" + name;
}

using rftest::read_file;

// Reads one line from fd within timeout_ms; empty on time-out or end of file.
inline std::string read_line(int fd, int timeout_ms) {
    std::string line;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    char c;
    while (std::chrono::steady_clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) {
            continue;
        }
        if (read(fd, &c, 1) != 1) {
            break;
        }
        if (c == '\n') {
            return line;
        }
        line += c;
    }
    return line;
}

class RfsimProcess {
  public:
    // Starts rfsim; new_group makes it a process-group leader as an interactive shell would.
    bool start(std::vector<std::string> args, bool new_group = false, bool pipe_stdin = false) {
        int out[2], in[2] = {-1, -1};
        if (pipe(out) != 0 || (pipe_stdin && pipe(in) != 0)) {
            return false;
        }
        static int started = 0;
        stderr_path_ = temp_path("stderr_" + std::to_string(++started));
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        posix_spawn_file_actions_addopen(&fa, 2, stderr_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        if (pipe_stdin) {
            posix_spawn_file_actions_adddup2(&fa, in[0], 0);
        } else {
            posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
        }
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        if (new_group) {
            posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
            posix_spawnattr_setpgroup(&attr, 0);
        }
        args.insert(args.begin(), RFSIM_PROGRAM);
        std::vector<char*> argv;
        for (auto& a : args) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        const int rc = posix_spawn(&pid_, RFSIM_PROGRAM, &fa, &attr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&fa);
        posix_spawnattr_destroy(&attr);
        close(out[1]);
        out_ = out[0];
        if (pipe_stdin) {
            close(in[0]);
            in_ = in[1];
        }
        if (rc != 0) {
            pid_ = -1;
            return false;
        }
        path_ = read_line(out_, 5000);
        return true;
    }

    // Sends a signal and waits; returns the exit status (128 + signal when killed).
    int stop(int sig = SIGTERM) {
        if (pid_ <= 0) {
            return -1;
        }
        kill(pid_, sig);
        return wait();
    }
    int wait() {
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    ~RfsimProcess() {
        if (pid_ > 0) {
            stop(SIGKILL);
        }
        if (out_ >= 0)
            close(out_);
        if (in_ >= 0)
            close(in_);
        unlink(stderr_path_.c_str());
    }

    const std::string& path() const { return path_; }
    pid_t pid() const { return pid_; }
    std::string errors() const { return read_file(stderr_path_); }
    // A stdin control command and its reply line.
    std::string command(const std::string& line) {
        const std::string l = line + "\n";
        if (write(in_, l.data(), l.size()) != static_cast<ssize_t>(l.size())) {
            return "";
        }
        return read_line(out_, 5000);
    }

  private:
    pid_t pid_ = -1;
    int out_ = -1, in_ = -1;
    std::string path_, stderr_path_;
};

// One control command to a running rfsim through its --ctl client mode; the reply line, or the
// empty text when the client did not start.
inline std::string ctl(const std::string& socket, const std::string& command,
                       int* status = nullptr) {
    RfsimProcess client;
    std::vector<std::string> args{"--ctl", socket};
    std::istringstream words(command);
    for (std::string w; words >> w;) {
        args.push_back(w);
    }
    if (!client.start(args)) {
        return "";
    }
    const std::string reply = client.path();  // the reply is its first line
    const int rc = client.wait();
    if (status) {
        *status = rc;
    }
    return reply;
}

// The host end of a line: raw bytes in, one answer frame out.
class Host {
  public:
    explicit Host(const std::string& path) : fd_(open(path.c_str(), O_RDWR | O_NOCTTY)) {}
    explicit Host(int fd) : fd_(fd) {}
    ~Host() {
        if (fd_ >= 0)
            close(fd_);
    }
    bool ok() const { return fd_ >= 0; }
    int fd() const { return fd_; }

    void send(const std::vector<std::uint8_t>& frame) {
        ASSERT_EQ(write(fd_, frame.data(), frame.size()), static_cast<ssize_t>(frame.size()));
    }
    // One answer frame as hex (start byte, length byte and as many bytes as it announces), or
    // what came before timeout_ms passed.
    std::string answer(int timeout_ms = 3000) {
        std::vector<std::uint8_t> got;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        while (std::chrono::steady_clock::now() < end) {
            if (got.size() >= 2 && got.size() >= std::size_t{got[1]} + 2) {
                break;
            }
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 20) <= 0) {
                continue;
            }
            std::uint8_t b;
            if (read(fd_, &b, 1) == 1) {
                got.push_back(b);
            }
        }
        return hex(got);
    }
    std::string exchange(const std::string& frame_hex) {
        send(bytes(frame_hex));
        return answer();
    }

  private:
    int fd_;
};

}  // namespace rfsim_test
