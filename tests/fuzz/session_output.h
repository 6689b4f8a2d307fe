// The simulator's session as the frame targets drive it: its timers run to a time, and what it
// sent by then is gathered in one byte string, as a host reading the line would see it.
#pragma once

#include <cstdint>
#include <vector>

#include "session.h"

namespace rf_fuzz {

inline void take_output(rfsim::Session& session, std::uint64_t now,
                        std::vector<std::uint8_t>* out) {
    session.tick(now);
    for (const std::vector<std::uint8_t>& piece : session.due_output(now)) {
        out->insert(out->end(), piece.begin(), piece.end());
    }
}

}  // namespace rf_fuzz
