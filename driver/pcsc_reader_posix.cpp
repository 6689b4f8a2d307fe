// PC/SC on Linux: pcsc-lite's libpcsclite.so.1, loaded with dlopen when a PC/SC port is opened.
#include <winscard.h>

#include <string>

#include "dynamic_library.h"
#include "pcsc_calls.h"
#include "search_path.h"

namespace skerrick {

namespace {

#ifndef SKERRICK_PCSCLITE_LIBDIR
#error "SKERRICK_PCSCLITE_LIBDIR (pcsc-lite's library folder) must be defined by the build"
#endif

constexpr const char* kLibraryName = "libpcsclite.so.1";

struct PosixApi {
    using Establish = decltype(&SCardEstablishContext);
    using Release = decltype(&SCardReleaseContext);
    using List = decltype(&SCardListReaders);
    using Connect = decltype(&SCardConnect);
    using Transmit = decltype(&SCardTransmit);
    using Disconnect = decltype(&SCardDisconnect);
    // Keep these in the order of the function types above. A name too many stops the build, but
    // one too few compiles and leaves a null pointer at the end.
    static constexpr const char* names[kPcscEntryPoints] = {
        "SCardEstablishContext", "SCardReleaseContext", "SCardListReaders",
        "SCardConnect",          "SCardTransmit",       "SCardDisconnect",
    };
    static void* load() { return rfposix::open_library(pcsc_library_to_open()); }
    static void* find(void* library, const char* name) {
        return rfposix::library_symbol(library, name);
    }
    static void unload(void* library) { rfposix::close_library(library); }
};

// Built at compile time with static storage, so the reference that system_pcsc_platform returns
// stays valid for the whole run.
constexpr PcscPlatform kPosixPcsc = PcscCalls<PosixApi>::table();

}  // namespace

std::string pcsc_library_to_open() {
    if (rfposix::search_path_is_absolute()) {
        return kLibraryName;
    }
    // A name containing a slash is opened as that path, with no library search, so the search path
    // plays no part here.
    return std::string(SKERRICK_PCSCLITE_LIBDIR) + "/" + kLibraryName;
}

const PcscPlatform& system_pcsc_platform() {
    return kPosixPcsc;
}

}  // namespace skerrick
