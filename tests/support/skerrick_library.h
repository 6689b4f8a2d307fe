// The reader driver loaded as a host loads it (libSkerrick.so, Skerrick.dll, by name or by
// path), with one pointer for each entry point of the list in skerrick.h. The library stays
// loaded for the life of the object.
#pragma once

#include <string>

#include "loaded_library.h"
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

    explicit SkerrickLibrary(const char* name_or_path = kName) : library_(name_or_path) {
        if (!library_.ok()) {
            error_ = library_.error();
            return;
        }
        std::string missing;
#define RFTEST_SKERRICK_BIND(ordinal, result, name, params) \
    name = library_.find<skerrick_##name##_fn>(#name);      \
    if (name == nullptr) {                                  \
        missing += missing.empty() ? #name : ", " #name;    \
    }
        SKERRICK_ENTRY_POINTS(RFTEST_SKERRICK_BIND, RFTEST_SKERRICK_BIND)
#undef RFTEST_SKERRICK_BIND
        if (!missing.empty()) {
            error_ = "entry points missing: " + missing;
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
        return library_.symbol(name);
    }

  private:
    LoadedLibrary library_;
    std::string error_;
};

}  // namespace rftest
