// libTumbrel.so loaded by name, as a host loads it: every export found under its name, the keys
// those of the shared table.
#include <gtest/gtest.h>

#include "expect_symbol.h"
#include "export_checks.h"
#include "loaded_library.h"
#include "tumbrel.h"

namespace {

class Library : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(library_.ok()) << library_.error(); }
    template <typename T>
    T Find(const char* name) {
        return rftest::expect_symbol<T>(library_, name);
    }
    const rftest::LoadedLibrary library_{"libTumbrel.so"};
};

TEST_F(Library, KeysAreThoseOfTheSharedTable) {
    auto key = Find<tumbrel_cala_key_fn>("Cala_Key");
    auto keyOp = Find<tumbrel_cala_keyop_fn>("Cala_KeyOP");
    ASSERT_TRUE(key && keyOp);
    keycases::ExpectTableKeys(key, keyOp);
}

TEST_F(Library, SampleExportsAreFoundUnderTheirDecoratedNames) {
    auto fn = Find<int (*)()>("_Z9fnTumbrelv");
    auto n = Find<int*>("nTumbrel");
    auto ctor = Find<void (*)(void*)>("_ZN8CTumbrelC1Ev");
    auto assign = Find<void* (*)(void*, const void*)>("_ZN8CTumbrelaSERKS_");
    keycases::ExpectSamples(fn, n, ctor, assign);
}

}  // namespace
