// The library's entry point and its five exports.
#include "pavona_module.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    if (reason == DLL_PROCESS_ATTACH) {
        gPavonaModule.instance = instance;
        DisableThreadLibraryCalls(instance);
    } else if (reason == DLL_PROCESS_DETACH && reserved == nullptr) {
        // Unloaded by FreeLibrary: oleaut32 is still there to take the reference back. At
        // process exit it may already be gone.
        ReleaseRfCardTypeInfo();
    }
    return TRUE;
}

extern "C" HRESULT STDAPICALLTYPE DllCanUnloadNow() {
    return gPavonaModule.lockCount == 0 ? S_OK : S_FALSE;
}

extern "C" HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv) {
    if (ppv == nullptr) {
        return E_POINTER;
    }
    *ppv = nullptr;
    if (!IsEqualCLSID(rclsid, CLSID_RfCard)) {
        return CLASS_E_CLASSNOTAVAILABLE;
    }
    IClassFactory* factory = &gPavonaModule.factory.iface;
    return factory->lpVtbl->QueryInterface(factory, riid, ppv);
}

extern "C" HRESULT STDAPICALLTYPE DllRegisterServer() {
    return RegisterServer();
}

extern "C" HRESULT STDAPICALLTYPE DllUnregisterServer() {
    return UnregisterServer();
}

// "user" in any case, and only that word (the terminating zero is compared too), switches to
// registration under the current user's classes for the rest of the process.
extern "C" HRESULT STDAPICALLTYPE DllInstall(BOOL install, LPCWSTR commandLine) {
    if (commandLine != nullptr && _wcsnicmp(commandLine, L"user", 5) == 0) {
        InterlockedExchange(&gPavonaModule.perUser, 1);
    }
    if (!install) {
        return UnregisterServer();
    }
    const HRESULT hr = RegisterServer();
    if (FAILED(hr)) {
        UnregisterServer(UnregisterMode::everyStep);  // clean up; its own status is dropped
    }
    return hr;
}
