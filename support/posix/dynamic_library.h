// Loading a shared library: bound at once (a missing symbol fails the load, not a later call)
// and kept to itself (its symbols do not resolve other libraries' references).
#pragma once

#include <string>

namespace rfposix {

// The handle, or null with the loader's reason in *error when error is given.
void* open_library(const std::string& path, std::string* error = nullptr);
// Null is ignored.
void close_library(void* handle);
// The address of name, or null when absent or when handle is null.
void* library_symbol(void* handle, const char* name);

}  // namespace rfposix
