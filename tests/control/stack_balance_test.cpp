// Each entry point of the test driver removes its own arguments from the stack, in the number the
// control's slot types give: a mismatch of convention or arity shows as a moved stack pointer.
#include <gtest/gtest.h>

#include <windows.h>

#include "entry_points.h"
#include "loaded_library.h"
#include "stack_measure.h"
#include "test_support.h"

// The shared measurement (tests/wine/stack_measure.h), in this file's argument types.
static int rf_call_measured(void* fn, const int* args, int count, int* moved) {
    return static_cast<int>(
        rf_stack_after_call(fn, reinterpret_cast<const std::uint32_t*>(args), count, moved));
}

namespace {

template <typename R, typename... A>
constexpr int Arity(R(RF_API*)(A...)) {
    return sizeof...(A);
}

TEST(StackBalance, TheMeasurementSeesArgumentsLeftByACallerClearsFunction) {
    TestDriver driver(VariantFolder("full"));
    ASSERT_TRUE(driver.ok());
    void* getCall = rftest::LoadedLibrary::if_loaded(L"RFDLL32.dll").symbol("tdrv_get_call");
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
    const auto module = rftest::LoadedLibrary::if_loaded(L"RFDLL32.dll");
    ASSERT_TRUE(module.ok()) << module.error();
    static char buffer[100];
    int args[8];
    for (int& a : args) {
        a = static_cast<int>(reinterpret_cast<INT_PTR>(buffer));
    }
#define RF_CHECK_STACK(name, params)                                      \
    {                                                                     \
        SCOPED_TRACE(#name);                                              \
        void* fn = module.symbol(#name);                                  \
        ASSERT_NE(fn, nullptr);                                           \
        int moved = -1;                                                   \
        rf_call_measured(fn, args, Arity(rfdriver::name##_fn{}), &moved); \
        EXPECT_EQ(moved, 0);                                              \
    }
    RF_ENTRY_POINTS(RF_CHECK_STACK)
#undef RF_CHECK_STACK
}

}  // namespace
