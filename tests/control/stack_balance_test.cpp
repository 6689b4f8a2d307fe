// Each entry point of the test driver removes its own arguments from the stack, in the number the
// control's slot types give: a mismatch of convention or arity shows as a moved stack pointer.
#include <gtest/gtest.h>

#include <windows.h>

#include "entry_points.h"
#include "test_support.h"

// Pushes `count` arguments, calls `fn` and reports how far the stack pointer moved over the call.
asm(".text\n"
    ".globl _rf_call_measured\n"
    "_rf_call_measured:\n"
    "  pushl %ebp\n"
    "  movl %esp, %ebp\n"
    "  pushl %esi\n"
    "  pushl %edi\n"
    "  pushl %ebx\n"
    "  movl 12(%ebp), %edx\n"
    "  movl 16(%ebp), %ecx\n"
    "1:\n"
    "  testl %ecx, %ecx\n"
    "  jz 2f\n"
    "  decl %ecx\n"
    "  pushl (%edx,%ecx,4)\n"
    "  jmp 1b\n"
    "2:\n"
    "  movl 16(%ebp), %ecx\n"
    "  leal (%esp,%ecx,4), %esi\n"
    "  call *8(%ebp)\n"
    "  movl %esp, %ecx\n"
    "  subl %esi, %ecx\n"
    "  movl 20(%ebp), %edx\n"
    "  movl %ecx, (%edx)\n"
    "  leal -12(%ebp), %esp\n"
    "  popl %ebx\n"
    "  popl %edi\n"
    "  popl %esi\n"
    "  popl %ebp\n"
    "  ret\n");
extern "C" int rf_call_measured(void* fn, const int* args, int count, int* moved);

namespace {

template <typename R, typename... A>
constexpr int Arity(R(RF_API*)(A...)) {
    return sizeof...(A);
}

TEST(StackBalance, TheMeasurementSeesArgumentsLeftByACallerClearsFunction) {
    TestDriver driver(VariantFolder("full"));
    ASSERT_TRUE(driver.ok());
    void* getCall =
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"RFDLL32.dll"), "tdrv_get_call"));
    ASSERT_NE(getCall, nullptr);
    static TdrvCall call;
    const int args[2] = {-1, static_cast<int>(reinterpret_cast<INT_PTR>(&call))};
    int moved = 0;
    EXPECT_EQ(rf_call_measured(getCall, args, 2, &moved), 0);
    EXPECT_EQ(moved, -8);
}

TEST(StackBalance, EveryEntryPointRemovesExactlyItsOwnArguments) {
    const PathString folder = VariantFolder("full");
    TestDriver driver(folder);
    ASSERT_TRUE(driver.ok());
    HMODULE module = GetModuleHandleW(L"RFDLL32.dll");
    ASSERT_NE(module, nullptr);
    static char buffer[100];
    int args[8];
    for (int& a : args) {
        a = static_cast<int>(reinterpret_cast<INT_PTR>(buffer));
    }
#define RF_CHECK_STACK(name, params)                                       \
    {                                                                      \
        SCOPED_TRACE(#name);                                               \
        void* fn = reinterpret_cast<void*>(GetProcAddress(module, #name)); \
        ASSERT_NE(fn, nullptr);                                            \
        int moved = -1;                                                    \
        rf_call_measured(fn, args, Arity(rfdriver::name##_fn{}), &moved);  \
        EXPECT_EQ(moved, 0);                                               \
    }
    RF_ENTRY_POINTS(RF_CHECK_STACK)
#undef RF_CHECK_STACK
}

}  // namespace
