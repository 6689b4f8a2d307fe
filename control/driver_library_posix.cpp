#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string>

#include "driver_library.h"

namespace {

// Whether every entry of LD_LIBRARY_PATH is absolute (an empty entry: a doubled or trailing
// colon, as scripts often leave).
bool LoaderSearchAvoidsCurrentDirectory() {
    const char* list = std::getenv("LD_LIBRARY_PATH");
    if (list == nullptr || *list == '\0') {
        return true;
    }
    const std::string paths = list;
    std::string::size_type start = 0;
    for (;;) {
        const std::string::size_type end = paths.find_first_of(":;", start);
        if (paths.compare(start, 1, "/") != 0) {  // empty or relative
            return false;
        }
        if (end == std::string::npos) {
            return true;
        }
        start = end + 1;
    }
}

}  // namespace

void DriverModule::Load(const PathString& folder) {
    Free();
    if (!folder.empty()) {
        const std::string path = folder + "/" + DriverFileName();
        handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    }
    if (handle_ == nullptr && LoaderSearchAvoidsCurrentDirectory()) {
        handle_ = dlopen(DriverFileName().c_str(), RTLD_NOW | RTLD_LOCAL);
    }
}

void DriverModule::Free() {
    if (handle_ != nullptr) {
        dlclose(handle_);
        handle_ = nullptr;
    }
}

void* DriverModule::Find(const char* name) const {
    return handle_ == nullptr ? nullptr : dlsym(handle_, name);
}

PathString OwnFolder() {
    std::string path;
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&OwnFolder), &info) != 0 && info.dli_fname != nullptr) {
        path = info.dli_fname;
    }
    // The main program may be reported by the name it was started with.
    if (path.empty() || path[0] != '/') {
        char exe[PATH_MAX];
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
