#include "session.h"

#include <cstring>

#include "entry_point_list.h"

namespace {

// The card methods come first in the table, the settings methods after them.
using pavona::kCardMethodCount;

// Each card method forwards to the driver entry point of its name: the same names, listed in
// the interface's order there and in the order the control binds them here.
constexpr const char* kDriverEntryPoints[] = {
#define RF_BRIDGE_ENTRY_NAME(name, params) #name,
    RF_ENTRY_POINTS(RF_BRIDGE_ENTRY_NAME)
#undef RF_BRIDGE_ENTRY_NAME
};

constexpr bool CardMethodsAreTheDriverEntryPoints() {
    if (sizeof(kDriverEntryPoints) / sizeof(kDriverEntryPoints[0]) != kCardMethodCount) {
        return false;
    }
    for (std::size_t i = 0; i < kCardMethodCount; ++i) {
        if (pavona::kMethods[i].group != pavona::MethodGroup::card) {
            return false;
        }
        bool found = false;
        for (const char* entry : kDriverEntryPoints) {
            found = found || pavona::method_detail::SameName(pavona::kMethods[i].name, entry);
        }
        if (!found) {
            return false;
        }
    }
    return true;
}
static_assert(CardMethodsAreTheDriverEntryPoints(),
              "the card methods are the driver's entry points, one for one");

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
