// A name looked up in a loaded library inside a test: a failure that names it when absent.
#pragma once

#include <gtest/gtest.h>

#include "loaded_library.h"

namespace rftest {

template <typename F>
F expect_symbol(const LoadedLibrary& library, const char* name) {
    const F found = library.find<F>(name);
    EXPECT_TRUE(found != nullptr) << name;
    return found;
}

}  // namespace rftest
