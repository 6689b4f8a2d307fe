/*
 * Backs DriverModule with the Windows loader and works out the folder of the module containing
 * this code. Load tries the given folder first and falls back to the bare name only while the
 * handle is still null. Find and Free then work on that one handle.
 */
#include <string>

#include "driver_library.h"

namespace {

constexpr DWORD kFromFolderFlags =
    LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS;

}  // namespace

void DriverModule::Load(const PathString& folder) {
    Free();
    if (!folder.empty()) {
        const std::wstring path = folder + L"\\" + DriverFileName();
        HMODULE module = LoadLibraryExW(path.c_str(), nullptr, kFromFolderFlags);
        // Systems without the search flags refuse them; a full path is safe without them.
        if (module == nullptr && GetLastError() == ERROR_INVALID_PARAMETER) {
            // This flag makes the loader look for the driver's own dependencies in the driver's
            // folder.
            module = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
        }
        handle_ = module;
    }
    // Then the bare name, through the default directories.
    if (handle_ == nullptr) {
        handle_ =
            LoadLibraryExW(DriverFileName().c_str(), nullptr, LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
    }
}

void DriverModule::Free() {
    // Load and the destructor both call this, possibly with nothing loaded, so an empty module is
    // left alone.
    if (handle_ != nullptr) {
        FreeLibrary(static_cast<HMODULE>(handle_));
        handle_ = nullptr;
    }
}

void* DriverModule::Find(const char* name) const {
    if (handle_ == nullptr) {
        return nullptr;
    }
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle_), name));
}

PathString OwnFolder() {
    HMODULE self = nullptr;
    // The address of this very function identifies the module; no reference is taken, so none
    // needs releasing.
    if (!GetModuleHandleExW(
            GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
            reinterpret_cast<LPCWSTR>(&OwnFolder), &self)) {
        return std::wstring();
    }
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(self, &path[0], static_cast<DWORD>(path.size()));
        if (n == 0) {
            return std::wstring();
        }
        // A truncated name returns the full buffer size, so only a smaller count is complete. A
        // 300-character path fails at 260 and fits after doubling to 520.
        if (n < path.size()) {
            path.resize(n);
            break;
        }
        path.resize(path.size() * 2);
    }
    const std::wstring::size_type slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

bool IsAbsoluteFolder(const PathString& folder) {
    const auto separator = [](wchar_t c) { return c == L'\\' || c == L'/'; };
    // "C:\x" passes, but "C:x" does not: it is relative to that drive's current directory.
    if (folder.size() >= 3 && folder[1] == L':' && separator(folder[2])) {
        const wchar_t drive = folder[0];
        return (drive >= L'A' && drive <= L'Z') || (drive >= L'a' && drive <= L'z');
    }
    return folder.size() >= 3 && separator(folder[0]) && separator(folder[1]);
}

PathString DriverFileName() {
    return L"RFDLL32.dll";
}
