/* The outside driver library "RFDLL32.dll": its 35 entry points, in the order the control binds
 * them, as one list that the control (entry_points.h) and the library itself
 * (driver/rfdll32/rfdll32.h) both expand. C and C++.
 *
 * X(name, parameter list): one line per entry point; each returns an int the control never
 * interprets. Texts are zero-terminated narrow texts in zero-filled buffers owned by the caller:
 * "in30" and "in60" are inputs of 30 or 60 bytes, "out30", "out60" and "out100" are output
 * buffers the entry point may write a terminated text into. */
#ifndef RF_ENTRY_POINT_LIST_H
#define RF_ENTRY_POINT_LIST_H

#define RF_ENTRY_POINTS(X)                                                                         \
    X(rf_link_com1, (int port))                                                                    \
    X(Clear_CpuCardId, (void))                                                                     \
    X(rf_link_com, (int port))                                                                     \
    X(rf_unlink_com, (void))                                                                       \
    X(rf_rd_cardnum, (char* out30))                                                                \
    X(rf_rd_serial, (char* out30))                                                                 \
    X(rf_modi_key_look, (const char* cardno, const char* key))                                     \
    X(rf_restore_key, (const char* cardno, const char* key, int secno))                            \
    X(rf_load_key_look, (const char* cardno, const char* key))                                     \
    X(rf_modi_key_look_other, (const char* cardno, const char* key, int secno))                    \
    X(rf_modi_keya_look_other, (const char* cardno, const char* key, int secno, const char* keya)) \
    X(rf_rd_card, (int cmd, int addrh, int addrl, int len, char* out60))                           \
    X(rf_wr_card, (int cmd, int addrh, int addrl, int len, const char* send))                      \
    X(rf_load_key, (int cmd, const char* rfkey))                                                   \
    X(rf_rd_bala_mf1, (char* out60))                                                               \
    X(rf_rd_bala_mf2, (char* out60))                                                               \
    X(rf_wr_bala_mf1_look, (const char* send))                                                     \
    X(rf_wr_bala_mf1, (const char* send))                                                          \
    X(rf_rd_bala_mf1_look, (char* out60))                                                          \
    X(rf_rd_bala_mf2_look, (char* out60))                                                          \
    X(rf_wr_card_mac, (int cmd, int addrh, int addrl, int len, const char* send))                  \
    X(rf_rd_cardc, (int cmd, int addrh, int addrl, int len, char* out60))                          \
    X(rf_wr_cardc, (int cmd, int addrh, int addrl, int len, const char* send))                     \
    X(rd_card, (int cmd, int addrh, int addrl, int len, char* out60))                              \
    X(wr_card, (int cmd, int addrh, int addrl, int len, const char* send))                         \
    X(rf_beep, (int nums))                                                                         \
    X(read_card, (int cmd, int addrh, int addrl, int len, char* out60))                            \
    X(write_card, (int cmd, int addrh, int addrl, int len, const char* send))                      \
    X(Rf_Card_Back, (int add, const char* usercode, const char* oldpwd, const char* newpwd,        \
                     int oldpwdtype, int oldpwdflag, int newpwdtype, int newpwdflag))              \
    X(rf_card, (void))                                                                             \
    X(rf_version, (void))                                                                          \
    X(rd_money, (char* out60))                                                                     \
    X(Un_LockCpuCard, (const char* usercode, const char* userkey, const char* cardid))             \
    X(Anly_CpuCard, (const char* usercode, const char* userkey, const char* cardid))               \
    X(Encry_Id, (const char* cardkey, const char* cardid, char* out100))

#define RF_ENTRY_POINT_COUNT 35

#endif /* RF_ENTRY_POINT_LIST_H */
