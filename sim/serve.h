// Serving a Session on a serial line: a new pseudo-terminal or an existing serial device, plus
// the control channel on a Unix socket or stdin.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <poll.h>
#include <sys/types.h>

#include "session.h"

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

// A pseudo-terminal that is raw at 115200 8N1 from its creation.
bool open_raw_pty(Pty& pty, std::string& error);
// Makes the slave the controlling terminal of a new session of this process (setsid then
// TIOCSCTTY), so no other program can take it over.
bool take_controlling_terminal(const Pty& pty, std::string& error);
// An existing serial device, raw at 115200 8N1.
UniqueFd open_serial_device(const std::string& path, std::string& error);
// Where the control socket was made, so that only that socket is removed at the end.
struct ControlPath {
    dev_t device = 0;
    ino_t inode = 0;
};
// A listening Unix stream socket at path. A stale socket there (nobody listening) is replaced;
// anything else is refused with a message and left as it is.
UniqueFd listen_control(const std::string& path, std::string& error, ControlPath* made = nullptr);
// Removes the socket at path if it is still the one listen_control made.
void remove_control(const std::string& path, const ControlPath& made);
// Sends one control command to a running simulator and waits for its reply line.
bool send_control(const std::string& path, const std::string& command, std::string& reply,
                  std::string& error);

// The control channels polled beside the line: clients of the listening socket and stdin. Each
// command line goes to `run`; its reply goes back to the client, or to `reply` for stdin.
class ControlChannels {
  public:
    ControlChannels(int listen_fd, int stdin_fd, std::function<void(const std::string&)> reply)
        : listen_fd_(listen_fd), stdin_fd_(stdin_fd), reply_(std::move(reply)) {}
    // Appends the descriptors to poll and remembers where they are.
    void watch(std::vector<pollfd>& fds);
    // Handles what poll reported for them.
    void handle(const std::vector<pollfd>& fds,
                const std::function<std::string(const std::string&)>& run);

  private:
    // A control client: its socket is non-blocking, and the replies it has not read yet wait
    // in `unsent`. One that lets them pile up beyond 256 KiB, or sends more than 64 KiB without
    // a line end, is dropped, so no client can stop the line.
    struct Client {
        UniqueFd fd;
        std::string buffer;
        std::string unsent;
    };
    static bool flush(Client& c);
    int listen_fd_;
    int stdin_fd_;
    std::function<void(const std::string&)> reply_;
    std::vector<Client> clients_;
    std::string stdin_buffer_;
    std::size_t first_ = 0;  // index of our first descriptor in the poll set
};

// Complete lines split off `buffer` (a trailing CR dropped).
std::vector<std::string> take_lines(std::string& buffer);
bool send_all(int fd, const std::string& text);

struct ServeIo {
    int line_fd = -1;                       // pty master or serial device
    std::function<UniqueFd()> reopen_line;  // device mode: reopen after the device went away
    int control_fd = -1;                    // listening control socket, or -1
    int stdin_fd = -1;                      // control commands on this fd, or -1
    int stop_fd = -1;                       // readable: stop serving
    std::function<void(const std::string&)> trace;  // trace lines; may be empty
    std::function<void(const std::string&)> reply;  // replies to stdin commands
    std::function<std::uint64_t()> now_ms;
};

// Serves until stop_fd becomes readable or a "quit" command arrives. Returns 0, or 1 when the
// line failed for good.
int serve(Session& session, ServeIo& io);

}  // namespace rfsim
