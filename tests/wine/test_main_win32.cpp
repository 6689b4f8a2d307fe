// main() of every Windows test program, in place of gtest_main's (cmake/RfTesting.cmake): runs
// the tests, then lets every thread of the process finish starting before the process ends.
//
// gtest starts a watcher thread the first time a thread uses one of its per-thread records (a
// SCOPED_TRACE, a failure). After a test of a millisecond the process would end while that thread
// is still inside Wine's thread start-up, and Wine (i386) then kills the process with SIGSEGV,
// after the test has passed.
#include "test_main_win32.h"

#include <gtest/gtest.h>

#include <tlhelp32.h>

namespace {

// Start-up and end notifications of the threads other than the first.
volatile LONG g_threads_attached = 0;
volatile LONG g_threads_detached = 0;

void NTAPI on_thread_event(PVOID, DWORD reason, PVOID) {
    if (reason == DLL_THREAD_ATTACH) {
        InterlockedIncrement(&g_threads_attached);
    } else if (reason == DLL_THREAD_DETACH) {
        InterlockedIncrement(&g_threads_detached);
    }
}

class Snapshot {
  public:
    Snapshot() : handle_(CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0)) {}
    ~Snapshot() {
        if (handle_ != INVALID_HANDLE_VALUE) {
            CloseHandle(handle_);
        }
    }
    Snapshot(const Snapshot&) = delete;
    Snapshot& operator=(const Snapshot&) = delete;
    HANDLE get() const { return handle_; }

  private:
    HANDLE handle_;
};

}  // namespace

// The loader calls the callbacks of the program's TLS directory (.CRT$XLA to .CRT$XLZ) for every
// thread, once the thread is set up and before it runs its own function.
extern "C" __attribute__((section(".CRT$XLY"), used))
const PIMAGE_TLS_CALLBACK rf_thread_event_callback = on_thread_event;

int rf_process_thread_count() {
    const Snapshot snapshot;
    if (snapshot.get() == INVALID_HANDLE_VALUE) {
        return -1;
    }
    const DWORD self = GetCurrentProcessId();
    THREADENTRY32 entry;
    entry.dwSize = sizeof entry;
    int count = 0;
    for (BOOL more = Thread32First(snapshot.get(), &entry); more;
         more = Thread32Next(snapshot.get(), &entry)) {
        if (entry.th32OwnerProcessID == self) {
            ++count;
        }
    }
    return count;
}

int rf_threads_still_starting() {
    const int listed = rf_process_thread_count();
    if (listed < 1) {
        return 0;
    }
    const LONG running = g_threads_attached - g_threads_detached;
    return running >= listed - 1 ? 0 : listed - 1 - static_cast<int>(running);
}

bool rf_wait_for_starting_threads(DWORD timeout_ms) {
    const DWORD start = GetTickCount();
    while (rf_threads_still_starting() > 0) {
        if (GetTickCount() - start >= timeout_ms) {
            return false;
        }
        Sleep(1);
    }
    return true;
}

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    rf_wait_for_starting_threads(5000);
    return result;
}
