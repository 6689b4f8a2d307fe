// Who holds the driver. The driver keeps one state for the whole process (open port, loaded key,
// login, card number), so it serves one origin at a time: the origin that links holds it from
// rf_link_com to rf_unlink_com, or until it has made no call for kSessionIdle; meanwhile other
// origins are answered "busy" and nothing is called for them. When the driver passes to another
// origin, whatever the previous one left is reset first. The settings methods use no driver
// state and are not held.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "methods.h"

// How long a linked origin keeps the driver without calling.
constexpr std::chrono::seconds kSessionIdle{30};

class DriverSession {
  public:
    using TimePoint = std::chrono::steady_clock::time_point;

    enum class Verdict {
        run,            // call it
        runAfterReset,  // reset the driver's state, then call it
        busy,           // another origin holds the driver: call nothing
    };

    // Decides about a call of `method` from `origin` at `now`, and records it when it may run.
    Verdict Admit(const std::string& origin, const BridgeMethod& method, TimePoint now);

    // The origin that holds or last used the driver, if any.
    const std::optional<std::string>& owner() const { return owner_; }
    bool linked() const { return linked_; }

  private:
    std::optional<std::string> owner_;
    bool linked_ = false;
    TimePoint last_{};
};

// Whether `method` reaches the driver (a card method) rather than the settings store.
bool ReachesDriver(const BridgeMethod& method);
