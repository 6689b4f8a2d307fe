// The serial line rfsim serves: a new pseudo-terminal or an existing serial device, raw at
// 115200 8N1, and the descriptor wrapper the serving code owns them with.
#pragma once

#include <string>

#include "control_client.h"
#include "unique_fd.h"

namespace rfsim {

using UniqueFd = rfposix::UniqueFd;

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

}  // namespace rfsim
