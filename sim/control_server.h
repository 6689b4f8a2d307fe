// The control channel beside the line: a Unix socket that takes command lines from any number
// of clients, stdin, and the client side that sends one command to a running simulator.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <poll.h>
#include <sys/types.h>

#include "control_client.h"
#include "serve_device.h"

namespace rfsim {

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

}  // namespace rfsim
