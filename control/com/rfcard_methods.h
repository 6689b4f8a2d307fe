// The 57 methods of IRfCard in interface order: X(name, C parameters, arguments to CRfCard).
#pragma once

// clang-format off
#define RF_CARD_METHODS(X) \
    X(rf_link_com1, (IRfCard* This, LONG port, BSTR* retstr), (port, retstr)) \
    X(Clear_CpuCardId, (IRfCard* This, BSTR* retstr), (retstr)) \
    X(rf_link_com, (IRfCard* This, LONG port, BSTR* retstr), (port, retstr)) \
    X(rf_unlink_com, (IRfCard* This, BSTR* retstr), (retstr)) \
    X(rf_rd_cardnum, (IRfCard* This, BSTR* retstr), (retstr)) \
    X(rf_rd_serial, (IRfCard* This, BSTR* retstr), (retstr)) \
    X(rf_modi_key_look, (IRfCard* This, BSTR cardno, BSTR key, BSTR* retstr), (cardno, key, retstr)) \
    X(rf_restore_key, (IRfCard* This, BSTR cardno, BSTR key, LONG secno, BSTR* retstr), (cardno, key, secno, retstr)) \
    X(rf_load_key_look, (IRfCard* This, BSTR cardno, BSTR key, BSTR* retstr), (cardno, key, retstr)) \
    X(rf_modi_key_look_other, (IRfCard* This, BSTR cardno, BSTR key, LONG secno, BSTR* retstr), (cardno, key, secno, retstr)) \
    X(rf_modi_keya_look_other, (IRfCard* This, BSTR cardno, BSTR key, LONG secno, BSTR keya, BSTR* retstr), (cardno, key, secno, keya, retstr)) \
    X(rf_rd_card, (IRfCard* This, LONG cmd, LONG addrh, LONG addrl, LONG len, BSTR* retstr), (cmd, addrh, addrl, len, retstr)) \
    X(rf_wr_card, (IRfCard* This, LONG cmd, LONG addrh, LONG addrl, LONG len, BSTR send, BSTR* retstr), (cmd, addrh, addrl, len, send, retstr)) \
    X(rf_load_key, (IRfCard* This, LONG cmd, BSTR rfkey, BSTR* retstr), (cmd, rfkey, retstr)) \
    X(rf_rd_bala_mf1, (IRfCard* This, BSTR* retstr), (retstr)) \
    X(rf_rd_bala_mf2, (IRfCard* This, BSTR* retstr), (retstr)) \
    X(rf_rd_bala_mf1_look, (IRfCard* This, BSTR* retstr), (retstr)) \
    X(rf_rd_bala_mf2_look, (IRfCard* This, BSTR* retstr), (retstr)) \
    X(rf_wr_bala_mf1_look, (IRfCard* This, BSTR send, BSTR* retstr), (send, retstr)) \
    X(rf_wr_bala_mf1, (IRfCard* This, BSTR send, BSTR* retstr), (send, retstr)) \
    X(rf_wr_card_mac, (IRfCard* This, LONG cmd, LONG addrh, LONG addrl, LONG len, BSTR send, BSTR* retstr), (cmd, addrh, addrl, len, send, retstr)) \
    X(rf_rd_cardc, (IRfCard* This, LONG cmd, LONG addrh, LONG addrl, LONG len, BSTR* retstr), (cmd, addrh, addrl, len, retstr)) \
    X(rf_wr_cardc, (IRfCard* This, LONG cmd, LONG addrh, LONG addrl, LONG len, BSTR send, BSTR* retstr), (cmd, addrh, addrl, len, send, retstr)) \
    X(rd_card, (IRfCard* This, LONG cmd, LONG addrh, LONG addrl, LONG len, BSTR* retstr), (cmd, addrh, addrl, len, retstr)) \
    X(wr_card, (IRfCard* This, LONG cmd, LONG addrh, LONG addrl, LONG len, BSTR send, BSTR* retstr), (cmd, addrh, addrl, len, send, retstr)) \
    X(read_card, (IRfCard* This, LONG cmd, LONG addrh, LONG addrl, LONG len, BSTR* retstr), (cmd, addrh, addrl, len, retstr)) \
    X(write_card, (IRfCard* This, LONG cmd, LONG addrh, LONG addrl, LONG len, BSTR send, BSTR* retstr), (cmd, addrh, addrl, len, send, retstr)) \
    X(Rf_Card_Back, (IRfCard* This, LONG add, BSTR usercode, BSTR oldpwd, BSTR newpwd, LONG oldpwdtype, LONG oldpwdflag, LONG newpwdtype, LONG newpwdflag, BSTR* retstr), (add, usercode, oldpwd, newpwd, oldpwdtype, oldpwdflag, newpwdtype, newpwdflag, retstr)) \
    X(rf_beep, (IRfCard* This, LONG nums, BSTR* retstr), (nums, retstr)) \
    X(rf_card, (IRfCard* This, BSTR* retstr), (retstr)) \
    X(rf_version, (IRfCard* This, BSTR* retstr), (retstr)) \
    X(rd_money, (IRfCard* This, BSTR* retstr), (retstr)) \
    X(Un_LockCpuCard, (IRfCard* This, BSTR usercode, BSTR userkey, BSTR cardid, BSTR* retstr), (usercode, userkey, cardid, retstr)) \
    X(Anly_CpuCard, (IRfCard* This, BSTR usercode, BSTR userkey, BSTR cardid, BSTR* retstr), (usercode, userkey, cardid, retstr)) \
    X(Encry_Id, (IRfCard* This, BSTR cardkey, BSTR cardid, BSTR* retstr), (cardkey, cardid, retstr)) \
    X(readPsamIndexReg, (IRfCard* This, BSTR* retstr), (retstr)) \
    X(writePsamIndexReg, (IRfCard* This, LONG mPsamIndex, BSTR* retstr), (mPsamIndex, retstr)) \
    X(readPsamIndexIni, (IRfCard* This, BSTR* retstr), (retstr)) \
    X(writePsamIndexIni, (IRfCard* This, LONG mPsamIndex, BSTR* retstr), (mPsamIndex, retstr)) \
    X(readCommReg, (IRfCard* This, BSTR* retstr), (retstr)) \
    X(readCommIni, (IRfCard* This, BSTR* retstr), (retstr)) \
    X(writeCommReg, (IRfCard* This, LONG mComm, BSTR* retstr), (mComm, retstr)) \
    X(writeCommIni, (IRfCard* This, LONG mComm, BSTR* retstr), (mComm, retstr)) \
    X(readCpuCardTypeReg, (IRfCard* This, BSTR* retstr), (retstr)) \
    X(readCpuCardTypeIni, (IRfCard* This, BSTR* retstr), (retstr)) \
    X(writeCpuCardTypeReg, (IRfCard* This, LONG mCpuCardType, BSTR* retstr), (mCpuCardType, retstr)) \
    X(writeCpuCardTypeIni, (IRfCard* This, LONG mCpuCardType, BSTR* retstr), (mCpuCardType, retstr)) \
    X(readCard_TypeReg, (IRfCard* This, BSTR* retstr), (retstr)) \
    X(readCard_TypeIni, (IRfCard* This, BSTR* retstr), (retstr)) \
    X(writeCard_TypeReg, (IRfCard* This, LONG mCard_Type, BSTR* retstr), (mCard_Type, retstr)) \
    X(writeCard_TypeIni, (IRfCard* This, LONG mCard_Type, BSTR* retstr), (mCard_Type, retstr)) \
    X(readM1EnModeReg, (IRfCard* This, BSTR* retstr), (retstr)) \
    X(readM1EnModeIni, (IRfCard* This, BSTR* retstr), (retstr)) \
    X(writeM1EnModeReg, (IRfCard* This, LONG mEnMode, BSTR* retstr), (mEnMode, retstr)) \
    X(writeM1EnModeIni, (IRfCard* This, LONG mEnMode, BSTR* retstr), (mEnMode, retstr)) \
    X(readCommbkIni, (IRfCard* This, BSTR* retstr), (retstr)) \
    X(writeCommbkIni, (IRfCard* This, LONG mComm, BSTR* retstr), (mComm, retstr))
// clang-format on
