// The serial line rfsim serves: a new pseudo-terminal or an existing serial device, raw at
// 115200 8N1, and the descriptor wrapper the serving code owns them with.
#pragma once

#include <string>

namespace rfsim {

class UniqueFd {
  public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& o) noexcept : fd_(o.release()) {}
    UniqueFd& operator=(UniqueFd&& o) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }
    int get() const { return fd_; }
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset(int fd = -1);
    explicit operator bool() const { return fd_ >= 0; }

  private:
    int fd_ = -1;
};

struct Pty {
    UniqueFd master;
    UniqueFd slave;  // kept open for the simulator's life, so host reconnects never hang it up
    std::string slave_path;
};

// "what: " and the text of errno.
std::string errno_text(const std::string& what);

// A pseudo-terminal that is raw at 115200 8N1 from its creation.
bool open_raw_pty(Pty& pty, std::string& error);
// Makes the slave the controlling terminal of a new session of this process (setsid then
// TIOCSCTTY), so no other program can take it over.
bool take_controlling_terminal(const Pty& pty, std::string& error);
// An existing serial device, raw at 115200 8N1.
UniqueFd open_serial_device(const std::string& path, std::string& error);

}  // namespace rfsim
