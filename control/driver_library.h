// Loading the outside driver library. The file is "RFDLL32.dll" on Windows and "libRFDLL32.so"
// on POSIX. It is looked for in a given folder first (normally the control's own folder), then
// through the platform's search limited to safe places, never in the current directory (which
// whoever starts the host may choose; a relative folder would be read against it too):
// - Windows: LoadLibraryExW of the full path with LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR |
//   LOAD_LIBRARY_SEARCH_DEFAULT_DIRS, then of the bare name with LOAD_LIBRARY_SEARCH_DEFAULT_DIRS
//   (the application's folder, System32 and added folders).
// - POSIX: dlopen of the full path, then of the bare name (the dynamic loader's own search:
//   run path, LD_LIBRARY_PATH, its cache and the system folders), the bare name only while
//   every entry of LD_LIBRARY_PATH is absolute (the loader reads an empty or relative entry
//   against the current directory).
#pragma once

#include "com_types.h"

// Holds one reference to the loaded library; empty when loading failed.
class DriverModule {
  public:
    DriverModule() = default;
    ~DriverModule() { Free(); }
    DriverModule(const DriverModule&) = delete;
    DriverModule& operator=(const DriverModule&) = delete;

    // Loads the driver as described above; replaces (and frees) any library held before.
    void Load(const PathString& folder);
    // Drops the reference; the module is empty afterwards.
    void Free();
    bool empty() const { return handle_ == nullptr; }
    // The entry point of that name, or null when absent or when nothing is loaded.
    void* Find(const char* name) const;

  private:
    void* handle_ = nullptr;
};

// The folder (no trailing separator) of the module that holds this code: the control's DLL, or
// the program it is linked into.
PathString OwnFolder();

// Whether `folder` is an absolute path on this platform (POSIX: starts with '/'; Windows: a drive
// letter with its separator, or a UNC path).
bool IsAbsoluteFolder(const PathString& folder);

// The file name of the driver library on this platform.
PathString DriverFileName();
