// The outside driver library "RFDLL32.dll" as the control binds it: a pointer type and a slot
// for each of the 35 entry points of entry_point_list.h.
#pragma once

#include <cstddef>

#include "com_types.h"
#include "entry_point_list.h"

namespace rfdriver {

#define RF_DECLARE_ENTRY_TYPE(name, params) typedef int(RF_API * name##_fn) params;
RF_ENTRY_POINTS(RF_DECLARE_ENTRY_TYPE)
#undef RF_DECLARE_ENTRY_TYPE

// One slot per entry point, named after it; null when the library lacks the name.
struct DriverSlots {
#define RF_DECLARE_SLOT(name, params) name##_fn name = nullptr;
    RF_ENTRY_POINTS(RF_DECLARE_SLOT)
#undef RF_DECLARE_SLOT
};

#define RF_ENTRY_NAME(name, params) #name,
constexpr const char* kEntryPointNames[] = {RF_ENTRY_POINTS(RF_ENTRY_NAME)};
#undef RF_ENTRY_NAME
constexpr std::size_t kEntryPointCount = sizeof(kEntryPointNames) / sizeof(kEntryPointNames[0]);
static_assert(kEntryPointCount == RF_ENTRY_POINT_COUNT, "the driver contract has 35 entry points");

// Looks one name up; null when absent.
using EntryPointResolver = void* (*)(void* context, const char* name);

// Resolves every slot, in binding order, each name once; an absent name leaves its slot null.
DriverSlots BindEntryPoints(EntryPointResolver resolve, void* context);

}  // namespace rfdriver
