// Control commands for tests and demos, one line each; every command answers one line that
// starts with "ok" or "error". Card numbers count from 1.
#pragma once

#include <string>

#include "session.h"

namespace rfsim {

struct ControlReply {
    std::string line;
    bool quit = false;  // the command asked the simulator to stop
};

ControlReply run_control(Session& session, const std::string& command);

// The text of the "help" command.
extern const char* const kControlHelp;

}  // namespace rfsim
