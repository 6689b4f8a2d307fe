#include <io.h>
#include <windows.h>

#include <cstdio>
#include <cstring>

#include "host_platform.h"
#include "transport.h"

namespace skerrick_tool {

namespace {

std::string last_error_text() {
    const DWORD code = GetLastError();
    char text[256] = {};
    const DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, code, 0, text, sizeof text, nullptr);
    std::string out = n > 0 ? std::string(text, n) : std::string();
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' ')) {
        out.pop_back();
    }
    return "error " + std::to_string(code) + (out.empty() ? "" : " (" + out + ")");
}

// The one temporary file of a pending dump, for the console's control handler, which runs on a
// thread of its own when Ctrl+C, Ctrl+Break or closing the window ends the program.
char pending_temp[MAX_PATH * 4];
volatile LONG pending_set = 0;

BOOL WINAPI drop_pending(DWORD) {
    if (InterlockedCompareExchange(&pending_set, 0, 0) != 0) {
        // The file was opened for sharing deletion: it goes when the process closes its handle.
        DeleteFileA(pending_temp);
    }
    return FALSE;  // the next handler, finally the default one, ends the process
}

void watch_pending(const std::string& temp) {
    if (temp.size() >= sizeof pending_temp) {
        return;
    }
    InterlockedExchange(&pending_set, 0);
    std::memcpy(pending_temp, temp.c_str(), temp.size() + 1);
    InterlockedExchange(&pending_set, 1);
    SetConsoleCtrlHandler(drop_pending, TRUE);
}

void unwatch_pending() {
    InterlockedExchange(&pending_set, 0);
    SetConsoleCtrlHandler(drop_pending, FALSE);
}

}  // namespace

DriverLibrary::~DriverLibrary() {
    if (handle_ != nullptr) {
        FreeLibrary(static_cast<HMODULE>(handle_));
    }
}

bool DriverLibrary::open(const std::string& path, std::string* error) {
    // A full path loads that file and its own folder's dependencies; a bare name uses the safe
    // default folders (the program's folder and System32, not the current directory).
    const bool has_folder = path.find_first_of("\\/") != std::string::npos;
    handle_ = LoadLibraryExA(
        path.c_str(), nullptr,
        has_folder ? LOAD_WITH_ALTERED_SEARCH_PATH : LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
    if (handle_ == nullptr) {
        *error = last_error_text();
        return false;
    }
    return true;
}

void* DriverLibrary::symbol(const char* name) const {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle_), name));
}

std::string driver_file_name() {
    return "Skerrick.dll";
}

bool stderr_is_terminal() {
    return _isatty(_fileno(stderr)) != 0;
}
bool stdout_is_terminal() {
    return _isatty(_fileno(stdout)) != 0;
}

bool prepare_port(int, const std::string& device, std::string* error, bool* usage) {
    if (!device.empty()) {
        *error = "--device is for Linux; on Windows the port index names COM<index+1>";
        *usage = true;
        return false;
    }
    return true;
}

bool port_held_elsewhere(int port, std::string* device) {
    // The line the driver opens for the port, as its own resolver says.
    const skerrick::PortRoute route = skerrick::resolve_port(port, skerrick::system_environment());
    if (route.transport->reach != skerrick::Reach::serial_line || route.device.empty()) {
        return false;
    }
    const std::string& name = route.device;
    HANDLE h = CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                           nullptr);
    if (h != INVALID_HANDLE_VALUE) {
        CloseHandle(h);
        return false;
    }
    if (GetLastError() == ERROR_ACCESS_DENIED || GetLastError() == ERROR_SHARING_VIOLATION) {
        *device = name;
        return true;
    }
    return false;
}

bool read_regular_file(const std::string& path, std::size_t cap, std::string* content,
                       std::string* error) {
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        *error = "cannot open " + path + ": " + last_error_text();
        return false;
    }
    LARGE_INTEGER size{};
    if (GetFileType(h) != FILE_TYPE_DISK || !GetFileSizeEx(h, &size)) {
        CloseHandle(h);
        *error = path + " is not a regular file";
        return false;
    }
    if (static_cast<unsigned long long>(size.QuadPart) > cap) {
        CloseHandle(h);
        *error = path + " is too big (" + std::to_string(size.QuadPart) + " bytes; at most " +
                 std::to_string(cap) + ")";
        return false;
    }
    std::string all(static_cast<std::size_t>(size.QuadPart), '\0');
    DWORD got = 0;
    const BOOL ok =
        all.empty() || ReadFile(h, &all[0], static_cast<DWORD>(all.size()), &got, nullptr);
    CloseHandle(h);
    if (!ok || got != all.size()) {
        *error = "cannot read " + path;
        return false;
    }
    *content = std::move(all);
    return true;
}

struct PendingFile::Pending {
    std::string path;
    std::string temp;
    HANDLE handle = nullptr;
};

PendingFile::PendingFile() = default;

PendingFile::~PendingFile() {
    if (pending_ && pending_->handle != nullptr) {
        unwatch_pending();
        CloseHandle(pending_->handle);
        DeleteFileA(pending_->temp.c_str());
    }
}

bool PendingFile::create(const std::string& path, std::string* error) {
    auto pending = std::make_unique<Pending>();
    pending->path = path;
    pending->temp = path + ".tmp";
    HANDLE h = CreateFileA(pending->temp.c_str(), GENERIC_WRITE, FILE_SHARE_DELETE, nullptr,
                           CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        *error = "cannot create " + pending->temp + ": " + last_error_text();
        return false;
    }
    pending->handle = h;
    watch_pending(pending->temp);
    pending_ = std::move(pending);
    return true;
}

bool PendingFile::commit(const std::string& content, std::string* error) {
    if (!pending_ || pending_->handle == nullptr) {
        *error = "no file to write";
        return false;
    }
    Pending& p = *pending_;
    DWORD written = 0;
    const BOOL ok = WriteFile(p.handle, content.data(), static_cast<DWORD>(content.size()),
                              &written, nullptr) &&
                    written == content.size() && FlushFileBuffers(p.handle);
    const std::string why = ok ? std::string() : last_error_text();
    unwatch_pending();
    CloseHandle(p.handle);
    p.handle = nullptr;
    if (!ok) {
        DeleteFileA(p.temp.c_str());
        *error = "writing " + p.temp + " failed: " + why;
        return false;
    }
    if (!MoveFileExA(p.temp.c_str(), p.path.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        *error = "cannot rename " + p.temp + " to " + p.path + ": " + last_error_text();
        DeleteFileA(p.temp.c_str());
        return false;
    }
    return true;
}

}  // namespace skerrick_tool
