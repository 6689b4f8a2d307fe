/*
 * Serves the control's event connection point, keeping sinks without calling them. Advise stores a
 * reference to the sink's event interface in the SinkArray, Unadvise takes it out by cookie and
 * releases it, and EnumConnections passes the current sinks to an enumerator. The point has no
 * reference count of its own, so InitEventsPoint must set its function table and controlling
 * unknown before any call arrives.
 */
#include "connection_point.h"

namespace {

// The connection point is an object of its own for QueryInterface.
HRESULT STDMETHODCALLTYPE PointQueryInterface(IConnectionPoint* This, REFIID riid, void** ppv) {
    if (ppv == nullptr) {
        return E_POINTER;
    }
    *ppv = nullptr;
    if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IConnectionPoint)) {
        return E_NOINTERFACE;
    }
    This->lpVtbl->AddRef(This);
    *ppv = This;
    return S_OK;
}

ULONG STDMETHODCALLTYPE PointAddRef(IConnectionPoint* This) {
    IUnknown* c = ObjectOf<EventsPoint>(This)->controlling;
    return c->lpVtbl->AddRef(c);
}

ULONG STDMETHODCALLTYPE PointRelease(IConnectionPoint* This) {
    IUnknown* c = ObjectOf<EventsPoint>(This)->controlling;
    return c->lpVtbl->Release(c);
}

HRESULT STDMETHODCALLTYPE GetConnectionInterface(IConnectionPoint*, IID* iid) {
    if (iid == nullptr) {
        return E_POINTER;
    }
    *iid = DIID__IRfCardEvents;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE GetConnectionPointContainer(IConnectionPoint* This,
                                                      IConnectionPointContainer** out) {
    if (out == nullptr) {
        return E_POINTER;
    }
    IUnknown* c = ObjectOf<EventsPoint>(This)->controlling;
    // The reference gained by this query passes to the caller.
    return c->lpVtbl->QueryInterface(c, IID_IConnectionPointContainer,
                                     reinterpret_cast<void**>(out));
}

HRESULT STDMETHODCALLTYPE Advise(IConnectionPoint* This, IUnknown* sink, DWORD* cookie) {
    // Cleared before any test, so a failed call leaves 0, which is never a valid cookie because
    // cookies start at 1.
    if (cookie != nullptr) {
        *cookie = 0;
    }
    if (sink == nullptr || cookie == nullptr) {
        return E_POINTER;
    }
    IUnknown* events = nullptr;
    // The reference from this query is the one the array keeps; the sink pointer passed in is not
    // stored.
    HRESULT hr =
        sink->lpVtbl->QueryInterface(sink, DIID__IRfCardEvents, reinterpret_cast<void**>(&events));
    if (hr == E_NOINTERFACE) {
        return CONNECT_E_CANNOTCONNECT;
    }
    if (FAILED(hr)) {
        return hr;
    }
    const DWORD placed = ObjectOf<EventsPoint>(This)->sinks.Add(events);
    if (placed == 0) {
        // The array did not take the sink, so its reference has to be given back here.
        events->lpVtbl->Release(events);
        return CONNECT_E_ADVISELIMIT;
    }
    *cookie = placed;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE Unadvise(IConnectionPoint* This, DWORD cookie) {
    // Take empties the place before the release, so a repeated call with the same cookie gets
    // CONNECT_E_NOCONNECTION unless a later Advise has reused the place.
    IUnknown* sink = ObjectOf<EventsPoint>(This)->sinks.Take(cookie);
    if (sink == nullptr) {
        return CONNECT_E_NOCONNECTION;
    }
    sink->lpVtbl->Release(sink);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE EnumConnections(IConnectionPoint* This, IEnumConnections** out) {
    if (out == nullptr) {
        return E_POINTER;
    }
    *out = nullptr;
    const SinkArray& sinks = ObjectOf<EventsPoint>(This)->sinks;
    // The capacity bounds the number of sinks, and the extra element keeps the size above zero
    // before the first Advise.
    std::unique_ptr<CONNECTDATA[]> items(new (std::nothrow) CONNECTDATA[sinks.capacity + 1]);
    if (!items) {
        return E_OUTOFMEMORY;
    }
    ULONG n = 0;
    for (DWORD i = 0; i < sinks.capacity; ++i) {
        if (sinks.items[i] != nullptr) {
            items[n].pUnk = sinks.items[i];
            // Must match the numbering in SinkArray::Add: sinks at indexes 0 and 2 are listed with
            // cookies 1 and 3.
            items[n].dwCookie = i + 1;
            ++n;
        }
    }
    // The enumerator copies the items and takes its own references, so this temporary array needs
    // none and may go on return.
    return CreateConnectionsEnumerator(items.get(), n, out);
}

// The order is that of IConnectionPoint's declaration, the three IUnknown methods first.
const IConnectionPointVtbl kPointVtbl = {
    PointQueryInterface,         PointAddRef, PointRelease, GetConnectionInterface,
    GetConnectionPointContainer, Advise,      Unadvise,     EnumConnections,
};

}  // namespace

void InitEventsPoint(EventsPoint* point, IUnknown* controlling) {
    point->slot.iface.lpVtbl = const_cast<IConnectionPointVtbl*>(&kPointVtbl);
    point->slot.self = point;
    point->controlling = controlling;
}

void ReleaseEventSinks(EventsPoint* point) {
    point->sinks.ReleaseAll();
}
