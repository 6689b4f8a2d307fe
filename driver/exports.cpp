// The export table: each entry point runs its operation on the process-wide state record and
// turns any C++ exception into -1, so no exception reaches the host. Null texts read as the
// empty text; a null output buffer is refused before anything is sent.
#include <string>
#include <type_traits>

#include "skerrick.h"
#include "uMCard.h"
#include "urfSimCom.h"

namespace {

template <typename Operation>
std::int32_t guarded(Operation operation) noexcept {
    try {
        return operation(skerrick::process_state());
    } catch (...) {
        return -1;
    }
}

std::string text_of(const char* text) {
    return text == nullptr ? std::string() : std::string(text);
}

std::int32_t read_export(std::int32_t block, std::int32_t len, char* buffer, int as_text) {
    if (buffer == nullptr) {
        return skerrick::kRefused;
    }
    return guarded([=](skerrick::driver_state& s) {
        return skerrick::read_block_text(s, block, len, buffer, as_text);
    });
}

std::int32_t write_export(std::int32_t block, const char* send, int as_text) {
    return guarded([=](skerrick::driver_state& s) {
        return skerrick::write_block_text(s, block, text_of(send), as_text);
    });
}

std::int32_t read_balance_export(char* buffer) {
    if (buffer == nullptr) {
        return skerrick::kRefused;
    }
    return guarded([=](skerrick::driver_state& s) { return skerrick::read_balance(s, buffer); });
}

std::int32_t write_balance_export(const char* send) {
    return guarded(
        [=](skerrick::driver_state& s) { return skerrick::write_balance(s, text_of(send)); });
}

std::int32_t change_keys_export(const char* cardno, const char* key, std::int32_t secno) {
    return guarded([=](skerrick::driver_state& s) {
        return skerrick::change_sector_keys(s, text_of(cardno), text_of(key), secno);
    });
}

}  // namespace

extern "C" {

// Card link.

SKERRICK_API int32_t SKERRICK_CALL link_begin(void) {
    return guarded([](skerrick::driver_state& s) { return skerrick::link_begin(s); });
}

SKERRICK_API int32_t SKERRICK_CALL rf_link_com(int32_t port) {
    return guarded([port](skerrick::driver_state& s) { return skerrick::rf_link_com(s, port); });
}

SKERRICK_API void SKERRICK_CALL rf_unlink_com(void) {
    guarded([](skerrick::driver_state& s) {
        skerrick::rf_unlink_com(s);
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
    if (buffer == nullptr) {
        return skerrick::kRefused;
    }
    return guarded(
        [buffer](skerrick::driver_state& s) { return skerrick::rf_rd_cardnum(s, buffer); });
}

SKERRICK_API int32_t SKERRICK_CALL rfsim_clse(int32_t p) {
    return guarded([p](skerrick::driver_state& s) { return skerrick::rfsim_clse(s, p); });
}

// Block access: cmd and addrh are never read; len is ignored by the writes.

SKERRICK_API int32_t SKERRICK_CALL rf_rd_card(int32_t, int32_t, int32_t addrl, int32_t len,
                                              char* buffer) {
    return read_export(addrl, len, buffer, 0);
}

SKERRICK_API int32_t SKERRICK_CALL rd_card(int32_t, int32_t, int32_t addrl, int32_t len,
                                           char* buffer) {
    return read_export(addrl, len, buffer, 0);
}

SKERRICK_API int32_t SKERRICK_CALL read_card(int32_t, int32_t, int32_t addrl, int32_t len,
                                             char* buffer) {
    return read_export(addrl, len, buffer, 0);
}

SKERRICK_API int32_t SKERRICK_CALL rf_rd_cardc(int32_t, int32_t, int32_t addrl, int32_t len,
                                               char* buffer) {
    return read_export(addrl, len, buffer, 1);
}

SKERRICK_API int32_t SKERRICK_CALL rf_wr_card(int32_t, int32_t, int32_t addrl, int32_t,
                                              const char* send) {
    return write_export(addrl, send, 0);
}

SKERRICK_API int32_t SKERRICK_CALL wr_card(int32_t, int32_t, int32_t addrl, int32_t,
                                           const char* send) {
    return write_export(addrl, send, 0);
}

SKERRICK_API int32_t SKERRICK_CALL write_card(int32_t, int32_t, int32_t addrl, int32_t,
                                              const char* send) {
    return write_export(addrl, send, 0);
}

SKERRICK_API int32_t SKERRICK_CALL rf_wr_cardc(int32_t, int32_t, int32_t addrl, int32_t,
                                               const char* send) {
    return write_export(addrl, send, 1);
}

// Checked blocks and the purse.

SKERRICK_API int32_t SKERRICK_CALL rf_wr_card_mac(int32_t, int32_t, int32_t addrl, int32_t,
                                                  const char* send) {
    return guarded([=](skerrick::driver_state& s) {
        return skerrick::write_checked_block(s, addrl, text_of(send));
    });
}

SKERRICK_API int32_t SKERRICK_CALL rf_wr_bala_mf1(const char* send) {
    return write_balance_export(send);
}

SKERRICK_API int32_t SKERRICK_CALL rf_wr_bala_mf1_look(const char* send) {
    return write_balance_export(send);
}

SKERRICK_API int32_t SKERRICK_CALL rf_rd_bala_mf1(char* buffer) {
    return read_balance_export(buffer);
}

SKERRICK_API int32_t SKERRICK_CALL rf_rd_bala_mf1_look(char* buffer) {
    return read_balance_export(buffer);
}

// Keys.

SKERRICK_API int32_t SKERRICK_CALL rf_load_key_look(const char* cardno, const char* key) {
    return guarded([=](skerrick::driver_state& s) {
        return skerrick::load_look_key(s, text_of(cardno), text_of(key));
    });
}

SKERRICK_API int32_t SKERRICK_CALL rf_load_key(int32_t, const char* rfkey) {
    return guarded(
        [=](skerrick::driver_state& s) { return skerrick::load_key(s, text_of(rfkey)); });
}

SKERRICK_API int32_t SKERRICK_CALL rf_modi_key_look(const char* cardno, const char* key) {
    return change_keys_export(cardno, key, skerrick::kSectorsTwoAndThree);
}

SKERRICK_API int32_t SKERRICK_CALL rf_modi_key_look_other(const char* cardno, const char* key,
                                                          int32_t secno) {
    return change_keys_export(cardno, key, secno);
}

// Entry points that do nothing: no argument is read, nothing is sent, nothing changes.

SKERRICK_API int32_t SKERRICK_CALL unlink_com(int32_t) {
    return 0;
}
SKERRICK_API int32_t SKERRICK_CALL sfsetsec(const char*, const char*) {
    return 0;
}
SKERRICK_API int32_t SKERRICK_CALL sfchksec(const char*, const char*) {
    return 0;
}
SKERRICK_API int32_t SKERRICK_CALL sel_page(int32_t) {
    return 0;
}
SKERRICK_API int32_t SKERRICK_CALL sel_Card(int32_t) {
    return 0;
}
SKERRICK_API int32_t SKERRICK_CALL rf_wr_keya_card_mac(int32_t, int32_t, int32_t, int32_t,
                                                       int32_t) {
    return 0;
}
SKERRICK_API int32_t SKERRICK_CALL rf_wr_bala_mf44r31_2(int32_t) {
    return 0;
}
SKERRICK_API int32_t SKERRICK_CALL rf_rd_keya_card(int32_t, int32_t, int32_t, int32_t, int32_t) {
    return 0;
}
SKERRICK_API int32_t SKERRICK_CALL rf_rd_bala_mf44r31_2(int32_t) {
    return 0;
}
SKERRICK_API int32_t SKERRICK_CALL rf_modi_keyb_look_other(int32_t, int32_t, int32_t, int32_t) {
    return 0;
}
SKERRICK_API int32_t SKERRICK_CALL rf_modi_keya_look_other(int32_t, int32_t, int32_t, int32_t) {
    return 0;
}
SKERRICK_API int32_t SKERRICK_CALL rf_load_keya_look(int32_t, int32_t) {
    return 0;
}
SKERRICK_API int32_t SKERRICK_CALL rf_keya_card(int32_t, int32_t) {
    return 0;
}
SKERRICK_API int32_t SKERRICK_CALL Rf_Card_Back(int32_t, int32_t, int32_t, int32_t, int32_t) {
    return 0;
}
SKERRICK_API int32_t SKERRICK_CALL rf_beep(int32_t) {
    return 0;
}
SKERRICK_API int32_t SKERRICK_CALL POWER_ON(void) {
    return 0;
}
SKERRICK_API int32_t SKERRICK_CALL POWER_OFF(void) {
    return 0;
}
SKERRICK_API int32_t SKERRICK_CALL link_com(int32_t) {
    return 0;
}
SKERRICK_API int32_t SKERRICK_CALL inq_status(int32_t) {
    return 0;
}
SKERRICK_API int32_t SKERRICK_CALL create_keyb(int32_t, int32_t, int32_t, int32_t) {
    return 0;
}
SKERRICK_API int32_t SKERRICK_CALL create_keya(int32_t, int32_t, int32_t, int32_t) {
    return 0;
}
SKERRICK_API int32_t SKERRICK_CALL chk_secret(int32_t, const char*) {
    return 0;
}

}  // extern "C"

// Each definition has the type its pointer typedef gives hosts, so the argument bytes an export
// removes are the ones its declaration promises.
#define SKERRICK_SAME_TYPE(name)                                              \
    static_assert(std::is_same<decltype(&name), skerrick_##name##_fn>::value, \
                  #name " differs from its pointer type")
SKERRICK_SAME_TYPE(rfsim_card);
SKERRICK_SAME_TYPE(rfsim_clse);
SKERRICK_SAME_TYPE(link_end);
SKERRICK_SAME_TYPE(link_begin);
SKERRICK_SAME_TYPE(wr_card);
SKERRICK_SAME_TYPE(write_card);
SKERRICK_SAME_TYPE(unlink_com);
SKERRICK_SAME_TYPE(sfsetsec);
SKERRICK_SAME_TYPE(sfchksec);
SKERRICK_SAME_TYPE(sel_page);
SKERRICK_SAME_TYPE(sel_Card);
SKERRICK_SAME_TYPE(rf_wr_keya_card_mac);
SKERRICK_SAME_TYPE(rf_wr_card_mac);
SKERRICK_SAME_TYPE(rf_wr_cardc);
SKERRICK_SAME_TYPE(rf_wr_card);
SKERRICK_SAME_TYPE(rf_wr_bala_mf44r31_2);
SKERRICK_SAME_TYPE(rf_wr_bala_mf1_look);
SKERRICK_SAME_TYPE(rf_wr_bala_mf1);
SKERRICK_SAME_TYPE(rf_unlink_com);
SKERRICK_SAME_TYPE(rf_rd_keya_card);
SKERRICK_SAME_TYPE(rf_rd_cardnum);
SKERRICK_SAME_TYPE(rf_rd_cardc);
SKERRICK_SAME_TYPE(rf_rd_card);
SKERRICK_SAME_TYPE(rf_rd_bala_mf44r31_2);
SKERRICK_SAME_TYPE(rf_rd_bala_mf1_look);
SKERRICK_SAME_TYPE(rf_rd_bala_mf1);
SKERRICK_SAME_TYPE(rf_modi_key_look_other);
SKERRICK_SAME_TYPE(rf_modi_key_look);
SKERRICK_SAME_TYPE(rf_modi_keyb_look_other);
SKERRICK_SAME_TYPE(rf_modi_keya_look_other);
SKERRICK_SAME_TYPE(rf_load_key_look);
SKERRICK_SAME_TYPE(rf_load_keya_look);
SKERRICK_SAME_TYPE(rf_load_key);
SKERRICK_SAME_TYPE(rf_link_com);
SKERRICK_SAME_TYPE(rf_keya_card);
SKERRICK_SAME_TYPE(Rf_Card_Back);
SKERRICK_SAME_TYPE(rf_card);
SKERRICK_SAME_TYPE(rf_beep);
SKERRICK_SAME_TYPE(read_card);
SKERRICK_SAME_TYPE(rd_card);
SKERRICK_SAME_TYPE(POWER_ON);
SKERRICK_SAME_TYPE(POWER_OFF);
SKERRICK_SAME_TYPE(link_com);
SKERRICK_SAME_TYPE(inq_status);
SKERRICK_SAME_TYPE(create_keyb);
SKERRICK_SAME_TYPE(create_keya);
SKERRICK_SAME_TYPE(chk_secret);
