// Each Linux library unloads at its last dlclose and a new dlopen starts from the state of a
// first load, as a DLL does after FreeLibrary: nothing of a library may keep it resident.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <string>

namespace {

// One load of a library by its path; the guard unloads it.
class Loaded {
  public:
    explicit Loaded(const char* path) : path_(path), handle_(dlopen(path, RTLD_NOW | RTLD_LOCAL)) {
        EXPECT_NE(handle_, nullptr) << dlerror();
    }
    ~Loaded() { unload(); }
    Loaded(const Loaded&) = delete;
    Loaded& operator=(const Loaded&) = delete;

    template <typename T>
    T find(const char* name) const {
        void* p = handle_ == nullptr ? nullptr : dlsym(handle_, name);
        EXPECT_NE(p, nullptr) << name;
        return reinterpret_cast<T>(p);
    }
    // Unloads it and tells whether the library left the process.
    bool unload() {
        if (handle_ == nullptr) {
            return true;
        }
        dlclose(handle_);
        handle_ = nullptr;
        void* still = dlopen(path_, RTLD_NOW | RTLD_NOLOAD);
        if (still != nullptr) {
            dlclose(still);
            return false;
        }
        return true;
    }

  private:
    const char* path_;
    void* handle_;
};

using CardNumberFn = std::int32_t (*)(char*);

std::string card_number(const Loaded& lib) {
    char buffer[32] = "untouched";
    const auto read = lib.find<CardNumberFn>("rf_rd_cardnum");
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
        const auto begin = lib.find<std::int32_t (*)()>("link_begin");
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
        const auto link = lib.find<std::int32_t (*)(std::int32_t)>("rf_link_com");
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
        int* const n = lib.find<int*>("nTumbrel");
        ASSERT_NE(n, nullptr);
        EXPECT_EQ(*n, 0);
        *n = 5;
        EXPECT_TRUE(lib.unload()) << "still loaded after its dlclose";
    }
}

}  // namespace
