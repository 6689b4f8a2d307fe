// The Windows test programs' own main() (test_main_win32.cpp) and what it knows of the threads
// of the process.
#ifndef RF_TESTS_WINE_TEST_MAIN_WIN32_H
#define RF_TESTS_WINE_TEST_MAIN_WIN32_H

#include <windows.h>

// Threads of this process as the system lists them, a thread that has not started running yet
// included; -1 when they cannot be listed.
int rf_process_thread_count();

// Threads of this process, other than its first, that have not yet reached their start-up
// notification (DLL_THREAD_ATTACH), or that have ended and are still listed.
int rf_threads_still_starting();

// Waits until no thread counts as still starting, for at most timeout_ms; false on time-out.
bool rf_wait_for_starting_threads(DWORD timeout_ms);

#endif
