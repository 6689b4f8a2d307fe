#include "session.h"

#include <cstring>

namespace {

// The card methods come first in the table, the settings methods after them.
constexpr std::size_t kCardMethodCount = 35;

// Origins differ only in case where the settings list them (they are kept in lower case).
std::string Lower(std::string s) {
    for (char& c : s) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return s;
}

bool Named(const BridgeMethod& m, const char* name) {
    return std::strcmp(m.name, name) == 0;
}

}  // namespace

bool ReachesDriver(const BridgeMethod& method) {
    return &method >= kBridgeMethods && &method < kBridgeMethods + kCardMethodCount;
}

DriverSession::Verdict DriverSession::Admit(const std::string& caller, const BridgeMethod& method,
                                            TimePoint now) {
    if (!ReachesDriver(method)) {
        return Verdict::run;
    }
    const std::string origin = Lower(caller);
    Verdict verdict = Verdict::run;
    if (owner_ && *owner_ != origin) {
        if (linked_ && now - last_ < kSessionIdle) {
            return Verdict::busy;
        }
        verdict = Verdict::runAfterReset;
        linked_ = false;
    }
    owner_ = origin;
    last_ = now;
    // A link that failed may still have opened the port, so any attempt counts as a link.
    if (Named(method, "rf_link_com") || Named(method, "rf_link_com1")) {
        linked_ = true;
    } else if (Named(method, "rf_unlink_com")) {
        linked_ = false;
    }
    return verdict;
}
