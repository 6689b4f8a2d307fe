/*
 * Fills a DriverSlots by expanding the entry point list into one resolver call and cast per name.
 */
#include "entry_points.h"

namespace rfdriver {

DriverSlots BindEntryPoints(EntryPointResolver resolve, void* context) {
    DriverSlots slots;
#define RF_BIND_SLOT(name, params) \
    slots.name = reinterpret_cast<name##_fn>(resolve(context, #name));
    RF_ENTRY_POINTS(RF_BIND_SLOT)
#undef RF_BIND_SLOT
    return slots;
}

}  // namespace rfdriver
