// The driver's entry points, looked up by name in the loaded library: one slot for each acting
// entry point of skerrick.h's list, with its pointer type (stdcall on 32-bit Windows).
#pragma once

#include "host_platform.h"
#include "skerrick.h"

namespace skerrick_tool {

struct DriverApi {
#define SKERRICK_TOOL_SLOT(ordinal, result, name, params) skerrick_##name##_fn name = nullptr;
#define SKERRICK_TOOL_NO_SLOT(ordinal, result, name, params)
    SKERRICK_ENTRY_POINTS(SKERRICK_TOOL_SLOT, SKERRICK_TOOL_NO_SLOT)
#undef SKERRICK_TOOL_NO_SLOT
#undef SKERRICK_TOOL_SLOT
};

// Fills every slot the library has a name for; the others stay null.
inline void bind(const DriverLibrary& library, DriverApi* api) {
#define SKERRICK_TOOL_BIND(ordinal, result, name, params) \
    api->name = reinterpret_cast<skerrick_##name##_fn>(library.symbol(#name));
#define SKERRICK_TOOL_NO_BIND(ordinal, result, name, params)
    SKERRICK_ENTRY_POINTS(SKERRICK_TOOL_BIND, SKERRICK_TOOL_NO_BIND)
#undef SKERRICK_TOOL_NO_BIND
#undef SKERRICK_TOOL_BIND
}

}  // namespace skerrick_tool
