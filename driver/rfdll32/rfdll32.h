/* RFDLL32: the driver library that the scripting control loads ("RFDLL32.dll",
 * "libRFDLL32.so"). It carries the reader driver's own code and offers the control's 35 entry
 * points with the control's argument lists; on 32-bit Windows they are stdcall and exported
 * undecorated.
 *
 * - rf_link_com begins the link and opens the port in one call (link_begin, then rf_link_com),
 *   since the control has no link_begin.
 * - rf_unlink_com ends the link: close command and port closed (the driver's link_end), since
 *   the control has no other call that frees the port. 0; -1 on a fault.
 * - The other names the reader driver also exports do what it does, with the same results.
 * - rf_link_com1, Clear_CpuCardId, rf_rd_serial, rf_restore_key, rf_rd_bala_mf2,
 *   rf_rd_bala_mf2_look, rf_version, rd_money, Un_LockCpuCard, Anly_CpuCard and Encry_Id are not
 *   supported: they return RFDLL32_NOT_SUPPORTED, send nothing and write an empty text into their
 *   output buffer.
 *
 * One process-wide link, as in the reader driver: callers serialise their calls.
 */
#ifndef RFDLL32_H
#define RFDLL32_H

#include <stdint.h>

/* Not a status word (those are positive) nor a link code (-1 to -4). */
#define RFDLL32_NOT_SUPPORTED (-100)

#if defined(_WIN32)
#define RFDLL32_CALL __stdcall
#define RFDLL32_API
#else
#define RFDLL32_CALL
#define RFDLL32_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

RFDLL32_API int32_t RFDLL32_CALL rf_link_com1(int32_t port);
RFDLL32_API int32_t RFDLL32_CALL Clear_CpuCardId(void);
RFDLL32_API int32_t RFDLL32_CALL rf_link_com(int32_t port);
RFDLL32_API int32_t RFDLL32_CALL rf_unlink_com(void);
RFDLL32_API int32_t RFDLL32_CALL rf_rd_cardnum(char* out30);
RFDLL32_API int32_t RFDLL32_CALL rf_rd_serial(char* out30);
RFDLL32_API int32_t RFDLL32_CALL rf_modi_key_look(const char* cardno, const char* key);
RFDLL32_API int32_t RFDLL32_CALL rf_restore_key(const char* cardno, const char* key, int32_t secno);
RFDLL32_API int32_t RFDLL32_CALL rf_load_key_look(const char* cardno, const char* key);
RFDLL32_API int32_t RFDLL32_CALL rf_modi_key_look_other(const char* cardno, const char* key,
                                                        int32_t secno);
RFDLL32_API int32_t RFDLL32_CALL rf_modi_keya_look_other(const char* cardno, const char* key,
                                                         int32_t secno, const char* keya);
RFDLL32_API int32_t RFDLL32_CALL rf_rd_card(int32_t cmd, int32_t addrh, int32_t addrl, int32_t len,
                                            char* out60);
RFDLL32_API int32_t RFDLL32_CALL rf_wr_card(int32_t cmd, int32_t addrh, int32_t addrl, int32_t len,
                                            const char* send);
RFDLL32_API int32_t RFDLL32_CALL rf_load_key(int32_t cmd, const char* rfkey);
RFDLL32_API int32_t RFDLL32_CALL rf_rd_bala_mf1(char* out60);
RFDLL32_API int32_t RFDLL32_CALL rf_rd_bala_mf2(char* out60);
RFDLL32_API int32_t RFDLL32_CALL rf_wr_bala_mf1_look(const char* send);
RFDLL32_API int32_t RFDLL32_CALL rf_wr_bala_mf1(const char* send);
RFDLL32_API int32_t RFDLL32_CALL rf_rd_bala_mf1_look(char* out60);
RFDLL32_API int32_t RFDLL32_CALL rf_rd_bala_mf2_look(char* out60);
RFDLL32_API int32_t RFDLL32_CALL rf_wr_card_mac(int32_t cmd, int32_t addrh, int32_t addrl,
                                                int32_t len, const char* send);
RFDLL32_API int32_t RFDLL32_CALL rf_rd_cardc(int32_t cmd, int32_t addrh, int32_t addrl, int32_t len,
                                             char* out60);
RFDLL32_API int32_t RFDLL32_CALL rf_wr_cardc(int32_t cmd, int32_t addrh, int32_t addrl, int32_t len,
                                             const char* send);
RFDLL32_API int32_t RFDLL32_CALL rd_card(int32_t cmd, int32_t addrh, int32_t addrl, int32_t len,
                                         char* out60);
RFDLL32_API int32_t RFDLL32_CALL wr_card(int32_t cmd, int32_t addrh, int32_t addrl, int32_t len,
                                         const char* send);
RFDLL32_API int32_t RFDLL32_CALL rf_beep(int32_t nums);
RFDLL32_API int32_t RFDLL32_CALL read_card(int32_t cmd, int32_t addrh, int32_t addrl, int32_t len,
                                           char* out60);
RFDLL32_API int32_t RFDLL32_CALL write_card(int32_t cmd, int32_t addrh, int32_t addrl, int32_t len,
                                            const char* send);
RFDLL32_API int32_t RFDLL32_CALL Rf_Card_Back(int32_t add, const char* usercode, const char* oldpwd,
                                              const char* newpwd, int32_t oldpwdtype,
                                              int32_t oldpwdflag, int32_t newpwdtype,
                                              int32_t newpwdflag);
RFDLL32_API int32_t RFDLL32_CALL rf_card(void);
RFDLL32_API int32_t RFDLL32_CALL rf_version(void);
RFDLL32_API int32_t RFDLL32_CALL rd_money(char* out60);
RFDLL32_API int32_t RFDLL32_CALL Un_LockCpuCard(const char* usercode, const char* userkey,
                                                const char* cardid);
RFDLL32_API int32_t RFDLL32_CALL Anly_CpuCard(const char* usercode, const char* userkey,
                                              const char* cardid);
RFDLL32_API int32_t RFDLL32_CALL Encry_Id(const char* cardkey, const char* cardid, char* out100);

#ifdef __cplusplus
}
#endif

#endif /* RFDLL32_H */
