#include <io.h>
#include <windows.h>

#include <cstdio>

#include "host_platform.h"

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

std::string program_folder() {
    char path[MAX_PATH] = {};
    const DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) {
        return {};
    }
    std::string folder(path, n);
    folder.erase(folder.find_last_of("\\/") + 1);
    return folder;
}

bool file_exists(const std::string& path) {
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool stderr_is_terminal() {
    return _isatty(_fileno(stderr)) != 0;
}
bool stdin_is_terminal() {
    return _isatty(_fileno(stdin)) != 0;
}

bool prepare_port(int, const std::string& device, std::string* error) {
    if (!device.empty()) {
        *error = "--device is for Linux; on Windows the port index names COM<index+1>";
        return false;
    }
    return true;
}

PendingFile::~PendingFile() {
    if (handle_ != nullptr) {
        CloseHandle(handle_);
        DeleteFileA(temp_.c_str());
    }
}

bool PendingFile::create(const std::string& path, std::string* error) {
    path_ = path;
    temp_ = path + ".tmp";
    HANDLE h = CreateFileA(temp_.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        *error = "cannot create " + temp_ + ": " + last_error_text();
        return false;
    }
    handle_ = h;
    return true;
}

bool PendingFile::commit(const std::string& content, std::string* error) {
    DWORD written = 0;
    const BOOL ok =
        WriteFile(handle_, content.data(), static_cast<DWORD>(content.size()), &written, nullptr) &&
        written == content.size() && FlushFileBuffers(handle_);
    const std::string why = ok ? std::string() : last_error_text();
    CloseHandle(handle_);
    handle_ = nullptr;
    if (!ok) {
        DeleteFileA(temp_.c_str());
        *error = "writing " + temp_ + " failed: " + why;
        return false;
    }
    if (!MoveFileExA(temp_.c_str(), path_.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        *error = "cannot rename " + temp_ + " to " + path_ + ": " + last_error_text();
        DeleteFileA(temp_.c_str());
        return false;
    }
    return true;
}

}  // namespace skerrick_tool
