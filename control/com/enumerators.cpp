// The two enumerators of the connection-point interfaces: over the control's one connection
// point, and over a copy of the connected sinks. Each holds a reference to every item it lists.
#include <new>
#include <vector>

#include "pavona_module.h"

namespace {

// The policy for Enumerator over connection points: interface types, IID, and how one item is held
// and dropped. Holding the point adds a reference to the control itself, so a live enumerator
// keeps the control alive.
struct PointItems {
    using Interface = IEnumConnectionPoints;
    using Vtbl = IEnumConnectionPointsVtbl;
    using Item = IConnectionPoint*;
    static const IID& Iid() { return IID_IEnumConnectionPoints; }
    static void Hold(Item& item) { item->lpVtbl->AddRef(item); }
    static void Drop(Item& item) { item->lpVtbl->Release(item); }
};

// The same policy for connected sinks; the reference counted is that of pUnk, while the cookie is
// plain data.
struct ConnectionItems {
    using Interface = IEnumConnections;
    using Vtbl = IEnumConnectionsVtbl;
    using Item = CONNECTDATA;
    static const IID& Iid() { return IID_IEnumConnections; }
    static void Hold(Item& item) { item.pUnk->lpVtbl->AddRef(item.pUnk); }
    static void Drop(Item& item) { item.pUnk->lpVtbl->Release(item.pUnk); }
};

// One implementation of the enumerator methods, which differ only in the item type. position is
// the index of the next item and stays between 0 and items.size(); the list itself does not change
// after Make.
template <typename Items>
struct Enumerator {
    using Interface = typename Items::Interface;
    using Item = typename Items::Item;

    Interface iface;  // first: the interface pointer is the object's address
    volatile LONG refs;
    std::vector<Item> items;
    ULONG position;

    static const typename Items::Vtbl kVtbl;

    // Valid only while iface stays the first member, so do not put a field or a virtual function
    // before it.
    static Enumerator* Of(Interface* This) { return reinterpret_cast<Enumerator*>(This); }

    // A new enumerator over `count` items from `first`, at `position`; null when memory is short.
    static Enumerator* Make(const Item* first, ULONG count, ULONG position) {
        Enumerator* e = new (std::nothrow) Enumerator();
        if (e == nullptr) {
            return nullptr;
        }
        // The vector reports lack of memory by throwing, and an exception must not leave through a
        // COM method, so it becomes null here.
        try {
            e->items.assign(first, first + count);
        } catch (...) {
            delete e;
            return nullptr;
        }
        // References are taken only after the copy has succeeded, so the failure path above has
        // none to give back.
        for (Item& item : e->items) {
            Items::Hold(item);
        }
        e->iface.lpVtbl = const_cast<typename Items::Vtbl*>(&kVtbl);
        // This first reference belongs to whoever receives the pointer.
        e->refs = 1;
        e->position = position;
        return e;
    }

    static HRESULT STDMETHODCALLTYPE QueryInterface(Interface* This, REFIID riid, void** ppv) {
        if (ppv == nullptr) {
            return E_POINTER;
        }
        *ppv = nullptr;
        if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, Items::Iid())) {
            return E_NOINTERFACE;
        }
        AddRef(This);
        *ppv = This;
        return S_OK;
    }

    static ULONG STDMETHODCALLTYPE AddRef(Interface* This) {
        return static_cast<ULONG>(InterlockedIncrement(&Of(This)->refs));
    }

    static ULONG STDMETHODCALLTYPE Release(Interface* This) {
        Enumerator* e = Of(This);
        const LONG n = InterlockedDecrement(&e->refs);
        if (n == 0) {
            // The items are dropped by hand because the vector destroys only its copies of the
            // pointers, not the references behind them.
            for (Item& item : e->items) {
                Items::Drop(item);
            }
            delete e;
        }
        return static_cast<ULONG>(n);
    }

    static HRESULT STDMETHODCALLTYPE Next(Interface* This, ULONG count, Item* out, ULONG* fetched) {
        // COM allows a null fetched only when at most one item is asked for, as the return code
        // then tells the caller whether it came.
        if (out == nullptr || (count > 1 && fetched == nullptr)) {
            return E_POINTER;
        }
        Enumerator* e = Of(This);
        ULONG n = 0;
        while (n < count && e->position < e->items.size()) {
            out[n] = e->items[e->position++];
            // Each item handed out carries its own reference, which the caller must release; the
            // enumerator keeps its own.
            Items::Hold(out[n]);
            ++n;
        }
        if (fetched != nullptr) {
            *fetched = n;
        }
        // With 3 items and position 2, asking for 2 delivers one, sets fetched to 1 and returns
        // S_FALSE. Asking for 0 returns S_OK.
        return n == count ? S_OK : S_FALSE;
    }

    static HRESULT STDMETHODCALLTYPE Skip(Interface* This, ULONG count) {
        Enumerator* e = Of(This);
        // Cannot wrap below zero, as position never passes the size. With 5 items and position 3,
        // Skip(4) finds 2 left, moves to 5 and returns S_FALSE.
        const ULONG left = static_cast<ULONG>(e->items.size()) - e->position;
        const ULONG skipped = count < left ? count : left;
        e->position += skipped;
        return skipped == count ? S_OK : S_FALSE;
    }

    static HRESULT STDMETHODCALLTYPE Reset(Interface* This) {
        Of(This)->position = 0;
        return S_OK;
    }

    static HRESULT STDMETHODCALLTYPE Clone(Interface* This, Interface** out) {
        if (out == nullptr) {
            return E_POINTER;
        }
        Enumerator* e = Of(This);
        // The copy starts at the current position, holds references of its own and afterwards
        // moves independently of this one.
        Enumerator* copy = Make(e->items.data(), static_cast<ULONG>(e->items.size()), e->position);
        *out = copy == nullptr ? nullptr : &copy->iface;
        return copy == nullptr ? E_OUTOFMEMORY : S_OK;
    }
};

// The order must follow the interface declarations, which both end in Next, Skip, Reset and Clone
// after the IUnknown methods.
template <typename Items>
const typename Items::Vtbl Enumerator<Items>::kVtbl = {
    Enumerator::QueryInterface, Enumerator::AddRef, Enumerator::Release, Enumerator::Next,
    Enumerator::Skip,           Enumerator::Reset,  Enumerator::Clone,
};

// On failure *out is left untouched, so callers that promise null must clear it first, as
// EnumConnections does.
template <typename Items>
HRESULT Create(const typename Items::Item* items, ULONG count, typename Items::Interface** out) {
    Enumerator<Items>* e = Enumerator<Items>::Make(items, count, 0);
    if (e == nullptr) {
        return E_OUTOFMEMORY;
    }
    *out = &e->iface;
    return S_OK;
}

}  // namespace

HRESULT CreateConnectionPointEnumerator(IConnectionPoint* point, IEnumConnectionPoints** out) {
    // The address of the parameter serves as a one-element array; Make copies the pointer out
    // before this call returns.
    return Create<PointItems>(&point, 1, out);
}

HRESULT CreateConnectionsEnumerator(const CONNECTDATA* items, ULONG count, IEnumConnections** out) {
    return Create<ConnectionItems>(items, count, out);
}
