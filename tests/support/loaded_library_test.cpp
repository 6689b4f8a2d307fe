// The tests' loader on a real library (the key calculator, loaded by name): the loader's message
// for a missing library, names found and not found, a view that never loads and keeps what it
// reaches, and an unload that tells a library still held elsewhere from one that left.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "loaded_library.h"

namespace {

#ifdef _WIN32
constexpr const char* kLibrary = "Tumbrel.dll";
constexpr const char* kAbsent = "rftest-absent.dll";
#else
constexpr const char* kLibrary = "libTumbrel.so";
constexpr const char* kAbsent = "librftest-absent.so";
#endif

// Cala_KeyOP's type (caller-clears, the default on every target).
using KeyOpFn = void (*)(const unsigned char*, const unsigned char*, unsigned char*);

using rftest::LoadedLibrary;

TEST(LoadedLibrary, AMissingLibraryLoadsNothingAndSaysWhy) {
    LoadedLibrary library(kAbsent);
    EXPECT_FALSE(library.ok());
    EXPECT_NE(library.error().find("rftest-absent"), std::string::npos) << library.error();
    EXPECT_EQ(library.symbol("Cala_Key"), nullptr);
    EXPECT_TRUE(library.unload());
}

TEST(LoadedLibrary, FindsItsNamesAsTypedPointersAndNullForOthers) {
    const LoadedLibrary library(kLibrary);
    ASSERT_TRUE(library.ok()) << library.error();
    EXPECT_TRUE(library.error().empty());
    const auto keyOp = library.find<KeyOpFn>("Cala_KeyOP");
    ASSERT_NE(keyOp, nullptr);
    const unsigned char serial[4] = {0x01, 0x02, 0x03, 0x04};
    const unsigned char opkey[6] = {0x10, 0x20, 0x30, 0x40, 0x50, 0x60};
    unsigned char out[6] = {};
    keyOp(serial, opkey, out);
    EXPECT_EQ(out[0], 0x14);  // S3 + P0
    EXPECT_EQ(out[1], 0x23);  // S2 + P1
    EXPECT_NE(library.find<int*>("nTumbrel"), nullptr);
    EXPECT_EQ(library.find<KeyOpFn>("Cala_KeyOp"), nullptr);
    EXPECT_EQ(library.symbol("no_such_name"), nullptr);
}

TEST(LoadedLibrary, AViewNeverLoadsAndHoldsWhatItReaches) {
    ASSERT_FALSE(LoadedLibrary::is_loaded(kLibrary));
    {
        LoadedLibrary none = LoadedLibrary::if_loaded(kLibrary);
        EXPECT_FALSE(none.ok());
        EXPECT_NE(none.error().find("not loaded"), std::string::npos) << none.error();
    }
    EXPECT_FALSE(LoadedLibrary::is_loaded(kLibrary));

    LoadedLibrary owner(kLibrary);
    ASSERT_TRUE(owner.ok()) << owner.error();
    EXPECT_TRUE(LoadedLibrary::is_loaded(kLibrary));
    LoadedLibrary view = LoadedLibrary::if_loaded(kLibrary);
    ASSERT_TRUE(view.ok()) << view.error();
    EXPECT_EQ(view.symbol("Cala_Key"), owner.symbol("Cala_Key"));
    EXPECT_FALSE(owner.unload()) << "the view's reference keeps it";
    EXPECT_FALSE(owner.ok());
    EXPECT_NE(view.symbol("Cala_Key"), nullptr);
    EXPECT_TRUE(view.unload()) << "the last reference gone";
    EXPECT_FALSE(LoadedLibrary::is_loaded(kLibrary));
}

TEST(LoadedLibrary, AMoveHandsOverTheOneReference) {
    LoadedLibrary first(kLibrary);
    ASSERT_TRUE(first.ok()) << first.error();
    LoadedLibrary second(std::move(first));
    EXPECT_FALSE(first.ok());  // the moved-from state
    EXPECT_EQ(first.symbol("Cala_Key"), nullptr);
    ASSERT_TRUE(second.ok());
    LoadedLibrary third;
    third = std::move(second);
    EXPECT_TRUE(LoadedLibrary::is_loaded(kLibrary));
    EXPECT_NE(third.symbol("Cala_Key"), nullptr);
    EXPECT_TRUE(third.unload()) << "one reference only, so it leaves";
    EXPECT_FALSE(LoadedLibrary::is_loaded(kLibrary));
}

}  // namespace
