// Serving a Session on a serial line (a pseudo-terminal or a serial device), with the control
// channels polled beside it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "control_server.h"
#include "serve_device.h"
#include "session.h"

namespace rfsim {

struct ServeIo {
    int line_fd = -1;                       // pty master or serial device
    std::function<UniqueFd()> reopen_line;  // device mode: reopen after the device went away
    int control_fd = -1;                    // listening control socket, or -1
    int stdin_fd = -1;                      // control commands on this fd, or -1
    int stop_fd = -1;                       // readable: stop serving
    std::function<void(const std::string&)> trace;  // trace lines; may be empty
    std::function<void(const std::string&)> reply;  // replies to stdin commands
    std::function<std::uint64_t()> now_us;          // a monotonic clock in microseconds
};

// Serves until stop_fd becomes readable or a "quit" command arrives. Returns 0, or 1 when the
// line failed for good.
int serve(Session& session, ServeIo& io);

}  // namespace rfsim
