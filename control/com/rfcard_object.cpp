// The control object: CRfCard behind IRfCard (dual, dispatch through the registered type
// library), with ISupportErrorInfo, IConnectionPointContainer and its one connection point
// (connection_point.cpp), IObjectWithSite and IObjectSafety. Standalone or aggregated.
#include <new>

#include "connection_point.h"
#include "pavona_module.h"
#include "rfcard.h"
#include "rfcard_methods.h"

namespace {

struct RfCardObject;

template <typename Interface>
using Slot = InterfaceSlot<Interface, RfCardObject>;

constexpr DWORD kSupportedSafety =
    INTERFACESAFE_FOR_UNTRUSTED_CALLER | INTERFACESAFE_FOR_UNTRUSTED_DATA;

struct RfCardObject {
    Slot<IRfCard> card;
    Slot<ISupportErrorInfo> errorInfo;
    Slot<IConnectionPointContainer> container;
    Slot<IObjectWithSite> withSite;
    Slot<IObjectSafety> safety;
    // The object's own IUnknown: the controlling one when standalone, the inner one when
    // aggregated.
    Slot<IUnknown> inner;
    IUnknown* outer;  // null when standalone
    ULONG refs = 0;   // apartment-threaded: no interlocked operations
    DWORD enabledSafety = 0;
    IUnknown* site = nullptr;
    EventsPoint events;
    CRfCard core;
};

// The unknown every interface delegates to: the outer object's, or the object's own.
IUnknown* Controlling(RfCardObject* o) {
    return o->outer != nullptr ? o->outer : &o->inner.iface;
}

IUnknown* AsUnknown(void* iface) {
    return static_cast<IUnknown*>(iface);
}

// The interface map, in the order QueryInterface searches it.
struct MapEntry {
    const IID* iid;
    IUnknown* (*get)(RfCardObject*);
};
const MapEntry kInterfaceMap[] = {
    {&IID_IRfCard, [](RfCardObject* o) { return AsUnknown(&o->card.iface); }},
    {&IID_IDispatch, [](RfCardObject* o) { return AsUnknown(&o->card.iface); }},
    {&IID_ISupportErrorInfo, [](RfCardObject* o) { return AsUnknown(&o->errorInfo.iface); }},
    {&IID_IConnectionPointContainer,
     [](RfCardObject* o) { return AsUnknown(&o->container.iface); }},
    {&IID_IObjectWithSite, [](RfCardObject* o) { return AsUnknown(&o->withSite.iface); }},
    {&IID_IObjectSafety, [](RfCardObject* o) { return AsUnknown(&o->safety.iface); }},
};

void Destroy(RfCardObject* o) {
    o->refs = 1;  // guards against a release from inside the clean-up
    o->core.FinalRelease();
    if (o->site != nullptr) {
        o->site->lpVtbl->Release(o->site);
        o->site = nullptr;
    }
    ReleaseEventSinks(&o->events);
    delete o;
    ModuleUnlock();
}

// --- The object's own IUnknown -------------------------------------------------------------

HRESULT STDMETHODCALLTYPE InnerQueryInterface(IUnknown* This, REFIID riid, void** ppv) {
    if (ppv == nullptr) {
        return E_POINTER;
    }
    *ppv = nullptr;
    RfCardObject* o = ObjectOf<RfCardObject>(This);
    IUnknown* found = nullptr;
    if (IsEqualIID(riid, IID_IUnknown)) {
        // Standalone, the identity is the first entry of the map.
        found = o->outer != nullptr ? &o->inner.iface : AsUnknown(&o->card.iface);
    } else {
        for (const MapEntry& e : kInterfaceMap) {
            if (IsEqualIID(riid, *e.iid)) {
                found = e.get(o);
                break;
            }
        }
    }
    if (found == nullptr) {
        return E_NOINTERFACE;
    }
    found->lpVtbl->AddRef(found);
    *ppv = found;
    return S_OK;
}

ULONG STDMETHODCALLTYPE InnerAddRef(IUnknown* This) {
    return ++ObjectOf<RfCardObject>(This)->refs;
}

ULONG STDMETHODCALLTYPE InnerRelease(IUnknown* This) {
    RfCardObject* o = ObjectOf<RfCardObject>(This);
    const ULONG n = --o->refs;
    if (n == 0) {
        Destroy(o);
    }
    return n;
}

const IUnknownVtbl kInnerVtbl = {InnerQueryInterface, InnerAddRef, InnerRelease};

// Every other interface's IUnknown methods go to the controlling unknown.
template <typename Interface>
HRESULT STDMETHODCALLTYPE DelegateQueryInterface(Interface* This, REFIID riid, void** ppv) {
    IUnknown* c = Controlling(ObjectOf<RfCardObject>(This));
    return c->lpVtbl->QueryInterface(c, riid, ppv);
}
template <typename Interface>
ULONG STDMETHODCALLTYPE DelegateAddRef(Interface* This) {
    IUnknown* c = Controlling(ObjectOf<RfCardObject>(This));
    return c->lpVtbl->AddRef(c);
}
template <typename Interface>
ULONG STDMETHODCALLTYPE DelegateRelease(Interface* This) {
    IUnknown* c = Controlling(ObjectOf<RfCardObject>(This));
    return c->lpVtbl->Release(c);
}

// The three IUnknown entries of a vtable whose interface delegates to the controlling unknown.
#define RF_DELEGATING_IUNKNOWN(Interface) \
    DelegateQueryInterface<Interface>, DelegateAddRef<Interface>, DelegateRelease<Interface>

// --- IRfCard: IDispatch through the type information, then the 57 methods ------------------

HRESULT STDMETHODCALLTYPE GetTypeInfoCount(IRfCard*, UINT* count) {
    if (count == nullptr) {
        return E_POINTER;
    }
    *count = 1;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE GetTypeInfo(IRfCard*, UINT index, LCID lcid, ITypeInfo** info) {
    if (info == nullptr) {
        return E_POINTER;
    }
    *info = nullptr;
    if (index != 0) {
        return DISP_E_BADINDEX;
    }
    return RfCardTypeInfo(lcid, info);
}

// Dispatch for the default interface only, through the kept type information.
template <typename Use>
HRESULT WithTypeInfo(REFIID riid, LCID lcid, Use use) {
    if (!IsEqualIID(riid, IID_NULL)) {
        return DISP_E_UNKNOWNINTERFACE;
    }
    ITypeInfo* info = nullptr;
    HRESULT hr = RfCardTypeInfo(lcid, &info);
    if (FAILED(hr)) {
        return hr;
    }
    hr = use(info);
    info->lpVtbl->Release(info);
    return hr;
}

HRESULT STDMETHODCALLTYPE GetIDsOfNames(IRfCard*, REFIID riid, LPOLESTR* names, UINT count,
                                        LCID lcid, DISPID* ids) {
    return WithTypeInfo(riid, lcid, [&](ITypeInfo* info) {
        // A method name alone, as scripts ask for it, comes from the sorted name index.
        if (count == 1 && names != nullptr && ids != nullptr) {
            const DISPID id = IndexedDispatchId(names[0]);
            if (id != DISPID_UNKNOWN) {
                ids[0] = id;
                return S_OK;
            }
        }
        return info->lpVtbl->GetIDsOfNames(info, names, count, ids);
    });
}

HRESULT STDMETHODCALLTYPE Invoke(IRfCard* This, DISPID id, REFIID riid, LCID lcid, WORD flags,
                                 DISPPARAMS* params, VARIANT* result, EXCEPINFO* exception,
                                 UINT* argError) {
    return WithTypeInfo(riid, lcid, [&](ITypeInfo* info) {
        return info->lpVtbl->Invoke(info, This, id, flags, params, result, exception, argError);
    });
}

CRfCard& Core(IRfCard* This) {
    return ObjectOf<RfCardObject>(This)->core;
}

// The vtable entry of one method: CRfCard's member of the same name, with its own parameters.
template <typename F>
struct Forward;

template <typename... P>
struct Forward<HRESULT (CRfCard::*)(P...)> {
    template <HRESULT (CRfCard::*Fn)(P...)>
    static HRESULT STDMETHODCALLTYPE Call(IRfCard* This, P... args) {
        return (Core(This).*Fn)(args...);
    }
};

// Each entry is set by its name in the generated vtable, so a method whose parameters differ
// from the type library's does not compile.
constexpr IRfCardVtbl MakeCardVtbl() {
    IRfCardVtbl v{};
    v.QueryInterface = DelegateQueryInterface<IRfCard>;
    v.AddRef = DelegateAddRef<IRfCard>;
    v.Release = DelegateRelease<IRfCard>;
    v.GetTypeInfoCount = GetTypeInfoCount;
    v.GetTypeInfo = GetTypeInfo;
    v.GetIDsOfNames = GetIDsOfNames;
    v.Invoke = Invoke;
#define RF_VTBL_ENTRY(name, dispid, group, access) \
    v.name = &Forward<decltype(&CRfCard::name)>::Call<&CRfCard::name>;
    PAVONA_METHODS(RF_VTBL_ENTRY)
#undef RF_VTBL_ENTRY
    return v;
}
// With the names unique (rfcard_methods.h), every entry is set.
static_assert(sizeof(IRfCardVtbl) == (7 + pavona::kMethodCount) * sizeof(void*),
              "one vtable entry per method after IUnknown and IDispatch");
constexpr IRfCardVtbl kCardVtbl = MakeCardVtbl();

// --- ISupportErrorInfo -----------------------------------------------------------------------

HRESULT STDMETHODCALLTYPE InterfaceSupportsErrorInfo(ISupportErrorInfo*, REFIID riid) {
    return IsEqualIID(riid, IID_IRfCard) ? S_OK : S_FALSE;
}

const ISupportErrorInfoVtbl kErrorInfoVtbl = {
    RF_DELEGATING_IUNKNOWN(ISupportErrorInfo),
    InterfaceSupportsErrorInfo,
};

// --- IObjectSafety: options 1 and 2 supported, one enabled mask for the whole object --------

// Whether the object (or its aggregate) has the interface.
HRESULT HasInterface(RfCardObject* o, REFIID riid) {
    IUnknown* c = Controlling(o);
    void* p = nullptr;
    const HRESULT hr = c->lpVtbl->QueryInterface(c, riid, &p);
    if (SUCCEEDED(hr)) {
        AsUnknown(p)->lpVtbl->Release(AsUnknown(p));
    }
    return hr;
}

HRESULT STDMETHODCALLTYPE GetInterfaceSafetyOptions(IObjectSafety* This, REFIID riid,
                                                    DWORD* supported, DWORD* enabled) {
    if (supported == nullptr || enabled == nullptr) {
        return E_POINTER;
    }
    RfCardObject* o = ObjectOf<RfCardObject>(This);
    const HRESULT hr = HasInterface(o, riid);
    if (FAILED(hr)) {
        *supported = 0;
        *enabled = 0;
        return hr;
    }
    *supported = kSupportedSafety;
    *enabled = o->enabledSafety;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE SetInterfaceSafetyOptions(IObjectSafety* This, REFIID riid, DWORD mask,
                                                    DWORD enabled) {
    RfCardObject* o = ObjectOf<RfCardObject>(This);
    const HRESULT hr = HasInterface(o, riid);
    if (FAILED(hr)) {
        return hr;
    }
    if ((mask & ~kSupportedSafety) != 0) {
        return E_FAIL;
    }
    o->enabledSafety = (o->enabledSafety & ~mask) | (mask & enabled);
    return S_OK;
}

const IObjectSafetyVtbl kSafetyVtbl = {
    RF_DELEGATING_IUNKNOWN(IObjectSafety),
    GetInterfaceSafetyOptions,
    SetInterfaceSafetyOptions,
};

// --- IObjectWithSite -------------------------------------------------------------------------

HRESULT STDMETHODCALLTYPE SetSite(IObjectWithSite* This, IUnknown* site) {
    RfCardObject* o = ObjectOf<RfCardObject>(This);
    if (site != nullptr) {
        site->lpVtbl->AddRef(site);
    }
    IUnknown* old = o->site;
    o->site = site;
    if (old != nullptr) {
        old->lpVtbl->Release(old);
    }
    return S_OK;
}

HRESULT STDMETHODCALLTYPE GetSite(IObjectWithSite* This, REFIID riid, void** ppv) {
    if (ppv == nullptr) {
        return E_POINTER;
    }
    *ppv = nullptr;
    RfCardObject* o = ObjectOf<RfCardObject>(This);
    if (o->site == nullptr) {
        return E_FAIL;
    }
    return o->site->lpVtbl->QueryInterface(o->site, riid, ppv);
}

const IObjectWithSiteVtbl kWithSiteVtbl = {
    RF_DELEGATING_IUNKNOWN(IObjectWithSite),
    SetSite,
    GetSite,
};

// --- IConnectionPointContainer ---------------------------------------------------------------

HRESULT STDMETHODCALLTYPE EnumConnectionPoints(IConnectionPointContainer* This,
                                               IEnumConnectionPoints** out) {
    if (out == nullptr) {
        return E_POINTER;
    }
    *out = nullptr;
    return CreateConnectionPointEnumerator(&ObjectOf<RfCardObject>(This)->events.slot.iface, out);
}

HRESULT STDMETHODCALLTYPE FindConnectionPoint(IConnectionPointContainer* This, REFIID riid,
                                              IConnectionPoint** out) {
    if (out == nullptr) {
        return E_POINTER;
    }
    *out = nullptr;
    if (!IsEqualIID(riid, DIID__IRfCardEvents)) {
        return CONNECT_E_NOCONNECTION;
    }
    IConnectionPoint* point = &ObjectOf<RfCardObject>(This)->events.slot.iface;
    point->lpVtbl->AddRef(point);
    *out = point;
    return S_OK;
}

const IConnectionPointContainerVtbl kContainerVtbl = {
    RF_DELEGATING_IUNKNOWN(IConnectionPointContainer),
    EnumConnectionPoints,
    FindConnectionPoint,
};

template <typename Interface, typename Vtbl>
void Attach(Slot<Interface>& slot, const Vtbl& vtbl, RfCardObject* o) {
    slot.iface.lpVtbl = const_cast<Vtbl*>(&vtbl);
    slot.self = o;
}

}  // namespace

HRESULT CreateRfCard(IUnknown* outer, REFIID riid, void** ppv) {
    // Every object holds one module lock from its construction on; binding the driver never
    // makes creation fail.
    ModuleLock();
    RfCardObject* o = new (std::nothrow) RfCardObject();
    if (o == nullptr) {
        ModuleUnlock();
        return E_OUTOFMEMORY;
    }
    o->outer = outer;
    Attach(o->card, kCardVtbl, o);
    Attach(o->errorInfo, kErrorInfoVtbl, o);
    Attach(o->container, kContainerVtbl, o);
    Attach(o->withSite, kWithSiteVtbl, o);
    Attach(o->safety, kSafetyVtbl, o);
    Attach(o->inner, kInnerVtbl, o);
    InitEventsPoint(&o->events, Controlling(o));
    // The inner unknown's query: with an outer object only IUnknown can be asked for (the class
    // object refuses the rest), and the result is the inner unknown itself.
    IUnknown* self = &o->inner.iface;
    self->lpVtbl->AddRef(self);
    const HRESULT hr = self->lpVtbl->QueryInterface(self, riid, ppv);
    self->lpVtbl->Release(self);  // destroys the object when the query failed
    return hr;
}
