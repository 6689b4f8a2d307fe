// PC/SC on Linux: pcsc-lite's libpcsclite.so.1, loaded with dlopen when a PC/SC port is opened,
// and the port mapping SKERRICK_COM<n>=pcsc:<reader name>.
#include <dlfcn.h>
#include <winscard.h>

#include <cstdlib>
#include <cstring>

#include "pcsc_reader.h"

namespace skerrick {

namespace {

constexpr const char* kLibrary = "libpcsclite.so.1";
constexpr const char* kNamePrefix = "pcsc:";

using EstablishFn = decltype(&SCardEstablishContext);
using ReleaseFn = decltype(&SCardReleaseContext);
using ListFn = decltype(&SCardListReaders);
using ConnectFn = decltype(&SCardConnect);
using TransmitFn = decltype(&SCardTransmit);
using DisconnectFn = decltype(&SCardDisconnect);

enum Entry { kEstablish, kRelease, kList, kConnect, kTransmit, kDisconnect };
constexpr const char* kEntryNames[kPcscEntryPoints] = {
    "SCardEstablishContext", "SCardReleaseContext", "SCardListReaders",
    "SCardConnect",          "SCardTransmit",       "SCardDisconnect",
};

template <typename Fn>
Fn entry(const PcscSession* s, Entry e) {
    return reinterpret_cast<Fn>(s->entry[e]);
}

std::uint32_t code_of(LONG result) {
    return static_cast<std::uint32_t>(result);
}

void unload(PcscSession* s) {
    if (s->library != nullptr) {
        ::dlclose(s->library);
    }
    s->library = nullptr;
    s->entry.fill(nullptr);
}

std::uint32_t posix_open(PcscSession* s) {
    // Loaded by its plain name: the system's library path, never a folder a host could choose.
    s->library = ::dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
    if (s->library == nullptr) {
        return scard::kNoLibrary;
    }
    for (int i = 0; i < kPcscEntryPoints; ++i) {
        s->entry[i] = ::dlsym(s->library, kEntryNames[i]);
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

std::uint32_t posix_list_readers(PcscSession* s, std::vector<std::string>* names) {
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
    // A multi-string: names ended by a zero byte, the list by an empty name.
    for (const char* name = text.data(); *name != '\0'; name += std::strlen(name) + 1) {
        names->emplace_back(name);
    }
    return scard::kSuccess;
}

std::uint32_t posix_connect(PcscSession* s) {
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

std::uint32_t posix_transmit(PcscSession* s, const std::uint8_t* command, std::uint32_t length,
                             std::uint8_t* response, std::uint32_t* response_length) {
    const SCARD_IO_REQUEST pci{s->protocol, sizeof(SCARD_IO_REQUEST)};
    DWORD received = *response_length;
    const LONG r = entry<TransmitFn>(s, kTransmit)(static_cast<SCARDHANDLE>(s->card), &pci, command,
                                                   length, nullptr, response, &received);
    *response_length = r == SCARD_S_SUCCESS ? static_cast<std::uint32_t>(received) : 0;
    return code_of(r);
}

std::uint32_t posix_disconnect(PcscSession* s, std::uint32_t disposition) {
    return code_of(
        entry<DisconnectFn>(s, kDisconnect)(static_cast<SCARDHANDLE>(s->card), disposition));
}

void posix_close(PcscSession* s) {
    if (s->context_valid && s->library != nullptr) {
        entry<ReleaseFn>(s, kRelease)(static_cast<SCARDCONTEXT>(s->context));
    }
    s->context_valid = false;
    unload(s);
}

constexpr PcscPlatform kPosixPcsc = {
    posix_open, posix_list_readers, posix_connect, posix_transmit, posix_disconnect, posix_close,
};

}  // namespace

const PcscPlatform& system_pcsc_platform() {
    return kPosixPcsc;
}

std::string pcsc_named_reader(std::int64_t port_number) {
    if (port_number < 1) {
        return std::string();
    }
    const std::string variable = "SKERRICK_COM" + std::to_string(port_number);
    const char* value = std::getenv(variable.c_str());
    if (value == nullptr || std::strncmp(value, kNamePrefix, std::strlen(kNamePrefix)) != 0) {
        return std::string();
    }
    return value + std::strlen(kNamePrefix);
}

}  // namespace skerrick
