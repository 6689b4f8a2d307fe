// The module record, the class object and the type information holder.
#include <algorithm>
#include <new>

#include "pavona_module.h"

namespace {

HRESULT STDMETHODCALLTYPE FactoryQueryInterface(IClassFactory* This, REFIID riid, void** ppv) {
    if (ppv == nullptr) {
        return E_POINTER;
    }
    *ppv = nullptr;
    if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IClassFactory)) {
        return E_NOINTERFACE;
    }
    *ppv = This;
    This->lpVtbl->AddRef(This);
    return S_OK;
}

ULONG STDMETHODCALLTYPE FactoryAddRef(IClassFactory* This) {
    ClassFactory* f = reinterpret_cast<ClassFactory*>(This);
    const LONG n = InterlockedIncrement(&f->refs);
    if (n == 1) {
        ModuleLock();
    }
    return static_cast<ULONG>(n);
}

// The object is cached in the module record and never freed; the last outside reference only
// gives back the module lock.
ULONG STDMETHODCALLTYPE FactoryRelease(IClassFactory* This) {
    ClassFactory* f = reinterpret_cast<ClassFactory*>(This);
    const LONG n = InterlockedDecrement(&f->refs);
    if (n == 0) {
        ModuleUnlock();
    }
    return static_cast<ULONG>(n);
}

HRESULT STDMETHODCALLTYPE FactoryCreateInstance(IClassFactory*, IUnknown* outer, REFIID riid,
                                                void** ppv) {
    if (ppv == nullptr) {
        return E_POINTER;
    }
    *ppv = nullptr;
    if (outer != nullptr && !IsEqualIID(riid, IID_IUnknown)) {
        return CLASS_E_NOAGGREGATION;
    }
    return CreateRfCard(outer, riid, ppv);
}

HRESULT STDMETHODCALLTYPE FactoryLockServer(IClassFactory*, BOOL lock) {
    if (lock) {
        ModuleLock();
    } else {
        ModuleUnlock();
    }
    return S_OK;
}

const IClassFactoryVtbl kFactoryVtbl = {
    FactoryQueryInterface, FactoryAddRef, FactoryRelease, FactoryCreateInstance, FactoryLockServer,
};

}  // namespace

CPavonaModule gPavonaModule = {
    nullptr, 0, {{const_cast<IClassFactoryVtbl*>(&kFactoryVtbl)}, 0}, nullptr, 0};

void ModuleLock() {
    InterlockedIncrement(&gPavonaModule.lockCount);
}

void ModuleUnlock() {
    InterlockedDecrement(&gPavonaModule.lockCount);
}

namespace {

bool NameBefore(const wchar_t* a, const wchar_t* b) {
    return _wcsicmp(a, b) < 0;
}

// The names of the interface's own methods, sorted for a binary search.
void FillNames(RfCardTypeInfoHolder* h) {
    TYPEATTR* attr = nullptr;
    if (FAILED(h->info->lpVtbl->GetTypeAttr(h->info, &attr))) {
        return;
    }
    const UINT funcs = attr->cFuncs;
    h->info->lpVtbl->ReleaseTypeAttr(h->info, attr);
    for (UINT i = 0; i < funcs && h->count < sizeof h->names / sizeof h->names[0]; ++i) {
        FUNCDESC* fd = nullptr;
        if (FAILED(h->info->lpVtbl->GetFuncDesc(h->info, i, &fd))) {
            continue;
        }
        BSTR name = nullptr;
        UINT got = 0;
        if (SUCCEEDED(h->info->lpVtbl->GetNames(h->info, fd->memid, &name, 1, &got)) && got == 1 &&
            SysStringLen(name) < 32) {
            RfCardTypeInfoHolder::Name& n = h->names[h->count++];
            lstrcpynW(n.text, name, 32);
            n.id = fd->memid;
        }
        SysFreeString(name);
        h->info->lpVtbl->ReleaseFuncDesc(h->info, fd);
    }
    std::sort(h->names, h->names + h->count,
              [](const RfCardTypeInfoHolder::Name& a, const RfCardTypeInfoHolder::Name& b) {
                  return NameBefore(a.text, b.text);
              });
}

void Free(RfCardTypeInfoHolder* h) {
    h->info->lpVtbl->Release(h->info);
    delete h;
}

}  // namespace

HRESULT RfCardTypeInfo(LCID lcid, ITypeInfo** info) {
    *info = nullptr;
    RfCardTypeInfoHolder* held = gPavonaModule.typeInfo;
    if (held == nullptr) {
        ITypeLib* lib = nullptr;
        HRESULT hr = LoadRegTypeLib(LIBID_PavonaLib, 1, 0, lcid, &lib);
        if (FAILED(hr)) {
            return hr;
        }
        ITypeInfo* loaded = nullptr;
        hr = lib->lpVtbl->GetTypeInfoOfGuid(lib, IID_IRfCard, &loaded);
        lib->lpVtbl->Release(lib);
        if (FAILED(hr)) {
            return hr;
        }
        RfCardTypeInfoHolder* made = new (std::nothrow) RfCardTypeInfoHolder();
        if (made == nullptr) {
            loaded->lpVtbl->Release(loaded);
            return E_OUTOFMEMORY;
        }
        made->info = loaded;
        FillNames(made);
        // Another thread may have loaded it meanwhile; the first one kept wins.
        held = static_cast<RfCardTypeInfoHolder*>(InterlockedCompareExchangePointer(
            reinterpret_cast<void* volatile*>(&gPavonaModule.typeInfo), made, nullptr));
        if (held == nullptr) {
            held = made;
        } else {
            Free(made);
        }
    }
    held->info->lpVtbl->AddRef(held->info);
    *info = held->info;
    return S_OK;
}

DISPID CachedDispatchId(const wchar_t* name) {
    const RfCardTypeInfoHolder* h = gPavonaModule.typeInfo;
    if (h == nullptr || name == nullptr) {
        return DISPID_UNKNOWN;
    }
    const auto* end = h->names + h->count;
    const auto* at = std::lower_bound(h->names, end, name,
                                      [](const RfCardTypeInfoHolder::Name& n, const wchar_t* key) {
                                          return NameBefore(n.text, key);
                                      });
    return at != end && _wcsicmp(at->text, name) == 0 ? at->id : DISPID_UNKNOWN;
}

void ReleaseRfCardTypeInfo() {
    RfCardTypeInfoHolder* held = static_cast<RfCardTypeInfoHolder*>(InterlockedExchangePointer(
        reinterpret_cast<void* volatile*>(&gPavonaModule.typeInfo), nullptr));
    if (held != nullptr) {
        Free(held);
    }
}
