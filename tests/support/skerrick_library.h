// The reader driver loaded as a host loads it (libSkerrick.so, Skerrick.dll, by name or by
// path), with one pointer for each entry point of the list in skerrick.h. The library stays
// loaded for the life of the object.
#pragma once

#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include "skerrick.h"

namespace rftest {

// One pointer per entry point, named after it; null when the library lacks the name.
struct SkerrickEntryPoints {
#define RFTEST_SKERRICK_SLOT(ordinal, result, name, params) skerrick_##name##_fn name = nullptr;
    SKERRICK_ENTRY_POINTS(RFTEST_SKERRICK_SLOT, RFTEST_SKERRICK_SLOT)
#undef RFTEST_SKERRICK_SLOT
};

class SkerrickLibrary : public SkerrickEntryPoints {
  public:
#ifdef _WIN32
    static constexpr const char* kName = "Skerrick.dll";
#else
    static constexpr const char* kName = "libSkerrick.so";
#endif

    explicit SkerrickLibrary(const char* name_or_path = kName) {
#ifdef _WIN32
        handle_ = LoadLibraryA(name_or_path);
        if (handle_ == nullptr) {
            error_ = std::string(name_or_path) + ": LoadLibraryA failed, error " +
                     std::to_string(GetLastError());
            return;
        }
#else
        handle_ = ::dlopen(name_or_path, RTLD_NOW | RTLD_LOCAL);
        if (handle_ == nullptr) {
            const char* why = ::dlerror();
            error_ = why != nullptr ? why : name_or_path;
            return;
        }
#endif
        std::string missing;
#define RFTEST_SKERRICK_BIND(ordinal, result, name, params)       \
    name = reinterpret_cast<skerrick_##name##_fn>(symbol(#name)); \
    if (name == nullptr) {                                        \
        missing += missing.empty() ? #name : ", " #name;          \
    }
        SKERRICK_ENTRY_POINTS(RFTEST_SKERRICK_BIND, RFTEST_SKERRICK_BIND)
#undef RFTEST_SKERRICK_BIND
        if (!missing.empty()) {
            error_ = "entry points missing: " + missing;
        }
    }
    ~SkerrickLibrary() {
        if (handle_ != nullptr) {
#ifdef _WIN32
            FreeLibrary(handle_);
#else
            ::dlclose(handle_);
#endif
        }
    }
    SkerrickLibrary(const SkerrickLibrary&) = delete;
    SkerrickLibrary& operator=(const SkerrickLibrary&) = delete;

    // True when the library loaded and every entry point of the list resolved.
    bool ok() const {
        return error_.empty();
    }
    // Why not: the loader's message, or the names that did not resolve.
    const std::string& error() const {
        return error_;
    }

    // Any name looked up in the library, null when absent (or nothing loaded).
    void* symbol(const char* name) const {
        if (handle_ == nullptr) {
            return nullptr;
        }
#ifdef _WIN32
        return reinterpret_cast<void*>(GetProcAddress(handle_, name));
#else
        return ::dlsym(handle_, name);
#endif
    }

  private:
#ifdef _WIN32
    HMODULE handle_ = nullptr;
#else
    void* handle_ = nullptr;
#endif
    std::string error_;
};

}  // namespace rftest
