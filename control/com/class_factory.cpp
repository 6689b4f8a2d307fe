// The module record, the class object and the type information holder.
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

HRESULT RfCardTypeInfo(LCID lcid, ITypeInfo** info) {
    *info = nullptr;
    ITypeInfo* held = gPavonaModule.typeInfo;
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
        // Another thread may have loaded it meanwhile; the first one kept wins.
        held = static_cast<ITypeInfo*>(InterlockedCompareExchangePointer(
            reinterpret_cast<void* volatile*>(&gPavonaModule.typeInfo), loaded, nullptr));
        if (held == nullptr) {
            held = loaded;
        } else {
            loaded->lpVtbl->Release(loaded);
        }
    }
    held->lpVtbl->AddRef(held);
    *info = held;
    return S_OK;
}

void ReleaseRfCardTypeInfo() {
    ITypeInfo* held = static_cast<ITypeInfo*>(InterlockedExchangePointer(
        reinterpret_cast<void* volatile*>(&gPavonaModule.typeInfo), nullptr));
    if (held != nullptr) {
        held->lpVtbl->Release(held);
    }
}
