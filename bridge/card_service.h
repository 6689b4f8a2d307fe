// The one control object of the bridge, living on its call queue's thread: created there,
// called there in arrival order, released there.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "call_queue.h"
#include "com_types.h"
#include "methods.h"
#include "rfcard.h"

class CardService {
  public:
    // Binds the driver from `driverFolder`, or from the program's own folder as the control does.
    explicit CardService(const std::optional<PathString>& driverFolder);
    // Releases the control object (frees the driver) on its thread.
    ~CardService();
    CardService(const CardService&) = delete;
    CardService& operator=(const CardService&) = delete;

    // Calls `method` with `args` after every call that arrived before it; the result string as
    // UTF-8, "" for a null string.
    std::string Call(const BridgeMethod& method, CallArgs args);

  private:
    std::unique_ptr<CRfCard> card_;
    CallQueue queue_;  // last, so its thread stops before `card_` goes
};

// A folder named in the settings (UTF-8) as the platform's path.
PathString PathFromUtf8(const std::string& utf8);
