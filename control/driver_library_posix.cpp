/*
 * Backs DriverModule with the platform's dynamic loader and works out the control's own folder.
 * Load, Find and Free share one handle: Load releases the old library before trying the new one,
 * and Find answers from whatever Load left. A failed Load therefore leaves the module empty, not
 * on its former library.
 */
#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string>

#include "driver_library.h"
#include "dynamic_library.h"
#include "search_path.h"

void DriverModule::Load(const PathString& folder) {
    Free();
    if (!folder.empty()) {
        const std::string path = folder + "/" + DriverFileName();
        handle_ = rfposix::open_library(path);
    }
    if (handle_ == nullptr && rfposix::search_path_is_absolute()) {
        handle_ = rfposix::open_library(DriverFileName());
    }
}

void DriverModule::Free() {
    rfposix::close_library(handle_);
    handle_ = nullptr;
}

void* DriverModule::Find(const char* name) const {
    return rfposix::library_symbol(handle_, name);
}

PathString OwnFolder() {
    std::string path;
    Dl_info info{};
    // Unlike most POSIX calls, dladdr returns zero on failure.
    if (dladdr(reinterpret_cast<void*>(&OwnFolder), &info) != 0 && info.dli_fname != nullptr) {
        path = info.dli_fname;
    }
    // The main program may be reported by the name it was started with.
    if (path.empty() || path[0] != '/') {
        char exe[PATH_MAX];
        // readlink writes no terminator, so the string is built from the returned length.
        const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
        path = n > 0 ? std::string(exe, static_cast<std::size_t>(n)) : std::string();
    }
    const std::string::size_type slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

bool IsAbsoluteFolder(const PathString& folder) {
    return !folder.empty() && folder[0] == '/';
}

PathString DriverFileName() {
    return "libRFDLL32.so";
}
