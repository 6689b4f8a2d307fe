// Linked into each of our DLLs: gives back, when the DLL is unloaded by FreeLibrary, what the
// static thread runtime (winpthreads) set up for it at load and never releases itself.
//
// libgcc registers the DLL's unwind tables at load under a pthread_once; winpthreads then gives
// the calling thread a record of its own, with an event and a duplicate of the thread's handle,
// kept in a TLS slot it allocates once per copy of the runtime. Its thread-detach step frees
// such a record, but at process detach it frees neither the record of the unloading thread nor
// its slot. Each load of a DLL with its own static copy would then cost the host two handles
// and one of its 1,088 TLS slots, and the host aborts once the slots are gone.
#include <windows.h>

#include <vector>

// winpthreads' TLS callback (a public symbol of the static library).
extern "C" PIMAGE_TLS_CALLBACK __xl_f;
// The current thread's cleanup list, inside its winpthreads record (creates the record).
extern "C" void** pthread_getclean(void);

namespace {

// The largest TLS index TlsAlloc gives (64 plain slots and 1,024 expansion slots).
constexpr DWORD kTlsSlots = 64 + 1024;

void NTAPI ReleaseThreadRuntime(PVOID module, DWORD reason, PVOID reserved) {
    // At process exit (reserved set) nothing needs giving back.
    if (reason != DLL_PROCESS_DETACH || reserved != nullptr || __xl_f == nullptr) {
        return;
    }
    // The runtime's slot is the one its thread-detach step clears: it holds this thread's
    // record, which pthread_getclean makes sure exists.
    pthread_getclean();
    std::vector<DWORD> held;
    for (DWORD slot = 0; slot < kTlsSlots; ++slot) {
        if (TlsGetValue(slot) != nullptr) {
            held.push_back(slot);
        }
    }
    __xl_f(module, DLL_THREAD_DETACH, nullptr);
    for (DWORD slot : held) {
        if (TlsGetValue(slot) == nullptr) {
            TlsFree(slot);
        }
    }
}

}  // namespace

// After winpthreads' own callback (.CRT$XLF) in the loader's order.
extern "C" __attribute__((section(".CRT$XLY"), used))
const PIMAGE_TLS_CALLBACK rf_release_thread_runtime = ReleaseThreadRuntime;
