// The one control object of the bridge, living on its call queue's thread: created there,
// called there in arrival order, released there. It also keeps the driver to one origin at a
// time (session.h).
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "call_queue.h"
#include "com_types.h"
#include "methods.h"
#include "rfcard.h"
#include "session.h"

class CardService {
  public:
    using Clock = std::function<DriverSession::TimePoint()>;

    // Binds the driver from `driverFolder`, or from the program's own folder as the control does.
    // `clock` gives the time for the session's idle rule (the steady clock unless a test sets it).
    explicit CardService(const std::optional<PathString>& driverFolder, Clock clock = nullptr);
    // Releases the control object (frees the driver) on its thread.
    ~CardService();
    CardService(const CardService&) = delete;
    CardService& operator=(const CardService&) = delete;

    // Calls `method` from `origin` after every call that arrived before it; the result string as
    // UTF-8, "" for a null string. Nullopt, with nothing called, while another origin holds the
    // driver.
    std::optional<std::string> Call(const BridgeMethod& method, CallArgs args,
                                    const std::string& origin);

  private:
    void Bind();
    // Ends the link (the port closes) and loads the driver afresh, so no port, key, login or
    // card number one origin left can serve the next.
    void Reset();

    std::optional<PathString> driverFolder_;
    Clock clock_;
    DriverSession session_;
    std::unique_ptr<CRfCard> card_;
    CallQueue queue_;  // last, so its thread stops before `card_` goes
};

// A folder named in the settings (UTF-8) as the platform's path.
PathString PathFromUtf8(const std::string& utf8);
