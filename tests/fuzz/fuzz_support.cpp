#include <cstdio>
#include <cstdlib>

#include "fuzz_input.h"

void rf_fuzz_fail(const char* file, int line, const char* condition) {
    std::fprintf(stderr, "%s:%d: property does not hold: %s\n", file, line, condition);
    std::abort();
}
