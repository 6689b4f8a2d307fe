// The control's driver library over the reader driver's layers, through the adapters it shares
// with Skerrick's export file (export_adapters.h), on this library's own state record.
#include "rfdll32.h"

#include <type_traits>

#include "export_adapters.h"

using namespace skerrick::exported;

namespace {

// An entry point this library does not carry: an empty text where there is an output.
std::int32_t not_supported(char* out = nullptr) {
    // Only the first byte is written, so a one-byte buffer is enough, and a null pointer is
    // skipped. Entry points without an output rely on the default argument.
    if (out != nullptr) {
        out[0] = 0;
    }
    return RFDLL32_NOT_SUPPORTED;
}

}  // namespace

extern "C" {

// link_begin has to run on the state record before the port is opened, and both happen inside one
// guarded call. The qualified skerrick::rf_link_com is the driver's function, which takes the
// state as well as the port; it is not a call back into this export.
RFDLL32_API int32_t RFDLL32_CALL rf_link_com(int32_t port) {
    return guarded([port](skerrick::driver_state& s) {
        skerrick::link_begin(s);
        return skerrick::rf_link_com(s, port);
    });
}

// The result of link_end goes back to the caller through guarded, so a caller sees what ending the
// link reported.
RFDLL32_API int32_t RFDLL32_CALL rf_unlink_com(void) {
    return guarded([](skerrick::driver_state& s) { return skerrick::link_end(s); });
}

RFDLL32_API int32_t RFDLL32_CALL rf_card(void) {
    return guarded([](skerrick::driver_state& s) { return skerrick::rf_card(s); });
}

RFDLL32_API int32_t RFDLL32_CALL rf_rd_cardnum(char* out30) {
    return card_number(out30);
}

// The first two arguments are unnamed because they have no effect; only the address, the length
// and the buffer reach read_block. rd_card and read_card are the same call under other names, so a
// change to one belongs in all three.
RFDLL32_API int32_t RFDLL32_CALL rf_rd_card(int32_t, int32_t, int32_t addrl, int32_t len,
                                            char* out60) {
    return read_block(addrl, len, out60, 0);
}
RFDLL32_API int32_t RFDLL32_CALL rd_card(int32_t, int32_t, int32_t addrl, int32_t len,
                                         char* out60) {
    return read_block(addrl, len, out60, 0);
}
RFDLL32_API int32_t RFDLL32_CALL read_card(int32_t, int32_t, int32_t addrl, int32_t len,
                                           char* out60) {
    return read_block(addrl, len, out60, 0);
}
// Differs from the three reads above only in the last argument to read_block, 1 instead of 0.
RFDLL32_API int32_t RFDLL32_CALL rf_rd_cardc(int32_t, int32_t, int32_t addrl, int32_t len,
                                             char* out60) {
    return read_block(addrl, len, out60, 1);
}

// Besides the first two arguments, the length is ignored here, unlike in the reads: whatever a
// caller passes for it, write_block gets only the address and the text. wr_card and write_card
// behave identically.
RFDLL32_API int32_t RFDLL32_CALL rf_wr_card(int32_t, int32_t, int32_t addrl, int32_t,
                                            const char* send) {
    return write_block(addrl, send, 0);
}
RFDLL32_API int32_t RFDLL32_CALL wr_card(int32_t, int32_t, int32_t addrl, int32_t,
                                         const char* send) {
    return write_block(addrl, send, 0);
}
RFDLL32_API int32_t RFDLL32_CALL write_card(int32_t, int32_t, int32_t addrl, int32_t,
                                            const char* send) {
    return write_block(addrl, send, 0);
}
// The write counterpart of rf_rd_cardc: the same arguments are dropped, and write_block gets 1 as
// its last argument.
RFDLL32_API int32_t RFDLL32_CALL rf_wr_cardc(int32_t, int32_t, int32_t addrl, int32_t,
                                             const char* send) {
    return write_block(addrl, send, 1);
}

// Goes through write_checked instead of write_block, and again the length passed by the caller is
// dropped.
RFDLL32_API int32_t RFDLL32_CALL rf_wr_card_mac(int32_t, int32_t, int32_t addrl, int32_t,
                                                const char* send) {
    return write_checked(addrl, send);
}

// This and the _look form make the same call, so a caller gets the same result from either; the
// two purse writes below are paired in the same way.
RFDLL32_API int32_t RFDLL32_CALL rf_rd_bala_mf1(char* out60) {
    return read_purse(out60);
}
RFDLL32_API int32_t RFDLL32_CALL rf_rd_bala_mf1_look(char* out60) {
    return read_purse(out60);
}
RFDLL32_API int32_t RFDLL32_CALL rf_wr_bala_mf1(const char* send) {
    return write_purse(send);
}
RFDLL32_API int32_t RFDLL32_CALL rf_wr_bala_mf1_look(const char* send) {
    return write_purse(send);
}

// Both the card number and the key go to load_derived_key, while rf_load_key below ignores its
// integer and hands its key alone to load_login_key. The two are therefore not interchangeable.
RFDLL32_API int32_t RFDLL32_CALL rf_load_key_look(const char* cardno, const char* key) {
    return load_derived_key(cardno, key);
}
RFDLL32_API int32_t RFDLL32_CALL rf_load_key(int32_t, const char* rfkey) {
    return load_login_key(rfkey);
}
// The caller has no say in the sectors: kSectorsTwoAndThree is passed where rf_modi_key_look_other
// passes its own secno. Both end in change_keys, so a change there affects both.
RFDLL32_API int32_t RFDLL32_CALL rf_modi_key_look(const char* cardno, const char* key) {
    return change_keys(cardno, key, skerrick::kSectorsTwoAndThree);
}
RFDLL32_API int32_t RFDLL32_CALL rf_modi_key_look_other(const char* cardno, const char* key,
                                                        int32_t secno) {
    return change_keys(cardno, key, secno);
}

// The reader driver's entry points of these names do nothing and return 0.
RFDLL32_API int32_t RFDLL32_CALL rf_modi_keya_look_other(const char*, const char*, int32_t,
                                                         const char*) {
    // The arguments are never looked at, so 0 comes back even for null pointers and does not mean
    // that a key on the card was changed.
    return 0;
}
RFDLL32_API int32_t RFDLL32_CALL rf_beep(int32_t) {
    return 0;
}
RFDLL32_API int32_t RFDLL32_CALL Rf_Card_Back(int32_t, const char*, const char*, const char*,
                                              int32_t, int32_t, int32_t, int32_t) {
    return 0;
}

// Not carried by this library.
RFDLL32_API int32_t RFDLL32_CALL rf_link_com1(int32_t) {
    return not_supported();
}
RFDLL32_API int32_t RFDLL32_CALL Clear_CpuCardId(void) {
    return not_supported();
}
// The buffer is handed over so that the caller finds an empty string in it instead of whatever it
// held before the call.
RFDLL32_API int32_t RFDLL32_CALL rf_rd_serial(char* out30) {
    return not_supported(out30);
}
RFDLL32_API int32_t RFDLL32_CALL rf_restore_key(const char*, const char*, int32_t) {
    return not_supported();
}
RFDLL32_API int32_t RFDLL32_CALL rf_rd_bala_mf2(char* out60) {
    return not_supported(out60);
}
RFDLL32_API int32_t RFDLL32_CALL rf_rd_bala_mf2_look(char* out60) {
    return not_supported(out60);
}
RFDLL32_API int32_t RFDLL32_CALL rf_version(void) {
    return not_supported();
}
RFDLL32_API int32_t RFDLL32_CALL rd_money(char* out60) {
    return not_supported(out60);
}
RFDLL32_API int32_t RFDLL32_CALL Un_LockCpuCard(const char*, const char*, const char*) {
    return not_supported();
}
RFDLL32_API int32_t RFDLL32_CALL Anly_CpuCard(const char*, const char*, const char*) {
    return not_supported();
}
// Only the last argument is an output; the two input texts are not read.
RFDLL32_API int32_t RFDLL32_CALL Encry_Id(const char*, const char*, char* out100) {
    return not_supported(out100);
}

}  // extern "C"

// Each definition has the type the control's list gives it.
#define RFDLL32_SAME_TYPE(name, params)                                      \
    static_assert(std::is_same<decltype(&name), rfdll32_##name##_fn>::value, \
                  #name " differs from the control's list");
// Expands to one compile-time check for each entry in the control's list. C linkage leaves
// parameter types out of the exported name, so a changed signature would still link and fail only
// at run time; here, giving rf_beep a second parameter, for example, stops the build with a
// message naming it.
RF_ENTRY_POINTS(RFDLL32_SAME_TYPE)
#undef RFDLL32_SAME_TYPE
