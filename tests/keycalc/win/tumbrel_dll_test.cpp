// Tumbrel.dll under Wine: loaded by name, the calculators caller-clears, the keys those of the
// shared table (the ones the native library gives), the sample exports in place.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>

#include "expect_symbol.h"
#include "export_checks.h"
#include "loaded_library.h"
#include "stack_measure.h"
#include "tumbrel.h"

namespace {

class Dll : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(library_.ok()) << library_.error(); }
    template <typename T>
    T Find(const char* name) {
        return rftest::expect_symbol<T>(library_, name);
    }
    const rftest::LoadedLibrary library_{L"Tumbrel.dll"};
};

TEST_F(Dll, KeysAreThoseOfTheSharedTable) {
    auto key = Find<tumbrel_cala_key_fn>("Cala_Key");
    auto keyOp = Find<tumbrel_cala_keyop_fn>("Cala_KeyOP");
    ASSERT_TRUE(key && keyOp);
    keycases::ExpectTableKeys(key, keyOp);
}

// Caller-clears: the function leaves its arguments on the stack, whatever their number.
TEST_F(Dll, CalculatorsLeaveTheirArgumentsToTheCaller) {
    const void* key = library_.symbol("Cala_Key");
    const void* keyOp = library_.symbol("Cala_KeyOP");
    ASSERT_TRUE(key && keyOp);
    static unsigned char serial[4] = {0x11, 0x03, 0x13, 0x7F};
    static unsigned char opkey[6] = {1, 2, 3, 4, 5, 6};
    static unsigned char out[6];
    const auto addr = [](const void* p) {
        return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(p));
    };
    const std::uint32_t keyArgs[2] = {addr(serial), addr(out)};
    const std::uint32_t opArgs[3] = {addr(serial), addr(opkey), addr(out)};
    std::int32_t delta = 0;
    rf_stack_after_call(key, keyArgs, 2, &delta);
    EXPECT_EQ(delta, -8);
    rf_stack_after_call(keyOp, opArgs, 3, &delta);
    EXPECT_EQ(delta, -12);
    EXPECT_EQ(out[0], static_cast<unsigned char>(0x7F + 1));  // D0 = S3 + P0 of the last call
}

TEST_F(Dll, SampleExportsAreFoundUnderTheirDecoratedNames) {
    auto fn = Find<int (*)()>("_Z9fnTumbrelv");
    auto n = Find<int*>("nTumbrel");
    auto ctor = Find<void(__thiscall*)(void*)>("_ZN8CTumbrelC1Ev");
    auto assign = Find<void*(__thiscall*)(void*, const void*)>("_ZN8CTumbrelaSERKS_");
    keycases::ExpectSamples(fn, n, ctor, assign);
}

}  // namespace
