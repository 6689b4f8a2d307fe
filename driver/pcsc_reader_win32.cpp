// PC/SC on Windows: winscard.dll, loaded when a PC/SC port is opened, from the application's
// folder or the system folder only (never the current folder or PATH); nothing is imported from
// it, so a host that uses the serial reader alone never loads it.
#include <windows.h>
#include <winscard.h>

#include <string>

#include "pcsc_calls.h"

namespace skerrick {

namespace {

constexpr const wchar_t* kLibrary = L"winscard.dll";

struct Win32Api {
    using Establish = decltype(&SCardEstablishContext);
    using Release = decltype(&SCardReleaseContext);
    using List = decltype(&SCardListReadersA);
    using Connect = decltype(&SCardConnectA);
    using Transmit = decltype(&SCardTransmit);
    using Disconnect = decltype(&SCardDisconnect);
    static constexpr const char* names[kPcscEntryPoints] = {
        "SCardEstablishContext", "SCardReleaseContext", "SCardListReadersA",
        "SCardConnectA",         "SCardTransmit",       "SCardDisconnect",
    };
    static void* load() {
        HMODULE module = LoadLibraryExW(kLibrary, nullptr, LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
        if (module == nullptr && GetLastError() == ERROR_INVALID_PARAMETER) {
            // A system without the search flags: the full path in the system folder.
            wchar_t folder[MAX_PATH];
            const UINT n = GetSystemDirectoryW(folder, MAX_PATH);
            if (n > 0 && n < MAX_PATH - 16) {
                const std::wstring path = std::wstring(folder, n) + L"\\" + kLibrary;
                module = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
            }
        }
        return module;
    }
    static void* find(void* library, const char* name) {
        return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
    }
    static void unload(void* library) { FreeLibrary(static_cast<HMODULE>(library)); }
};

constexpr PcscPlatform kWin32Pcsc = PcscCalls<Win32Api>::table();

}  // namespace

const PcscPlatform& system_pcsc_platform() {
    return kWin32Pcsc;
}

}  // namespace skerrick
