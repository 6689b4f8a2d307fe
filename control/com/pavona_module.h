// The module record of Pavona.dll and the pieces of the COM layer its files share. The shell is
// written against the C form of the interfaces (CINTERFACE): every object is a struct holding
// its interface members, each interface member points to one const vtable.
#pragma once

#include <windows.h>
// After windows.h, which they need.
#include <objsafe.h>
#include <ocidl.h>
#include <oleauto.h>
#include <olectl.h>

#include "pavona_h.h"

// An interface member that knows its object: the interface pointer handed out is &iface, so
// the object is found again from it.
template <typename Interface, typename Object>
struct InterfaceSlot {
    Interface iface;
    Object* self;
};

template <typename Object, typename Interface>
Object* ObjectOf(Interface* iface) {
    return reinterpret_cast<InterfaceSlot<Interface, Object>*>(iface)->self;
}

// The class object: the platform's cached class factory. Its own reference count is interlocked;
// while anything outside holds it, it keeps one module lock.
struct ClassFactory {
    IClassFactory iface;
    volatile LONG refs;
};

// The one state record of the library.
struct CPavonaModule {
    HINSTANCE instance;
    // Live objects, outstanding LockServer(TRUE) calls, and the class object while held.
    volatile LONG lockCount;
    ClassFactory factory;
    // The type information of IRfCard, loaded once from the registered type library.
    ITypeInfo* volatile typeInfo;
    // Registration under the current user's classes (DllInstall "user"); stays on once set.
    volatile LONG perUser;
};

extern CPavonaModule gPavonaModule;

void ModuleLock();
void ModuleUnlock();

// The type information of IRfCard from the registered type library, loaded on first success and
// kept for the life of the process; the lookup's status while the library is not registered.
HRESULT RfCardTypeInfo(LCID lcid, ITypeInfo** info);
// The dispatch identifier of one method name, matched without regard to ASCII case, from a
// constant index of rfcard_methods.h; DISPID_UNKNOWN for any other name.
DISPID IndexedDispatchId(const wchar_t* name);
// Drops the kept type information (library unload).
void ReleaseRfCardTypeInfo();

// Creates a control object (standalone, or inside `outer`) and queries it for `riid`.
HRESULT CreateRfCard(IUnknown* outer, REFIID riid, void** ppv);

// Creates an enumerator over the one connection point `point`, which it keeps referenced.
HRESULT CreateConnectionPointEnumerator(IConnectionPoint* point, IEnumConnectionPoints** out);
// Creates an enumerator over a copy of `items`; each sink is referenced while it is held.
HRESULT CreateConnectionsEnumerator(const CONNECTDATA* items, ULONG count, IEnumConnections** out);

// Registration (registration.cpp): the three steps each way, in the thread locale of the system.
HRESULT RegisterServer();
// DllUnregisterServer stops at the first failing step. The clean-up after a failed install runs
// every step, so that a type library that was never registered does not leave the application's
// entries behind.
enum class UnregisterMode { stopAtFailure, everyStep };
HRESULT UnregisterServer(UnregisterMode mode = UnregisterMode::stopAtFailure);
