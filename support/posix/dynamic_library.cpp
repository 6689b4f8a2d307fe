/*
 * Wraps dlopen, dlsym and dlclose around a raw handle, which the caller has to close itself.
 */
#include "dynamic_library.h"

#include <dlfcn.h>

namespace rfposix {

void* open_library(const std::string& path, std::string* error) {
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr && error != nullptr) {
        // dlerror clears its message when read, so it is called once and kept.
        const char* why = ::dlerror();
        *error = why != nullptr ? why : "unknown reason";
    }
    return handle;
}

void close_library(void* handle) {
    if (handle != nullptr) {
        ::dlclose(handle);
    }
}

void* library_symbol(void* handle, const char* name) {
    return handle == nullptr ? nullptr : ::dlsym(handle, name);
}

}  // namespace rfposix
