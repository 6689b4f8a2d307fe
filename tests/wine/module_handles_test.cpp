// Loading and unloading our DLLs, and creating and releasing the control through COM, leave
// nothing in the host: its own count of kernel handles (from the system's handle table) and its
// TLS slots stay the same over many cycles.
#include <windows.h>
// After windows.h, which it needs.
#include <winternl.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "pavona_h.h"

namespace {

constexpr int kCycles = 300;

// SystemHandleInformation (class 16): one entry per handle of every process.
struct HandleEntry {
    ULONG process;
    UCHAR type;
    UCHAR flags;
    USHORT handle;
    PVOID object;
    ACCESS_MASK access;
};
struct HandleTable {
    ULONG count;
    HandleEntry entries[1];
};
constexpr auto kSystemHandleInformation = static_cast<SYSTEM_INFORMATION_CLASS>(16);
constexpr NTSTATUS kInfoLengthMismatch = static_cast<NTSTATUS>(0xC0000004L);

// The number of handles this process holds, or -1.
long OwnHandles() {
    std::vector<std::uint8_t> buffer(1 << 16);
    for (;;) {
        ULONG needed = 0;
        const NTSTATUS status = NtQuerySystemInformation(
            kSystemHandleInformation, buffer.data(), static_cast<ULONG>(buffer.size()), &needed);
        if (status == kInfoLengthMismatch) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (status != 0) {
            return -1;
        }
        const auto* table = reinterpret_cast<const HandleTable*>(buffer.data());
        const ULONG self = GetCurrentProcessId();
        long n = 0;
        for (ULONG i = 0; i < table->count; ++i) {
            n += table->entries[i].process == self ? 1 : 0;
        }
        return n;
    }
}

// The TLS index the next TlsAlloc gives: the lowest free one.
DWORD NextTlsSlot() {
    const DWORD slot = TlsAlloc();
    TlsFree(slot);
    return slot;
}

struct Footprint {
    long handles;
    DWORD nextTlsSlot;
};
bool operator==(const Footprint& a, const Footprint& b) {
    return a.handles == b.handles && a.nextTlsSlot == b.nextTlsSlot;
}
std::ostream& operator<<(std::ostream& out, const Footprint& f) {
    return out << f.handles << " handles, next TLS slot " << f.nextTlsSlot;
}
Footprint Now() {
    return {OwnHandles(), NextTlsSlot()};
}

class Dll : public ::testing::TestWithParam<const wchar_t*> {};

TEST_P(Dll, LoadAndUnloadLeaveNothing) {
    const wchar_t* name = GetParam();
    // The first load brings in system DLLs that then stay.
    HMODULE first = LoadLibraryW(name);
    ASSERT_NE(first, nullptr);
    FreeLibrary(first);
    const Footprint before = Now();
    ASSERT_GE(before.handles, 0);
    for (int i = 0; i < kCycles; ++i) {
        HMODULE module = LoadLibraryW(name);
        ASSERT_NE(module, nullptr) << "cycle " << i;
        ASSERT_TRUE(FreeLibrary(module));
    }
    EXPECT_EQ(Now(), before);
}

INSTANTIATE_TEST_SUITE_P(Ours, Dll,
                         ::testing::Values(L"Skerrick.dll", L"RFDLL32.dll", L"Pavona.dll",
                                           L"Tumbrel.dll"),
                         [](const ::testing::TestParamInfo<const wchar_t*>& info) {
                             std::wstring w = info.param;
                             return std::string(w.begin(), w.begin() + w.find(L'.'));
                         });

using ServerFn = HRESULT(STDAPICALLTYPE*)();

// The control registered while it lives (Wine's COM reads the machine's classes only).
class Registration {
  public:
    Registration() : status_(Call("DllRegisterServer")) {}
    ~Registration() { Call("DllUnregisterServer"); }
    Registration(const Registration&) = delete;
    Registration& operator=(const Registration&) = delete;
    HRESULT status() const { return status_; }

  private:
    static HRESULT Call(const char* entry) {
        HMODULE module = LoadLibraryW(L"Pavona.dll");
        if (module == nullptr) {
            return E_FAIL;
        }
        const auto fn =
            reinterpret_cast<ServerFn>(reinterpret_cast<void*>(GetProcAddress(module, entry)));
        const HRESULT hr = fn == nullptr ? E_FAIL : fn();
        FreeLibrary(module);
        return hr;
    }
    HRESULT status_;
};

HRESULT CreateAndRelease() {
    IUnknown* card = nullptr;
    const HRESULT hr = CoCreateInstance(CLSID_RfCard, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                        reinterpret_cast<void**>(&card));
    if (SUCCEEDED(hr)) {
        card->Release();
    }
    // Pavona.dll goes too, when nothing holds it.
    CoFreeUnusedLibrariesEx(0, 0);
    return hr;
}

TEST(Control, CreateAndReleaseThroughComLeaveNothing) {
    ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    {
        const Registration registration;
        ASSERT_EQ(registration.status(), S_OK);
        ASSERT_EQ(CreateAndRelease(), S_OK);
        const Footprint before = Now();
        for (int i = 0; i < kCycles; ++i) {
            ASSERT_EQ(CreateAndRelease(), S_OK) << "cycle " << i;
        }
        EXPECT_EQ(Now(), before);
    }
    CoUninitialize();
}

}  // namespace
