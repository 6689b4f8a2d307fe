// The module record, the class object, the kept type information and the method name index.
#include <algorithm>
#include <array>
#include <cstddef>

#include "pavona_module.h"
#include "rfcard_methods.h"

namespace {

HRESULT STDMETHODCALLTYPE FactoryQueryInterface(IClassFactory* This, REFIID riid, void** ppv) {
    if (ppv == nullptr) {
        return E_POINTER;
    }
    *ppv = nullptr;
    // A class factory answers for these two interfaces only; with any other the caller gets null,
    // cleared above, and no reference is taken.
    if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IClassFactory)) {
        return E_NOINTERFACE;
    }
    *ppv = This;
    This->lpVtbl->AddRef(This);
    return S_OK;
}

// Only the step from 0 to 1 takes a module lock, so however many references clients hold, the
// factory counts once in lockCount. FactoryRelease gives that lock back on the step from 1 to 0,
// and the pair can repeat for the life of the module.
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
    // COM lets an aggregating outer object ask only for IUnknown at creation, because that is the
    // one interface through which it controls the inner object's own lifetime.
    if (outer != nullptr && !IsEqualIID(riid, IID_IUnknown)) {
        return CLASS_E_NOAGGREGATION;
    }
    return CreateRfCard(outer, riid, ppv);
}

// Locks from here add to the same count as the factory's own, so a client must match each TRUE
// with one FALSE or DllCanUnloadNow keeps answering S_FALSE.
HRESULT STDMETHODCALLTYPE FactoryLockServer(IClassFactory*, BOOL lock) {
    if (lock) {
        ModuleLock();
    } else {
        ModuleUnlock();
    }
    return S_OK;
}

// The entries must stay in the order IClassFactory declares them, since callers reach them by
// position.
const IClassFactoryVtbl kFactoryVtbl = {
    FactoryQueryInterface, FactoryAddRef, FactoryRelease, FactoryCreateInstance, FactoryLockServer,
};

}  // namespace

// The factory starts with no references, so it holds no module lock until DllGetClassObject first
// hands it out.
CPavonaModule gPavonaModule = {
    nullptr, 0, {{const_cast<IClassFactoryVtbl*>(&kFactoryVtbl)}, 0}, nullptr, 0};

void ModuleLock() {
    InterlockedIncrement(&gPavonaModule.lockCount);
}

void ModuleUnlock() {
    InterlockedDecrement(&gPavonaModule.lockCount);
}

namespace {

// Method names are ASCII; other characters never match one, and such a name is left to the
// type information.
constexpr wchar_t Folded(wchar_t c) {
    return c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c - L'A' + L'a') : c;
}

// The loop ends at the first difference or at the end of a. It cannot run past b, whose terminator
// differs from any character of a still being compared. A prefix sorts first: for "Ab" and "abc"
// it stops at the terminator against c, and 0 is less than c.
constexpr bool NameBefore(const wchar_t* a, const wchar_t* b) {
    for (; *a != L'\0' && Folded(*a) == Folded(*b); ++a, ++b) {
    }
    return Folded(*a) < Folded(*b);
}

constexpr bool SameName(const wchar_t* a, const wchar_t* b) {
    return !NameBefore(a, b) && !NameBefore(b, a);
}

struct NameEntry {
    const wchar_t* text;
    DISPID id;
};

// Collects the method list and sorts it by insertion, all during compilation. A list longer than
// kMethodCount would write past the array, which a constant expression turns into a build error.
constexpr std::array<NameEntry, pavona::kMethodCount> SortedNames() {
    std::array<NameEntry, pavona::kMethodCount> names{};
    std::size_t n = 0;
#define RF_NAME_ENTRY(name, dispid, group, access) names[n++] = NameEntry{L"" #name, dispid};
    PAVONA_METHODS(RF_NAME_ENTRY)
#undef RF_NAME_ENTRY
    for (std::size_t i = 1; i < n; ++i) {
        for (std::size_t j = i; j > 0 && NameBefore(names[j].text, names[j - 1].text); --j) {
            const NameEntry t = names[j];
            names[j] = names[j - 1];
            names[j - 1] = t;
        }
    }
    return names;
}

constexpr std::array<NameEntry, pavona::kMethodCount> kSortedNames = SortedNames();

constexpr bool DistinctIgnoringCase() {
    // Comparing neighbours is enough, since sorting puts equal names side by side.
    for (std::size_t i = 1; i < kSortedNames.size(); ++i) {
        if (SameName(kSortedNames[i - 1].text, kSortedNames[i].text)) {
            return false;
        }
    }
    return true;
}
static_assert(DistinctIgnoringCase(), "method names differ without regard to case");

}  // namespace

// The caller owns one reference to *info, apart from the one the module keeps until
// ReleaseRfCardTypeInfo. info must not be null. Once a type information is kept, lcid no longer
// plays a part.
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
        // Released before hr is tested, so the failing path does not leak the library.
        lib->lpVtbl->Release(lib);
        if (FAILED(hr)) {
            return hr;
        }
        // Another thread may have loaded it meanwhile; the first one kept wins.
        held = static_cast<ITypeInfo*>(InterlockedCompareExchangePointer(
            reinterpret_cast<void* volatile*>(&gPavonaModule.typeInfo), loaded, nullptr));
        // The exchange returns what was there before: null means loaded was stored and its
        // reference now belongs to the module; otherwise this thread's copy is surplus.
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

DISPID IndexedDispatchId(const wchar_t* name) {
    if (name == nullptr) {
        return DISPID_UNKNOWN;
    }
    const auto at = std::lower_bound(
        kSortedNames.begin(), kSortedNames.end(), name,
        [](const NameEntry& n, const wchar_t* key) { return NameBefore(n.text, key); });
    // lower_bound finds the first entry not before name, which may be a different method or the
    // end, so equality still has to be checked.
    return at != kSortedNames.end() && SameName(at->text, name) ? at->id : DISPID_UNKNOWN;
}

void ReleaseRfCardTypeInfo() {
    // Emptying the pointer first makes a second call find nothing to release.
    ITypeInfo* held = static_cast<ITypeInfo*>(InterlockedExchangePointer(
        reinterpret_cast<void* volatile*>(&gPavonaModule.typeInfo), nullptr));
    if (held != nullptr) {
        held->lpVtbl->Release(held);
    }
}
