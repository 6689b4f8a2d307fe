// Built once with all 35 entry points and once without rf_version, rd_money and Encry_Id
// (TDRV_PARTIAL). Plain C-like state, so the library unloads when its last reference goes.
#include "testdriver.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <string>
#include <type_traits>

#include "entry_points.h"

namespace {

// Record stops storing at this many calls but still answers later ones, so tdrv_call_count never
// goes above 64.
constexpr int kMaxCalls = 64;
// An entry point takes one slot however often it is scripted, because tdrv_script reuses a slot by
// name, so 40 slots hold a script for each of the 35 entry points.
constexpr int kMaxScripts = 40;

// Names keep at most 31 characters and a zero byte. A script's text is raw bytes with its own
// length, so it may hold zero bytes.
struct Script {
    char name[32];
    int result;
    bool hasText;
    int length;
    char text[100];
};

// Plain arrays with counters, shared by the entry points and the tdrv_ functions without a lock,
// so calls have to come one at a time.
TdrvCall gCalls[kMaxCalls];
int gCallCount = 0;
Script gScripts[kMaxScripts];
int gScriptCount = 0;

// Describes one argument on its way into Record. The pointers belong to the caller and count only
// during the call, which is why Record copies the bytes behind them.
struct Arg {
    int kind;
    int value;
    const char* in;
    char* out;
    int size;
};

Arg Int(int v) {
    return {kTdrvInt, v, nullptr, nullptr, 0};
}
// The size is that of the whole buffer, not the text's length: Record copies that many bytes, past
// the terminating zero too, so the caller's buffer must be readable for all of it.
Arg In(const char* text, int size) {
    return {kTdrvText, 0, text, nullptr, size};
}
Arg Out(char* buffer, int size) {
    return {kTdrvOut, 0, nullptr, buffer, size};
}

const Script* FindScript(const char* name) {
    for (int i = 0; i < gScriptCount; ++i) {
        if (std::strcmp(gScripts[i].name, name) == 0) {
            return &gScripts[i];
        }
    }
    return nullptr;
}

#ifdef TDRV_ECHO
// The echo variant answers every call it has no script for, so that a host without access to
// the recording (a script) can check what arrived: the result is 1000 times the entry point's
// place in the binding order plus the integers and the bytes of the texts, and an output buffer
// receives "name(arguments)", each text as it came, cut to the buffer.
int Unscripted(const char* name, std::initializer_list<Arg> args) {
    // Places count from 1, and a name missing from the binding order keeps place 0. The entry
    // point at place 4, called with the integer 7 and the text "AB", returns 4000 + 7 + 65 + 66 =
    // 4138.
    int place = 0;
    for (std::size_t i = 0; i < rfdriver::kEntryPointCount; ++i) {
        if (std::strcmp(rfdriver::kEntryPointNames[i], name) == 0) {
            place = static_cast<int>(i) + 1;
        }
    }
    int result = place * 1000;
    std::string echo = std::string(name) + "(";
    const char* separator = "";
    // A null out pointer means that the entry point has no output buffer. Output arguments are
    // skipped in the echoed list and add nothing to the result.
    Arg output{};
    for (const Arg& a : args) {
        if (a.kind == kTdrvOut) {
            output = a;
            continue;
        }
        echo += separator;
        separator = ",";
        if (a.kind == kTdrvInt) {
            result += a.value;
            echo += std::to_string(a.value);
        } else {
            for (const char* p = a.in; *p != '\0'; ++p) {
                // The cast makes bytes from 0x80 up add 128 to 255; with a signed char they would
                // lower the sum.
                result += static_cast<unsigned char>(*p);
            }
            echo += a.in;
        }
    }
    echo += ")";
    if (output.out != nullptr) {
        // One byte stays free for the terminating zero, so a 30-byte buffer receives at most 29
        // characters of the echo.
        const std::size_t n = std::min(echo.size(), static_cast<std::size_t>(output.size - 1));
        std::memcpy(output.out, echo.data(), n);
        output.out[n] = '\0';
    }
    return result;
}
#else
int Unscripted(const char*, std::initializer_list<Arg>) {
    return 0;
}
#endif

// Stores the call first and answers it second, so an output buffer is recorded before the script
// or the echo overwrites it. A call needs at most 8 arguments of at most 100 bytes each, the room
// that TdrvCall and TdrvArg have.
int Record(const char* name, std::initializer_list<Arg> args) {
    if (gCallCount < kMaxCalls) {
        TdrvCall& call = gCalls[gCallCount++];
        // Clearing the slot starts argc at 0 for the loop below, ends the cut name with a zero
        // byte and removes what a call before the last reset left behind.
        std::memset(&call, 0, sizeof call);
        std::strncpy(call.name, name, sizeof call.name - 1);
        for (const Arg& a : args) {
            TdrvArg& r = call.args[call.argc++];
            r.kind = a.kind;
            r.value = a.value;
            r.size = a.size;
            // Integers have neither pointer set, so nothing is copied for them. A null text or
            // buffer leaves the bytes zero while its size is still recorded.
            const char* bytes = a.kind == kTdrvText ? a.in : a.out;
            if (bytes != nullptr) {
                std::memcpy(r.bytes, bytes, static_cast<std::size_t>(a.size));
            }
        }
    }
    const Script* script = FindScript(name);
    if (script == nullptr) {
        return Unscripted(name, args);
    }
    for (const Arg& a : args) {
        if (a.kind == kTdrvOut && script->hasText) {
            // The shorter of the two lengths wins: 40 scripted bytes for a 30-byte buffer are cut
            // to 30. No terminating zero is added, so a script that wants one has to include it in
            // its length.
            const int n = script->length < a.size ? script->length : a.size;
            std::memcpy(a.out, script->text, static_cast<std::size_t>(n));
        }
    }
    return script->result;
}

}  // namespace

extern "C" {

TDRV_EXPORT void tdrv_reset(void) {
    // Setting the counts to zero is enough, because Record and tdrv_script clear a slot before
    // they fill it.
    gCallCount = 0;
    gScriptCount = 0;
}

// A second script for the same name replaces the first one whole. When the table is full a new
// name is dropped without notice, while names already in it can still be changed.
TDRV_EXPORT void tdrv_script(const char* name, int result, const char* text, int length) {
    Script* s = nullptr;
    for (int i = 0; i < gScriptCount; ++i) {
        if (std::strcmp(gScripts[i].name, name) == 0) {
            s = &gScripts[i];
        }
    }
    if (s == nullptr) {
        if (gScriptCount == kMaxScripts) {
            return;
        }
        s = &gScripts[gScriptCount++];
    }
    std::memset(s, 0, sizeof *s);
    std::strncpy(s->name, name, sizeof s->name - 1);
    s->result = result;
    // A text that is not null but has length 0 counts as text and writes nothing, so the output
    // buffer stays as the caller left it.
    s->hasText = text != nullptr;
    // Lengths are held to 0 to 100, the size of the text field, so the copy below stays within it.
    s->length = length < 0 ? 0 : (length > 100 ? 100 : length);
    if (text != nullptr) {
        std::memcpy(s->text, text, static_cast<std::size_t>(s->length));
    }
}

TDRV_EXPORT int tdrv_call_count(void) {
    return gCallCount;
}

// The copy goes into the caller's struct, so it outlives a later reset. For an index outside the
// recorded calls the struct is left untouched.
TDRV_EXPORT int tdrv_get_call(int index, TdrvCall* out) {
    if (index < 0 || index >= gCallCount) {
        return 0;
    }
    *out = gCalls[index];
    return 1;
}

}  // extern "C"

// C linkage exports each function under its plain name, the same string that it hands to Record
// and that a script has to use.
#define ENTRY extern "C" TDRV_EXPORT int RF_API

ENTRY rf_link_com1(int port) {
    return Record("rf_link_com1", {Int(port)});
}
ENTRY Clear_CpuCardId() {
    return Record("Clear_CpuCardId", {});
}
ENTRY rf_link_com(int port) {
    return Record("rf_link_com", {Int(port)});
}
ENTRY rf_unlink_com() {
    return Record("rf_unlink_com", {});
}
// The buffer sizes in these entry points are fixed numbers, since a bare pointer carries none. The
// caller must provide at least that many bytes even when it expects a shorter answer.
ENTRY rf_rd_cardnum(char* out) {
    return Record("rf_rd_cardnum", {Out(out, 30)});
}
ENTRY rf_rd_serial(char* out) {
    return Record("rf_rd_serial", {Out(out, 30)});
}
ENTRY rf_modi_key_look(const char* cardno, const char* key) {
    return Record("rf_modi_key_look", {In(cardno, 30), In(key, 30)});
}
ENTRY rf_restore_key(const char* cardno, const char* key, int secno) {
    return Record("rf_restore_key", {In(cardno, 30), In(key, 30), Int(secno)});
}
ENTRY rf_load_key_look(const char* cardno, const char* key) {
    return Record("rf_load_key_look", {In(cardno, 30), In(key, 30)});
}
ENTRY rf_modi_key_look_other(const char* cardno, const char* key, int secno) {
    return Record("rf_modi_key_look_other", {In(cardno, 30), In(key, 30), Int(secno)});
}
ENTRY rf_modi_keya_look_other(const char* cardno, const char* key, int secno, const char* keya) {
    return Record("rf_modi_keya_look_other",
                  {In(cardno, 30), In(key, 30), Int(secno), In(keya, 30)});
}
ENTRY rf_rd_card(int cmd, int addrh, int addrl, int len, char* out) {
    return Record("rf_rd_card", {Int(cmd), Int(addrh), Int(addrl), Int(len), Out(out, 60)});
}
ENTRY rf_wr_card(int cmd, int addrh, int addrl, int len, const char* send) {
    return Record("rf_wr_card", {Int(cmd), Int(addrh), Int(addrl), Int(len), In(send, 60)});
}
ENTRY rf_load_key(int cmd, const char* rfkey) {
    return Record("rf_load_key", {Int(cmd), In(rfkey, 60)});
}
ENTRY rf_rd_bala_mf1(char* out) {
    return Record("rf_rd_bala_mf1", {Out(out, 60)});
}
ENTRY rf_rd_bala_mf2(char* out) {
    return Record("rf_rd_bala_mf2", {Out(out, 60)});
}
ENTRY rf_wr_bala_mf1_look(const char* send) {
    return Record("rf_wr_bala_mf1_look", {In(send, 60)});
}
ENTRY rf_wr_bala_mf1(const char* send) {
    return Record("rf_wr_bala_mf1", {In(send, 60)});
}
ENTRY rf_rd_bala_mf1_look(char* out) {
    return Record("rf_rd_bala_mf1_look", {Out(out, 60)});
}
ENTRY rf_rd_bala_mf2_look(char* out) {
    return Record("rf_rd_bala_mf2_look", {Out(out, 60)});
}
ENTRY rf_wr_card_mac(int cmd, int addrh, int addrl, int len, const char* send) {
    return Record("rf_wr_card_mac", {Int(cmd), Int(addrh), Int(addrl), Int(len), In(send, 60)});
}
ENTRY rf_rd_cardc(int cmd, int addrh, int addrl, int len, char* out) {
    return Record("rf_rd_cardc", {Int(cmd), Int(addrh), Int(addrl), Int(len), Out(out, 60)});
}
ENTRY rf_wr_cardc(int cmd, int addrh, int addrl, int len, const char* send) {
    return Record("rf_wr_cardc", {Int(cmd), Int(addrh), Int(addrl), Int(len), In(send, 60)});
}
ENTRY rd_card(int cmd, int addrh, int addrl, int len, char* out) {
    return Record("rd_card", {Int(cmd), Int(addrh), Int(addrl), Int(len), Out(out, 60)});
}
ENTRY wr_card(int cmd, int addrh, int addrl, int len, const char* send) {
    return Record("wr_card", {Int(cmd), Int(addrh), Int(addrl), Int(len), In(send, 60)});
}
ENTRY rf_beep(int nums) {
    return Record("rf_beep", {Int(nums)});
}
ENTRY read_card(int cmd, int addrh, int addrl, int len, char* out) {
    return Record("read_card", {Int(cmd), Int(addrh), Int(addrl), Int(len), Out(out, 60)});
}
ENTRY write_card(int cmd, int addrh, int addrl, int len, const char* send) {
    return Record("write_card", {Int(cmd), Int(addrh), Int(addrl), Int(len), In(send, 60)});
}
// One integer, three texts and four more integers make 8 arguments, which fills TdrvCall's array
// exactly; a ninth would need a larger array.
ENTRY Rf_Card_Back(int add, const char* usercode, const char* oldpwd, const char* newpwd,
                   int oldpwdtype, int oldpwdflag, int newpwdtype, int newpwdflag) {
    return Record("Rf_Card_Back",
                  {Int(add), In(usercode, 30), In(oldpwd, 30), In(newpwd, 30), Int(oldpwdtype),
                   Int(oldpwdflag), Int(newpwdtype), Int(newpwdflag)});
}
ENTRY rf_card() {
    return Record("rf_card", {});
}
ENTRY Un_LockCpuCard(const char* usercode, const char* userkey, const char* cardid) {
    return Record("Un_LockCpuCard", {In(usercode, 30), In(userkey, 30), In(cardid, 30)});
}
ENTRY Anly_CpuCard(const char* usercode, const char* userkey, const char* cardid) {
    return Record("Anly_CpuCard", {In(usercode, 30), In(userkey, 30), In(cardid, 30)});
}

#ifndef TDRV_PARTIAL
ENTRY rf_version() {
    return Record("rf_version", {});
}
ENTRY rd_money(char* out) {
    return Record("rd_money", {Out(out, 60)});
}
// The 100-byte output is the largest buffer here and fills TdrvArg's bytes exactly.
ENTRY Encry_Id(const char* cardkey, const char* cardid, char* out) {
    return Record("Encry_Id", {In(cardkey, 30), In(cardid, 30), Out(out, 100)});
}

// Every entry point has exactly the type the control calls it through.
#define TDRV_CHECK_TYPE(name, params) \
    static_assert(std::is_same<decltype(&::name), rfdriver::name##_fn>::value, #name);
// Runs only in the full build, because the list also names the three functions that TDRV_PARTIAL
// leaves out. A signature that drifts from its function type stops the compilation with the entry
// point's name.
RF_ENTRY_POINTS(TDRV_CHECK_TYPE)
#undef TDRV_CHECK_TYPE
#endif
