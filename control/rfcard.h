// CRfCard, the object behind the scripting control: it binds the outside driver library
// "RFDLL32.dll", forwards each of its 35 card methods to the entry point of the same name and
// keeps six reader settings for the host in the registry and in an INI file. Every method returns
// one result string through `retstr`: the code result "%d|" or the code-and-text result "%d|%s|".
// The COM shell around this class only forwards to it.
//
// Choices this class makes where the driver contract is silent:
// - Absent entry point (library not loaded, or name not exported): nothing is called and the
//   result carries kNoEntryPoint: "-9001|", or "-9001||" for the code-and-text methods.
// - A string parameter whose ANSI text does not fit its buffer (more than 29 or 59 bytes): the
//   call is refused, the entry point is not called and the result carries kTextTooLong
//   ("-9002|", "-9002||" for Encry_Id). Texts are never cut, so a double-byte character is never
//   split. An absent entry point is reported before a text that does not fit.
// - Encry_Id's text may take up to 99 bytes, so "%d|%s|" could exceed 100 bytes: code-and-text
//   results are built in a buffer large enough for any code and a 99-byte text
//   (kCodeTextRetbufSize), and nothing is ever cut from them.
// - An output text the driver left unterminated is read up to its buffer's size less one, cut
//   back to a character boundary of the user's code page.
// - Results are read in the user's default code page without changing any locale of the host.
// - CRfCard(folder) binds nothing when `folder` is not an absolute path.
// - A null `retstr`: E_POINTER, and nothing is called or written.
// - The temporary wide buffer of AnsiToBstr cannot be allocated: `retstr` receives null.
// - The driver is loaded from the control's own folder, then through the platform's search
//   limited to safe places (driver_library.h).
#pragma once

#include <cstddef>

#include "com_types.h"
#include "driver_library.h"
#include "entry_points.h"

class CRfCard {
  public:
    // Result code of a method whose entry point is absent; no driver result means this.
    static constexpr int kNoEntryPoint = -9001;
    // Result code of a call refused because a text does not fit its buffer.
    static constexpr int kTextTooLong = -9002;

    static constexpr std::size_t kRetbufSize = 100;
    // Every code-and-text result: "-2147483648|" + the longest text (99 bytes) + "|" + 0.
    static constexpr std::size_t kCodeTextRetbufSize = 113;
    static constexpr std::size_t kShortTextSize = 30;
    static constexpr std::size_t kLongTextSize = 60;
    static constexpr std::size_t kEncryOutputSize = 100;

    // Binds the driver from the control's own folder.
    CRfCard();
    // Binds the driver from `folder` instead of the control's own folder (tests place their
    // driver variants in folders of their own). A folder that is not absolute is refused: the
    // object then binds nothing, as if the library were missing.
    explicit CRfCard(const PathString& folder);
    ~CRfCard();
    CRfCard(const CRfCard&) = delete;
    CRfCard& operator=(const CRfCard&) = delete;

    // Frees the driver library; run once when the last reference goes. Later card methods find
    // every entry point absent.
    void FinalRelease();

    // Card methods, in interface order.
    HRESULT rf_link_com1(LONG port, BSTR* retstr);
    HRESULT Clear_CpuCardId(BSTR* retstr);
    HRESULT rf_link_com(LONG port, BSTR* retstr);
    HRESULT rf_unlink_com(BSTR* retstr);
    HRESULT rf_rd_cardnum(BSTR* retstr);
    HRESULT rf_rd_serial(BSTR* retstr);
    HRESULT rf_modi_key_look(BSTR cardno, BSTR key, BSTR* retstr);
    HRESULT rf_restore_key(BSTR cardno, BSTR key, LONG secno, BSTR* retstr);
    HRESULT rf_load_key_look(BSTR cardno, BSTR key, BSTR* retstr);
    HRESULT rf_modi_key_look_other(BSTR cardno, BSTR key, LONG secno, BSTR* retstr);
    HRESULT rf_modi_keya_look_other(BSTR cardno, BSTR key, LONG secno, BSTR keya, BSTR* retstr);
    HRESULT rf_rd_card(LONG cmd, LONG addrh, LONG addrl, LONG len, BSTR* retstr);
    HRESULT rf_wr_card(LONG cmd, LONG addrh, LONG addrl, LONG len, BSTR send, BSTR* retstr);
    HRESULT rf_load_key(LONG cmd, BSTR rfkey, BSTR* retstr);
    HRESULT rf_rd_bala_mf1(BSTR* retstr);
    HRESULT rf_rd_bala_mf2(BSTR* retstr);
    HRESULT rf_rd_bala_mf1_look(BSTR* retstr);
    HRESULT rf_rd_bala_mf2_look(BSTR* retstr);
    HRESULT rf_wr_bala_mf1_look(BSTR send, BSTR* retstr);
    HRESULT rf_wr_bala_mf1(BSTR send, BSTR* retstr);
    HRESULT rf_wr_card_mac(LONG cmd, LONG addrh, LONG addrl, LONG len, BSTR send, BSTR* retstr);
    HRESULT rf_rd_cardc(LONG cmd, LONG addrh, LONG addrl, LONG len, BSTR* retstr);
    HRESULT rf_wr_cardc(LONG cmd, LONG addrh, LONG addrl, LONG len, BSTR send, BSTR* retstr);
    HRESULT rd_card(LONG cmd, LONG addrh, LONG addrl, LONG len, BSTR* retstr);
    HRESULT wr_card(LONG cmd, LONG addrh, LONG addrl, LONG len, BSTR send, BSTR* retstr);
    HRESULT read_card(LONG cmd, LONG addrh, LONG addrl, LONG len, BSTR* retstr);
    HRESULT write_card(LONG cmd, LONG addrh, LONG addrl, LONG len, BSTR send, BSTR* retstr);
    HRESULT Rf_Card_Back(LONG add, BSTR usercode, BSTR oldpwd, BSTR newpwd, LONG oldpwdtype,
                         LONG oldpwdflag, LONG newpwdtype, LONG newpwdflag, BSTR* retstr);
    HRESULT rf_beep(LONG nums, BSTR* retstr);
    HRESULT rf_card(BSTR* retstr);
    HRESULT rf_version(BSTR* retstr);
    HRESULT rd_money(BSTR* retstr);
    HRESULT Un_LockCpuCard(BSTR usercode, BSTR userkey, BSTR cardid, BSTR* retstr);
    HRESULT Anly_CpuCard(BSTR usercode, BSTR userkey, BSTR cardid, BSTR* retstr);
    HRESULT Encry_Id(BSTR cardkey, BSTR cardid, BSTR* retstr);

    // Settings methods, in interface order (rfcard_settings.cpp). They use no object state.
    HRESULT readPsamIndexReg(BSTR* retstr);
    HRESULT writePsamIndexReg(LONG mPsamIndex, BSTR* retstr);
    HRESULT readPsamIndexIni(BSTR* retstr);
    HRESULT writePsamIndexIni(LONG mPsamIndex, BSTR* retstr);
    HRESULT readCommReg(BSTR* retstr);
    HRESULT readCommIni(BSTR* retstr);
    HRESULT writeCommReg(LONG mComm, BSTR* retstr);
    HRESULT writeCommIni(LONG mComm, BSTR* retstr);
    HRESULT readCpuCardTypeReg(BSTR* retstr);
    HRESULT readCpuCardTypeIni(BSTR* retstr);
    HRESULT writeCpuCardTypeReg(LONG mCpuCardType, BSTR* retstr);
    HRESULT writeCpuCardTypeIni(LONG mCpuCardType, BSTR* retstr);
    HRESULT readCard_TypeReg(BSTR* retstr);
    HRESULT readCard_TypeIni(BSTR* retstr);
    HRESULT writeCard_TypeReg(LONG mCard_Type, BSTR* retstr);
    HRESULT writeCard_TypeIni(LONG mCard_Type, BSTR* retstr);
    HRESULT readM1EnModeReg(BSTR* retstr);
    HRESULT readM1EnModeIni(BSTR* retstr);
    HRESULT writeM1EnModeReg(LONG mEnMode, BSTR* retstr);
    HRESULT writeM1EnModeIni(LONG mEnMode, BSTR* retstr);
    HRESULT readCommbkIni(BSTR* retstr);
    HRESULT writeCommbkIni(LONG mComm, BSTR* retstr);

    // Result strings shared by every method. Each formats `code` (and `text`, read up to its
    // first zero byte) into a zero-filled retbuf, hands the text out through AnsiToBstr and returns
    // S_OK; a null `retstr` gives E_POINTER and nothing else. A method with side effects checks
    // `retstr` itself before doing anything.
    static HRESULT CodeResult(int code, BSTR* retstr);
    static HRESULT CodeTextResult(int code, const char* text, BSTR* retstr);

    // Stores a newly allocated copy of the narrow `text`, read in the user's default locale, into
    // *retstr: empty when `text` is not valid multibyte text, null when memory is short.
    static void AnsiToBstr(const char* text, BSTR* retstr);

  private:
    void Bind(const PathString& folder);

    DriverModule mDriverModule;
    rfdriver::DriverSlots mSlots;
};
