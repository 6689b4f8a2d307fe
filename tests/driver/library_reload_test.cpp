// Each Linux library unloads at its last dlclose and a new dlopen starts from the state of a
// first load, as a DLL does after FreeLibrary: nothing of a library may keep it resident.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <string>

#include "expect_symbol.h"
#include "loaded_library.h"

namespace {

using rftest::expect_symbol;

// One load of a library by its path; the guard unloads it.
class Loaded : public rftest::LoadedLibrary {
  public:
    explicit Loaded(const char* path) : LoadedLibrary(path) { EXPECT_TRUE(ok()) << error(); }
};

using CardNumberFn = std::int32_t (*)(char*);

std::string card_number(const Loaded& lib) {
    char buffer[32] = "untouched";
    const auto read = expect_symbol<CardNumberFn>(lib, "rf_rd_cardnum");
    if (read == nullptr || read(buffer) != 0) {
        return "<no answer>";
    }
    return buffer;
}

TEST(LibraryReload, SkerrickStartsAgainWithoutACardNumber) {
    for (int load = 0; load < 2; ++load) {
        SCOPED_TRACE("load " + std::to_string(load + 1));
        Loaded lib(SKERRICK_LIBRARY);
        EXPECT_EQ(card_number(lib), "") << "the card number of a first load";
        const auto begin = expect_symbol<std::int32_t (*)()>(lib, "link_begin");
        ASSERT_NE(begin, nullptr);
        EXPECT_EQ(begin(), 0);
        EXPECT_EQ(card_number(lib), " ");
        EXPECT_TRUE(lib.unload()) << "still loaded after its dlclose";
    }
}

TEST(LibraryReload, Rfdll32StartsAgainWithoutACardNumber) {
    setenv("SKERRICK_COM12", "/nonexistent/rfstack-reload-test", 1);
    for (int load = 0; load < 2; ++load) {
        SCOPED_TRACE("load " + std::to_string(load + 1));
        Loaded lib(RFDLL32_LIBRARY);
        EXPECT_EQ(card_number(lib), "");
        const auto link = expect_symbol<std::int32_t (*)(std::int32_t)>(lib, "rf_link_com");
        ASSERT_NE(link, nullptr);
        EXPECT_EQ(link(11), -1) << "no such device";
        EXPECT_EQ(card_number(lib), " ") << "the link began";
        EXPECT_TRUE(lib.unload()) << "still loaded after its dlclose";
    }
}

TEST(LibraryReload, TumbrelStartsAgainWithItsSampleVariableAtZero) {
    for (int load = 0; load < 2; ++load) {
        SCOPED_TRACE("load " + std::to_string(load + 1));
        Loaded lib(TUMBREL_LIBRARY);
        int* const n = expect_symbol<int*>(lib, "nTumbrel");
        ASSERT_NE(n, nullptr);
        EXPECT_EQ(*n, 0);
        *n = 5;
        EXPECT_TRUE(lib.unload()) << "still loaded after its dlclose";
    }
}

}  // namespace
