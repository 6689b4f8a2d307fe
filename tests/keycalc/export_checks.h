// Checks shared by the tests that find the library's exports by name (the native library and
// the Windows DLL), so that both hold them to the same keys.
#ifndef RF_TESTS_KEYCALC_EXPORT_CHECKS_H
#define RF_TESTS_KEYCALC_EXPORT_CHECKS_H

#include <gtest/gtest.h>

#include "key_cases.h"
#include "tumbrel.h"

namespace keycases {

// The keys of the shared table: by the formula under the configured constants, and the listed
// ones when those are the defaults.
inline void ExpectTableKeys(tumbrel_cala_key_fn key, tumbrel_cala_keyop_fn keyOp) {
    const bool defaults = kConfigured == kDefaults;
    for (const auto& c : kCases) {
        Key k{}, kop{};
        key(c.serial.data(), k.data());
        keyOp(c.serial.data(), c.opkey.data(), kop.data());
        EXPECT_EQ(k, ExpectedKey(kConfigured, c.serial));
        EXPECT_EQ(kop, ExpectedKeyOp(kConfigured, c.serial, c.opkey));
        if (defaults) {
            EXPECT_EQ(k, c.key);
            EXPECT_EQ(kop, c.keyOp);
        }
    }
}

// The sample exports: fnTumbrel gives 42, nTumbrel is 0, the class constructs and its assignment
// returns the target. Ctor and Assign are the member functions' pointer types on the platform.
template <typename Ctor, typename Assign>
void ExpectSamples(int (*fn)(), const int* n, Ctor ctor, Assign assign) {
    ASSERT_TRUE(fn && n && ctor && assign);
    EXPECT_EQ(fn(), 42);
    EXPECT_EQ(*n, 0);
    alignas(8) unsigned char a[8], b[8];
    ctor(a);
    ctor(b);
    EXPECT_EQ(assign(b, a), static_cast<void*>(b));
}

}  // namespace keycases

#endif
