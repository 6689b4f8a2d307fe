// Skerrick.dll as a Windows host sees it: loaded by name, entry points by exact name and by
// ordinal, called through stdcall pointers, and a session over COM ports that the test run maps
// to a pty responder.
#include <windows.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "expect_symbol.h"
#include "gtest/gtest.h"
#include "loaded_library.h"
#include "skerrick.h"
#include "stack_measure.h"

#ifndef RF_TEST_CARD
#error "RF_TEST_CARD must name the serial number the responder reports"
#endif

namespace {

// Every entry point of skerrick.h's list: its name, its ordinal, and the number of 32-bit
// arguments its pointer type declares. The DLL's ordinals come from Skerrick.def, so the test
// that finds each name at its ordinal compares the list with that file.
template <typename R, typename... A>
constexpr int arity(R(__stdcall*)(A...)) {
    return sizeof...(A);
}

struct Export {
    const char* name;
    int ordinal;
    int arguments;
};
#define RF_EXPORT(ordinal, result, name, params) {#name, ordinal, arity(skerrick_##name##_fn{})},
constexpr Export kExports[] = {SKERRICK_ENTRY_POINTS(RF_EXPORT, RF_EXPORT)};
#undef RF_EXPORT
static_assert(sizeof kExports / sizeof kExports[0] == 47, "the whole table");

// Other spellings of the same entry points: another case, or the decorated stdcall names.
constexpr const char* kWrongNames[] = {
    "RF_CARD",        "Link_Begin",
    "Rf_Link_Com",    "LINK_END",
    "rfsim_Card",     "RFSIM_CLSE",
    "Rf_Rd_Cardnum",  "RF_UNLINK_COM",
    "rf_link_com@4",  "_rf_link_com@4",
    "_rf_card@0",     "rf_rd_cardnum@4",
    "Sel_Card",       "sel_card",
    "power_on",       "POWER_on",
    "rf_card_back",   "RF_CARD_BACK",
    "Rf_Rd_Card",     "rf_rd_card@20",
    "_rf_wr_card@20", "rf_modi_key_look_other@12",
};

using NoArgs = int(__stdcall*)();
using IntArg = int(__stdcall*)(int);
using BufferArg = int(__stdcall*)(char*);
using NoResult = void(__stdcall*)();

class SkerrickDll : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(dll_.ok()) << dll_.error(); }

    template <typename F>
    F entry(const char* name) {
        return rftest::expect_symbol<F>(dll_, name);
    }

    // One-argument calls go through the measuring helper: the result and a balanced stack.
    int call_balanced(const char* name, std::uint32_t arg) {
        const void* fn = dll_.symbol(name);
        EXPECT_NE(fn, nullptr) << name;
        if (fn == nullptr) {
            return INT32_MIN;
        }
        std::int32_t delta = 99;
        const auto result = static_cast<int>(rf_stack_after_call(fn, &arg, 1, &delta));
        EXPECT_EQ(delta, 0) << name << " left the stack unbalanced";
        return result;
    }

    // A call of any arity through the measuring helper: the result, and a balanced stack.
    int call(const char* name, std::initializer_list<std::uint32_t> args) {
        const void* fn = dll_.symbol(name);
        EXPECT_NE(fn, nullptr) << name;
        if (fn == nullptr) {
            return INT32_MIN;
        }
        const std::vector<std::uint32_t> list(args);
        std::int32_t delta = 99;
        const auto result = static_cast<int>(
            rf_stack_after_call(fn, list.data(), static_cast<int>(list.size()), &delta));
        EXPECT_EQ(delta, 0) << name << " left the stack unbalanced";
        return result;
    }

    // One reference to the library for the life of a test.
    const rftest::LoadedLibrary dll_{"Skerrick.dll"};
};

std::uint32_t arg(const void* p) {
    return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(p));
}

int __cdecl caller_clears(int x) {
    return x + 1;
}
int __stdcall callee_clears(int x) {
    return x + 2;
}

TEST(MeasuredCall, TellsACalleeClearsFunctionFromACallerClearsOne) {
    const std::uint32_t arg = 40;
    std::int32_t delta = 99;
    EXPECT_EQ(rf_stack_after_call(reinterpret_cast<const void*>(&callee_clears), &arg, 1, &delta),
              42u);
    EXPECT_EQ(delta, 0);
    EXPECT_EQ(rf_stack_after_call(reinterpret_cast<const void*>(&caller_clears), &arg, 1, &delta),
              41u);
    EXPECT_EQ(delta, -4);
}

TEST_F(SkerrickDll, EachEntryPointResolvesByItsExactNameAndAtItsOrdinal) {
    for (const auto& e : kExports) {
        SCOPED_TRACE(e.name);
        const void* by_name = dll_.symbol(e.name);
        ASSERT_NE(by_name, nullptr);
        const void* by_ordinal = dll_.symbol(MAKEINTRESOURCEA(e.ordinal));
        EXPECT_EQ(by_ordinal, by_name);
    }
}

// Each entry point, called with as many 32-bit arguments as its pointer type declares, leaves the
// stack pointer where the callee-clears convention puts it. No port is open, and every argument
// points to an empty text, so the calls end at once (a block number that is a pointer is out of
// range; the card searches give up after their tries).
TEST_F(SkerrickDll, EveryEntryPointRemovesExactlyTheArgumentsItsTypeDeclares) {
    EXPECT_EQ(entry<NoArgs>("link_end")(), 0);
    static char empty[128];
    std::uint32_t args[5];
    for (auto& a : args) {
        a = arg(empty);
    }
    for (const auto& e : kExports) {
        SCOPED_TRACE(e.name);
        const void* fn = dll_.symbol(e.name);
        ASSERT_NE(fn, nullptr);
        std::int32_t delta = 99;
        rf_stack_after_call(fn, args, e.arguments, &delta);
        EXPECT_EQ(delta, 0);
    }
    EXPECT_EQ(entry<NoArgs>("link_end")(), 0);
}

TEST_F(SkerrickDll, OtherSpellingsOfTheNamesDoNotResolve) {
    for (const char* name : kWrongNames) {
        SCOPED_TRACE(name);
        EXPECT_EQ(dll_.symbol(name), nullptr);
    }
}

// Card search with each search function on each port; port index 9 is the first "\\.\COM10".
TEST_F(SkerrickDll, SessionOverAMappedComPortReportsTheCardNumber) {
    struct Case {
        int port_index;
        const char* search;
    };
    constexpr Case kCases[] = {{2, "rf_card"}, {9, "rf_card"}, {10, "rfsim_card"}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(std::string(c.search) + " on port index " + std::to_string(c.port_index));
        EXPECT_EQ(entry<NoArgs>("link_begin")(), 0);
        ASSERT_EQ(call_balanced("rf_link_com", static_cast<std::uint32_t>(c.port_index)), 0);
        EXPECT_EQ(entry<NoArgs>(c.search)(), 0);
        char number[16];
        std::memset(number, 'x', sizeof number);
        EXPECT_EQ(call_balanced("rf_rd_cardnum", reinterpret_cast<std::uintptr_t>(number)), 0);
        EXPECT_STREQ(number, RF_TEST_CARD);
        // The close command's raw status word comes back unmapped.
        EXPECT_EQ(call_balanced("rfsim_clse", 0), 0x9000);
        EXPECT_EQ(entry<NoArgs>("link_end")(), 0);
    }
}

// Run with COM6 on rfsim with a fresh default card. One host session: link, card, blocks, purse,
// key change, end; every call through the measuring helper.
// The port index comes from RF_TEST_PORT when set (206 runs the session over a PN532 on COM7),
// else it is 5 (the serial reader on COM6).
TEST_F(SkerrickDll, HostSessionOverAMappedComPort) {
    const char* port = std::getenv("RF_TEST_PORT");
    EXPECT_EQ(call("link_begin", {}), 0);
    ASSERT_EQ(call("rf_link_com", {static_cast<std::uint32_t>(port ? std::atoi(port) : 5)}), 0);
    ASSERT_EQ(call("rf_card", {}), 0);
    char text[64];
    EXPECT_EQ(call("rf_rd_cardnum", {arg(text)}), 0);
    EXPECT_STREQ(text, RF_TEST_CARD);

    const char block[] = "00112233445566778899aabbccddeeff";
    EXPECT_EQ(call("rf_wr_card", {0, 0, 9, 16, arg(block)}), 0);
    std::memset(text, 'x', sizeof text);
    EXPECT_EQ(call("rf_rd_card", {0, 0, 9, 16, arg(text)}), 0);
    EXPECT_STREQ(text, "00112233445566778899AABBCCDDEEFF");
    EXPECT_EQ(call("rf_wr_cardc", {0, 0, 10, 0, arg("Skerrick")}), 0);
    EXPECT_EQ(call("rf_rd_cardc", {0, 0, 10, 16, arg(text)}), 0);
    EXPECT_STREQ(text, "Skerrick");

    EXPECT_EQ(call("rf_wr_bala_mf1", {arg("000001F4")}), 0);
    EXPECT_EQ(call("rf_rd_bala_mf1_look", {arg(text)}), 0);
    EXPECT_EQ(std::string(text), "000001F4" + std::string(22, '0'));

    EXPECT_EQ(call("rf_modi_key_look", {arg("1103137F00000000"), arg("0123456789ABCDEF")}), 0);
    EXPECT_EQ(
        call("rf_modi_key_look_other", {arg("1103137F00000000"), arg("0123456789ABCDEF"), 23}),
        0x6300)
        << "key B has changed: the card refuses the second change";

    // A card search drops the card's login; the next access logs in again by itself.
    ASSERT_EQ(call("rfsim_card", {}), 0);
    EXPECT_EQ(call("rf_rd_bala_mf1", {arg(text)}), 0);
    EXPECT_EQ(std::string(text), "000001F4" + std::string(22, '0'));
    EXPECT_EQ(call("link_end", {}), 0);
}

TEST_F(SkerrickDll, LinkOnAPortWithoutADeviceFailsAndEndsCleanly) {
    EXPECT_EQ(entry<NoArgs>("link_begin")(), 0);
    // COM12 is left unmapped by the test run.
    EXPECT_EQ(call_balanced("rf_link_com", 11), -1);
    // No port: the card number reads as the single space the link calls leave.
    char number[16];
    EXPECT_EQ(entry<BufferArg>("rf_rd_cardnum")(number), 0);
    EXPECT_STREQ(number, " ");
    entry<NoResult>("rf_unlink_com")();
    EXPECT_EQ(entry<NoArgs>("link_end")(), 0);
}

// FreeLibrary of the last reference unloads the library; the next load starts from the state of
// a first load (no card number at all, not the " " that link_begin leaves).
TEST(SkerrickDllReload, ALoadAfterTheLastFreeStartsFresh) {
    for (int load = 0; load < 2; ++load) {
        SCOPED_TRACE("load " + std::to_string(load + 1));
        rftest::LoadedLibrary dll("Skerrick.dll");
        ASSERT_TRUE(dll.ok()) << dll.error();
        const auto begin = dll.find<NoArgs>("link_begin");
        const auto number = dll.find<BufferArg>("rf_rd_cardnum");
        ASSERT_TRUE(begin != nullptr && number != nullptr);
        char text[16] = "untouched";
        EXPECT_EQ(number(text), 0);
        EXPECT_STREQ(text, "");
        EXPECT_EQ(begin(), 0);
        EXPECT_EQ(number(text), 0);
        EXPECT_STREQ(text, " ");
        EXPECT_TRUE(dll.unload()) << "still loaded";
    }
}

// What a second handle on the same COM port reads of the line.
struct Line {
    bool read = false;
    DWORD baud = 0;
    int byte_size = 0, parity = -1, stop_bits = -1;
    bool out_x = true, in_x = true;
};

Line read_line(const char* device) {
    Line line;
    HANDLE h =
        CreateFileA(device, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        return line;
    }
    DCB dcb;
    std::memset(&dcb, 0, sizeof dcb);
    dcb.DCBlength = sizeof dcb;
    if (GetCommState(h, &dcb)) {
        line = {true,         dcb.BaudRate,   dcb.ByteSize, dcb.Parity,
                dcb.StopBits, dcb.fOutX != 0, dcb.fInX != 0};
    }
    CloseHandle(h);
    return line;
}

// Run with COM4 on a responder whose line starts at 9600 baud, two stop bits (raw, so no
// XON/XOFF). A pty always keeps 8 data bits and no parity, so only the speed and the stop bits
// show the driver's own settings; the other two fields are checked for their values.
TEST_F(SkerrickDll, LinkSetsTheLineTo115200EightNoneOneAndKeepsTheRest) {
    const Line before = read_line("COM4");
    ASSERT_TRUE(before.read) << "COM4 is not mapped to the slow-line responder";
    EXPECT_EQ(before.baud, 9600u);
    EXPECT_EQ(before.stop_bits, TWOSTOPBITS);

    EXPECT_EQ(entry<NoArgs>("link_begin")(), 0);
    ASSERT_EQ(call_balanced("rf_link_com", 3), 0);
    const Line after = read_line("COM4");
    EXPECT_EQ(entry<NoArgs>("link_end")(), 0);

    ASSERT_TRUE(after.read);
    EXPECT_EQ(after.baud, 115200u);
    EXPECT_EQ(after.byte_size, 8);
    EXPECT_EQ(after.parity, NOPARITY);
    EXPECT_EQ(after.stop_bits, ONESTOPBIT);
    // Flow control is carried over from the line as it was.
    EXPECT_EQ(after.out_x, before.out_x);
    EXPECT_EQ(after.in_x, before.in_x);
}

// Run with COM5 on a responder that goes away on the first frame without answering. The
// queue-count query then fails; the exchange ends at once instead of waiting out 5 s of silence.
TEST_F(SkerrickDll, LinkEndsAtOnceWhenTheDeviceGoesAwayMidExchange) {
    EXPECT_EQ(entry<NoArgs>("link_begin")(), 0);
    const DWORD start = GetTickCount();
    EXPECT_EQ(call_balanced("rf_link_com", 4), -4);
    const DWORD took = GetTickCount() - start;
    EXPECT_LT(took, 2500u) << "the exchange waited for the silence time-out";
    EXPECT_EQ(entry<NoArgs>("link_end")(), 0);
}

}  // namespace
