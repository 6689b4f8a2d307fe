// One reference to a shared library for the life of the object, as a host takes it: loaded by
// file name (the system's search) or by path, names looked up in it, and an unload that tells
// whether the library really left the process. Header only, both targets; on POSIX the loading
// itself is rf_posix's.
#pragma once

#include <cstddef>
#include <string>
#include <utility>

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>

#include "dynamic_library.h"
#endif

namespace rftest {

class LoadedLibrary {
  public:
#ifdef _WIN32
    using Name = std::wstring;
    using Handle = HMODULE;
#else
    using Name = std::string;
    using Handle = void*;
#endif

    // Nothing loaded.
    LoadedLibrary() = default;
    // Loads the library (a UTF-8 name on Windows too); ok() tells whether it did.
    explicit LoadedLibrary(const std::string& name_or_path) {
        load(native_name(name_or_path));
    }
#ifdef _WIN32
    explicit LoadedLibrary(const std::wstring& name_or_path) {
        load(name_or_path);
    }
#endif

    // The library of that name or path if the process has it loaded already (never loads it),
    // with a reference of its own, so that it cannot leave while this object reaches into it.
    static LoadedLibrary if_loaded(const std::string& name_or_path) {
        return reach(native_name(name_or_path));
    }
#ifdef _WIN32
    static LoadedLibrary if_loaded(const std::wstring& name_or_path) {
        return reach(name_or_path);
    }
#endif

    // Whether a library of that name or path is in the process; takes no reference.
    static bool is_loaded(const std::string& name_or_path) {
        return resident(native_name(name_or_path));
    }
#ifdef _WIN32
    static bool is_loaded(const std::wstring& name_or_path) {
        return resident(name_or_path);
    }
#endif

    ~LoadedLibrary() {
        release();
    }
    LoadedLibrary(const LoadedLibrary&) = delete;
    LoadedLibrary& operator=(const LoadedLibrary&) = delete;
    LoadedLibrary(LoadedLibrary&& other) noexcept {
        *this = std::move(other);
    }
    LoadedLibrary& operator=(LoadedLibrary&& other) noexcept {
        if (this != &other) {
            release();
            handle_ = std::exchange(other.handle_, nullptr);
            name_ = std::move(other.name_);
            error_ = std::move(other.error_);
        }
        return *this;
    }

    bool ok() const {
        return handle_ != nullptr;
    }
    // The loader's message when nothing is loaded.
    const std::string& error() const {
        return error_;
    }

    // The address of `name` (or, on Windows, of an ordinal through MAKEINTRESOURCEA), null when
    // absent or when nothing is loaded.
    void* symbol(const char* name) const {
        if (handle_ == nullptr) {
            return nullptr;
        }
#ifdef _WIN32
        return reinterpret_cast<void*>(GetProcAddress(handle_, name));
#else
        return rfposix::library_symbol(handle_, name);
#endif
    }
    // The same as a function or data pointer of type F.
    template <typename F>
    F find(const char* name) const {
        return reinterpret_cast<F>(symbol(name));
    }

    // Gives up this reference and tells whether the library left the process with it (true
    // too when nothing was loaded).
    bool unload() {
        if (handle_ == nullptr) {
            return true;
        }
        release();
        return !resident(name_);
    }

  private:
#ifdef _WIN32
    void load(const Name& name) {
        name_ = name;
        handle_ = LoadLibraryW(name_.c_str());
        if (handle_ == nullptr) {
            error_ =
                narrow(name_) + ": LoadLibrary failed, error " + std::to_string(GetLastError());
        }
    }
    static LoadedLibrary reach(const Name& name) {
        LoadedLibrary library;
        library.name_ = name;
        if (!GetModuleHandleExW(0, name.c_str(), &library.handle_)) {
            library.handle_ = nullptr;
        }
        library.not_loaded_error();
        return library;
    }
    static bool resident(const Name& name) {
        return GetModuleHandleW(name.c_str()) != nullptr;
    }

    static std::wstring native_name(const std::string& utf8) {
        const int size =
            MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
        std::wstring wide(static_cast<std::size_t>(size), L'\0');
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), &wide[0], size);
        return wide;
    }
    static std::string narrow(const std::wstring& wide) {
        const int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                             nullptr, 0, nullptr, nullptr);
        std::string utf8(static_cast<std::size_t>(size), '\0');
        WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), &utf8[0], size,
                            nullptr, nullptr);
        return utf8;
    }
#else
    // Bound at once and kept to itself, as rf_posix loads.
    void load(const Name& name) {
        name_ = name;
        handle_ = rfposix::open_library(name_, &error_);
    }
    static LoadedLibrary reach(const Name& name) {
        LoadedLibrary library;
        library.name_ = name;
        library.handle_ = ::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
        library.not_loaded_error();
        return library;
    }
    static bool resident(const Name& name) {
        void* const handle = ::dlopen(name.c_str(), RTLD_NOW | RTLD_NOLOAD);
        rfposix::close_library(handle);
        return handle != nullptr;
    }
    static const std::string& native_name(const std::string& name) {
        return name;
    }
    static const std::string& narrow(const std::string& name) {
        return name;
    }
#endif

    void not_loaded_error() {
        if (handle_ == nullptr) {
            error_ = narrow(name_) + ": not loaded in this process";
        }
    }
    void release() {
        if (handle_ != nullptr) {
#ifdef _WIN32
            FreeLibrary(handle_);
#else
            rfposix::close_library(handle_);
#endif
            handle_ = nullptr;
        }
    }

    Handle handle_ = nullptr;
    Name name_;
    std::string error_;
};

}  // namespace rftest
