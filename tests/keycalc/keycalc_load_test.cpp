// libTumbrel.so loaded by name, as a host loads it: every export found under its name, the keys
// those of the shared table.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include "export_checks.h"
#include "tumbrel.h"

namespace {

class Library : public ::testing::Test {
  protected:
    void SetUp() override {
        handle_ = dlopen("libTumbrel.so", RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(handle_, nullptr) << dlerror();
    }
    void TearDown() override {
        if (handle_ != nullptr) {
            dlclose(handle_);
        }
    }
    template <typename T>
    T Find(const char* name) {
        void* p = dlsym(handle_, name);
        EXPECT_NE(p, nullptr) << name;
        return reinterpret_cast<T>(p);
    }
    void* handle_ = nullptr;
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
