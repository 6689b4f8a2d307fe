// PC/SC on Windows: winscard.dll, loaded when a PC/SC port is opened, from the application's
// folder or the system folder only (never the current folder or PATH); nothing is imported from
// it, so a host that uses the serial reader alone never loads it.
#include <windows.h>
#include <winscard.h>

#include <cstring>
#include <string>

#include "pcsc_reader.h"

namespace skerrick {

namespace {

constexpr const wchar_t* kLibrary = L"winscard.dll";

using EstablishFn = decltype(&SCardEstablishContext);
using ReleaseFn = decltype(&SCardReleaseContext);
using ListFn = decltype(&SCardListReadersA);
using ConnectFn = decltype(&SCardConnectA);
using TransmitFn = decltype(&SCardTransmit);
using DisconnectFn = decltype(&SCardDisconnect);

enum Entry { kEstablish, kRelease, kList, kConnect, kTransmit, kDisconnect };
constexpr const char* kEntryNames[kPcscEntryPoints] = {
    "SCardEstablishContext", "SCardReleaseContext", "SCardListReadersA",
    "SCardConnectA",         "SCardTransmit",       "SCardDisconnect",
};

template <typename Fn>
Fn entry(const PcscSession* s, Entry e) {
    return reinterpret_cast<Fn>(s->entry[e]);
}

std::uint32_t code_of(LONG result) {
    return static_cast<std::uint32_t>(result);
}

HMODULE load_library() {
    HMODULE module = LoadLibraryExW(kLibrary, nullptr, LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
    if (module == nullptr && GetLastError() == ERROR_INVALID_PARAMETER) {
        // A system without the search flags: the full path in the system folder.
        wchar_t folder[MAX_PATH];
        const UINT n = GetSystemDirectoryW(folder, MAX_PATH);
        if (n > 0 && n < MAX_PATH - 16) {
            std::wstring path(folder, n);
            path += L"\\";
            path += kLibrary;
            module = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
        }
    }
    return module;
}

void unload(PcscSession* s) {
    if (s->library != nullptr) {
        FreeLibrary(static_cast<HMODULE>(s->library));
    }
    s->library = nullptr;
    s->entry.fill(nullptr);
}

std::uint32_t win32_open(PcscSession* s) {
    HMODULE module = load_library();
    if (module == nullptr) {
        return scard::kNoLibrary;
    }
    s->library = module;
    for (int i = 0; i < kPcscEntryPoints; ++i) {
        s->entry[i] = reinterpret_cast<void*>(GetProcAddress(module, kEntryNames[i]));
        if (s->entry[i] == nullptr) {
            unload(s);
            return scard::kNoLibrary;
        }
    }
    SCARDCONTEXT context = 0;
    const LONG r = entry<EstablishFn>(s, kEstablish)(SCARD_SCOPE_USER, nullptr, nullptr, &context);
    if (r != SCARD_S_SUCCESS) {
        unload(s);
        return code_of(r);
    }
    s->context = static_cast<std::uintptr_t>(context);
    s->context_valid = true;
    return scard::kSuccess;
}

std::uint32_t win32_list_readers(PcscSession* s, std::vector<std::string>* names) {
    names->clear();
    const auto list = entry<ListFn>(s, kList);
    const auto context = static_cast<SCARDCONTEXT>(s->context);
    DWORD size = 0;
    LONG r = list(context, nullptr, nullptr, &size);
    if (r != SCARD_S_SUCCESS) {
        return code_of(r);
    }
    std::vector<char> text(size + 2, '\0');
    r = list(context, nullptr, text.data(), &size);
    if (r != SCARD_S_SUCCESS) {
        return code_of(r);
    }
    for (const char* name = text.data(); *name != '\0'; name += std::strlen(name) + 1) {
        names->emplace_back(name);
    }
    return scard::kSuccess;
}

std::uint32_t win32_connect(PcscSession* s) {
    SCARDHANDLE card = 0;
    DWORD protocol = 0;
    const LONG r = entry<ConnectFn>(s, kConnect)(
        static_cast<SCARDCONTEXT>(s->context), s->reader.data(), SCARD_SHARE_SHARED,
        SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1, &card, &protocol);
    if (r == SCARD_S_SUCCESS) {
        s->card = static_cast<std::uintptr_t>(card);
        s->protocol = static_cast<std::uint32_t>(protocol);
    }
    return code_of(r);
}

std::uint32_t win32_transmit(PcscSession* s, const std::uint8_t* command, std::uint32_t length,
                             std::uint8_t* response, std::uint32_t* response_length) {
    const SCARD_IO_REQUEST pci{s->protocol, sizeof(SCARD_IO_REQUEST)};
    DWORD received = *response_length;
    const LONG r = entry<TransmitFn>(s, kTransmit)(static_cast<SCARDHANDLE>(s->card), &pci, command,
                                                   length, nullptr, response, &received);
    *response_length = r == SCARD_S_SUCCESS ? static_cast<std::uint32_t>(received) : 0;
    return code_of(r);
}

std::uint32_t win32_disconnect(PcscSession* s, std::uint32_t disposition) {
    return code_of(
        entry<DisconnectFn>(s, kDisconnect)(static_cast<SCARDHANDLE>(s->card), disposition));
}

void win32_close(PcscSession* s) {
    if (s->context_valid && s->library != nullptr) {
        entry<ReleaseFn>(s, kRelease)(static_cast<SCARDCONTEXT>(s->context));
    }
    s->context_valid = false;
    unload(s);
}

constexpr PcscPlatform kWin32Pcsc = {
    win32_open, win32_list_readers, win32_connect, win32_transmit, win32_disconnect, win32_close,
};

}  // namespace

const PcscPlatform& system_pcsc_platform() {
    return kWin32Pcsc;
}

// Windows hosts name PC/SC readers by port index only.
std::string pcsc_named_reader(std::int64_t) {
    return std::string();
}

}  // namespace skerrick
