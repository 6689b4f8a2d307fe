// The control's one connection point, for _IRfCardEvents: sinks connect and are kept, none is
// ever called. It is a member of the control object; its references go to the object's
// controlling unknown, so they keep the control alive.
#pragma once

#include <memory>
#include <new>

#include "pavona_module.h"

// Places for sinks: room for 4 on first use, doubled when full; a freed place is reused first.
// A sink's cookie is its index plus one.
struct SinkArray {
    std::unique_ptr<IUnknown*[]> items;
    DWORD capacity = 0;

    // The cookie of the place taken, or 0 when the array cannot grow.
    DWORD Add(IUnknown* sink) {
        for (DWORD i = 0; i < capacity; ++i) {
            if (items[i] == nullptr) {
                items[i] = sink;
                return i + 1;
            }
        }
        const DWORD grown = capacity == 0 ? 4 : capacity * 2;
        if (grown < capacity) {
            return 0;
        }
        std::unique_ptr<IUnknown*[]> bigger(new (std::nothrow) IUnknown*[grown]());
        if (!bigger) {
            return 0;
        }
        for (DWORD i = 0; i < capacity; ++i) {
            bigger[i] = items[i];
        }
        const DWORD cookie = capacity + 1;
        bigger[capacity] = sink;
        items = std::move(bigger);
        capacity = grown;
        return cookie;
    }

    IUnknown* Take(DWORD cookie) {
        if (cookie == 0 || cookie > capacity) {
            return nullptr;
        }
        IUnknown* sink = items[cookie - 1];
        items[cookie - 1] = nullptr;
        return sink;
    }

    void ReleaseAll() {
        for (DWORD i = 0; i < capacity; ++i) {
            if (items[i] != nullptr) {
                items[i]->lpVtbl->Release(items[i]);
                items[i] = nullptr;
            }
        }
    }
};

struct EventsPoint {
    InterfaceSlot<IConnectionPoint, EventsPoint> slot;
    IUnknown* controlling = nullptr;
    SinkArray sinks;
};

// Sets up the point of a new control object whose controlling unknown is `controlling`.
void InitEventsPoint(EventsPoint* point, IUnknown* controlling);
// Releases every sink still connected (the object's destruction).
void ReleaseEventSinks(EventsPoint* point);
