// The control's methods (control/rfcard_methods.h) as the bridge offers them: each name with its
// parameters and whether it writes, and a call into CRfCard that takes the arguments from a
// checked list.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "com_types.h"
#include "rfcard.h"
#include "rfcard_methods.h"

// Frees a BSTR it owns.
struct BstrFree {
    void operator()(OLECHAR* s) const { SysFreeString(s); }
};
using BstrPtr = std::unique_ptr<OLECHAR, BstrFree>;

// One argument: `number` for an integer parameter, `text` for a string parameter.
struct CallArg {
    LONG number = 0;
    BstrPtr text;
};
using CallArgs = std::vector<CallArg>;

struct BridgeMethod {
    const char* name;
    // One letter per parameter before `retstr`: 'i' a 32-bit integer, 's' a string.
    const char* kinds;
    // Refused to read-only origins.
    bool writes;
    // Calls the method; `args` match `kinds`.
    HRESULT (*invoke)(CRfCard& card, const CallArgs& args, BSTR* retstr);
};

constexpr std::size_t kBridgeMethodCount = pavona::kMethodCount;
// In the order of pavona::kMethods.
extern const BridgeMethod kBridgeMethods[kBridgeMethodCount];

// The method of that exact name, or null.
const BridgeMethod* FindMethod(const std::string& name);
