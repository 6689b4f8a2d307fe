// Skerrick's export table: each entry point of the list in skerrick.h over the shared adapters;
// the ones that do nothing are made from the list itself.
#include <type_traits>

#include "export_adapters.h"
#include "skerrick.h"

using namespace skerrick::exported;

extern "C" {

// Card link.

SKERRICK_API int32_t SKERRICK_CALL link_begin(void) {
    // The qualified name picks the layer's function, which takes the state record, not the export
    // of the same name. guarded obtains that record inside its try block, so a throw while
    // fetching it also becomes -1.
    return guarded([](skerrick::driver_state& s) { return skerrick::link_begin(s); });
}

SKERRICK_API int32_t SKERRICK_CALL rf_link_com(int32_t port) {
    // The index passes through unchanged and is mapped below this layer: 2 means COM3, for
    // example, and 100 the first PC/SC reader.
    return guarded([port](skerrick::driver_state& s) { return skerrick::rf_link_com(s, port); });
}

SKERRICK_API void SKERRICK_CALL rf_unlink_com(void) {
    guarded([](skerrick::driver_state& s) {
        skerrick::rf_unlink_com(s);
        // guarded returns its operation's result as an int32_t, so the lambda must yield a value.
        // This export is void and drops it, so a host cannot see the -1 that an exception gives
        // here.
        return 0;
    });
}

SKERRICK_API int32_t SKERRICK_CALL link_end(void) {
    return guarded([](skerrick::driver_state& s) { return skerrick::link_end(s); });
}

SKERRICK_API int32_t SKERRICK_CALL rf_card(void) {
    return guarded([](skerrick::driver_state& s) { return skerrick::rf_card(s); });
}

SKERRICK_API int32_t SKERRICK_CALL rfsim_card(void) {
    return guarded([](skerrick::driver_state& s) { return skerrick::rfsim_card(s); });
}

SKERRICK_API int32_t SKERRICK_CALL rf_rd_cardnum(char* buffer) {
    // The adapter tests for a null buffer before it asks for the state record, so a refused call
    // never touches the driver's state.
    return card_number(buffer);
}

SKERRICK_API int32_t SKERRICK_CALL rfsim_clse(int32_t p) {
    // Success arrives here as 36864 (0x9000), not 0, so a caller must not test this result as it
    // does the others.
    return guarded([p](skerrick::driver_state& s) { return skerrick::rfsim_clse(s, p); });
}

// Block access: cmd and addrh are never read; len is ignored by the writes.

SKERRICK_API int32_t SKERRICK_CALL rf_rd_card(int32_t, int32_t, int32_t addrl, int32_t len,
                                              char* buffer) {
    // addrl is the absolute block number: 13 names index 1 of sector 3 (13 / 4 = 3, 13 % 4 = 1).
    return read_block(addrl, len, buffer, 0);
}
SKERRICK_API int32_t SKERRICK_CALL rd_card(int32_t, int32_t, int32_t addrl, int32_t len,
                                           char* buffer) {
    return read_block(addrl, len, buffer, 0);
}
SKERRICK_API int32_t SKERRICK_CALL read_card(int32_t, int32_t, int32_t addrl, int32_t len,
                                             char* buffer) {
    return read_block(addrl, len, buffer, 0);
}
SKERRICK_API int32_t SKERRICK_CALL rf_rd_cardc(int32_t, int32_t, int32_t addrl, int32_t len,
                                               char* buffer) {
    return read_block(addrl, len, buffer, 1);
}

SKERRICK_API int32_t SKERRICK_CALL rf_wr_card(int32_t, int32_t, int32_t addrl, int32_t,
                                              const char* send) {
    // The unnamed parameters must stay in the signature: under stdcall the function removes its
    // own five 32-bit arguments, 20 bytes, and a shorter list would leave the host's stack
    // unbalanced.
    return write_block(addrl, send, 0);
}
SKERRICK_API int32_t SKERRICK_CALL wr_card(int32_t, int32_t, int32_t addrl, int32_t,
                                           const char* send) {
    return write_block(addrl, send, 0);
}
SKERRICK_API int32_t SKERRICK_CALL write_card(int32_t, int32_t, int32_t addrl, int32_t,
                                              const char* send) {
    return write_block(addrl, send, 0);
}
SKERRICK_API int32_t SKERRICK_CALL rf_wr_cardc(int32_t, int32_t, int32_t addrl, int32_t,
                                               const char* send) {
    // With 1 the characters themselves are stored: "41" becomes the two bytes 34 31 in hex, where
    // the hex writes store the single byte 41.
    return write_block(addrl, send, 1);
}

// Checked blocks and the purse.

SKERRICK_API int32_t SKERRICK_CALL rf_wr_card_mac(int32_t, int32_t, int32_t addrl, int32_t,
                                                  const char* send) {
    // Fifteen bytes of 01 sum to 15, so the check byte stored after them is 255 - 15 = 240 (F0).
    return write_checked(addrl, send);
}
SKERRICK_API int32_t SKERRICK_CALL rf_wr_bala_mf1(const char* send) {
    // A null send is not refused: it reads as the empty text, which is padded to fifteen zero
    // bytes with check byte FF.
    return write_purse(send);
}
SKERRICK_API int32_t SKERRICK_CALL rf_wr_bala_mf1_look(const char* send) {
    return write_purse(send);
}
SKERRICK_API int32_t SKERRICK_CALL rf_rd_bala_mf1(char* buffer) {
    // Here -2 to -4 describe the purse copies, not the link: -3 means block 12 was unreadable, not
    // a short write.
    return read_purse(buffer);
}
SKERRICK_API int32_t SKERRICK_CALL rf_rd_bala_mf1_look(char* buffer) {
    return read_purse(buffer);
}

// Keys.

SKERRICK_API int32_t SKERRICK_CALL rf_load_key_look(const char* cardno, const char* key) {
    return load_derived_key(cardno, key);
}
SKERRICK_API int32_t SKERRICK_CALL rf_load_key(int32_t, const char* rfkey) {
    return load_login_key(rfkey);
}
SKERRICK_API int32_t SKERRICK_CALL rf_modi_key_look(const char* cardno, const char* key) {
    return change_keys(cardno, key, skerrick::kSectorsTwoAndThree);
}
SKERRICK_API int32_t SKERRICK_CALL rf_modi_key_look_other(const char* cardno, const char* key,
                                                          int32_t secno) {
    // Since 23 stands for sectors 2 and 3, sector 23 itself cannot be named through this call.
    return change_keys(cardno, key, secno);
}

// The entry points that do nothing: no argument is read, nothing is sent, nothing changes.
#define SKERRICK_SKIP_ENTRY(ordinal, result, name, params)
// The returned 0 needs a non-void result type, which each IDLE entry of the list has. An entry
// moved from X to IDLE must lose its handwritten body above, or it is defined twice.
#define SKERRICK_DEFINE_IDLE(ordinal, result, name, params) \
    SKERRICK_API result SKERRICK_CALL name params {         \
        return 0;                                           \
    }
SKERRICK_ENTRY_POINTS(SKERRICK_SKIP_ENTRY, SKERRICK_DEFINE_IDLE)
#undef SKERRICK_DEFINE_IDLE

}  // extern "C"

// Each definition has the type its pointer typedef gives hosts, so the argument bytes an export
// removes are the ones its declaration promises.
#define SKERRICK_SAME_TYPE(ordinal, result, name, params)                     \
    static_assert(std::is_same<decltype(&name), skerrick_##name##_fn>::value, \
                  #name " differs from its pointer type");
SKERRICK_ENTRY_POINTS(SKERRICK_SAME_TYPE, SKERRICK_SAME_TYPE)
#undef SKERRICK_SAME_TYPE

// The layers' codes are the public ones.
static_assert(skerrick::kNoPortOpen == SKERRICK_ENOPORT && skerrick::kRefused == SKERRICK_ENOPORT &&
                  skerrick::kWriteFailed == SKERRICK_EWRITE &&
                  skerrick::kBadLength == SKERRICK_ELENGTH &&
                  skerrick::kNoAnswer == SKERRICK_ETIMEOUT &&
                  skerrick::sw::kOk == SKERRICK_SW_SUCCESS &&
                  skerrick::sw::kSecurity == SKERRICK_SW_SECURITY_NOT_SATISFIED &&
                  skerrick::sw::kNotFound == SKERRICK_SW_NOT_FOUND,
              "the layers report with the codes skerrick.h names");
// rf_modi_key_look_other forwards the host's number as it is, so if the two constants differed, a
// host's 23 would be taken for a single sector.
static_assert(skerrick::kSectorsTwoAndThree == SKERRICK_SECTORS_TWO_AND_THREE,
              "the layers' sector code for sectors 2 and 3 is the public one");
