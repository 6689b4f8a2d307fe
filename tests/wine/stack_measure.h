// Measures the calling convention of a 32-bit Windows function from outside: pushes `count`
// 32-bit arguments, calls `fn` and reports where the stack pointer ends up relative to where a
// callee-clears (stdcall) function leaves it: 0 when the callee removed exactly its arguments,
// -4 * count when it removed none (caller-clears, cdecl). The stack is 16-byte aligned at the call.
#ifndef RF_TESTS_WINE_STACK_MEASURE_H
#define RF_TESTS_WINE_STACK_MEASURE_H

#include <cstdint>

extern "C" std::uint32_t rf_stack_after_call(const void* fn, const std::uint32_t* args, int count,
                                             std::int32_t* esp_delta);

#endif
