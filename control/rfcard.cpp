/*
 * Offers the entry points of a card driver as methods that return their outcome as text in a BSTR.
 * Construction loads the driver module from a folder and, if that succeeds, fills a table of
 * function slots. Each card method hands its slot, its text parameters and a lambda to CallCode or
 * CallCodeText, which convert the texts, call the driver and format the reply. An empty slot or a
 * text that fails to convert is reported as a code inside the reply, with S_OK; a null retstr
 * gives E_POINTER. The slots point into the module, so they must be dropped before it is freed.
 */
#include "rfcard.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <new>

#include "text_convert.h"

namespace {

// One string parameter and the zero-filled buffer it is converted into.
struct TextArg {
    // The size is deduced from the array, so it cannot disagree with the buffer. Nothing is
    // copied: the string stays the caller's, and the buffer must outlive the call that uses this
    // object.
    template <std::size_t N>
    TextArg(BSTR v, char (&b)[N]) : value(v), buffer(b), size(N) {}
    BSTR value;
    char* buffer;
    std::size_t size;
};

bool ConvertTexts(std::initializer_list<TextArg> texts) {
    for (const TextArg& t : texts) {
        // The length comes from the BSTR itself and is 0 for a null one, so an omitted string
        // needs no check here. The first failure ends the loop and leaves the later buffers
        // untouched.
        if (!WideToAnsi(t.value, SysStringLen(t.value), t.buffer, t.size)) {
            return false;
        }
    }
    return true;
}

// A code-result method: check, convert, call, format.
template <typename Slot, typename Call>
HRESULT CallCode(Slot slot, BSTR* retstr, std::initializer_list<TextArg> texts, Call call) {
    // This has to come first, because every other failure is reported through retstr.
    if (retstr == nullptr) {
        return E_POINTER;
    }
    // The slot is tested before the texts, so a missing entry point is what gets reported even if
    // a parameter would not convert either.
    if (slot == nullptr) {
        return CRfCard::CodeResult(CRfCard::kNoEntryPoint, retstr);
    }
    if (!ConvertTexts(texts)) {
        return CRfCard::CodeResult(CRfCard::kTextTooLong, retstr);
    }
    // The lambda takes its argument as auto because each slot has its own signature. It captures
    // the buffers by reference, so the driver sees the text ConvertTexts has just put there.
    return CRfCard::CodeResult(call(slot), retstr);
}

// A code-and-text method: as CallCode, then the text the entry point left in `out`.
template <typename Slot, std::size_t N, typename Call>
HRESULT CallCodeText(Slot slot, BSTR* retstr, std::initializer_list<TextArg> texts, char (&out)[N],
                     Call call) {
    if (retstr == nullptr) {
        return E_POINTER;
    }
    // The failure replies carry an empty text and still have both bars, so a caller can split each
    // reply of such a method in the same way.
    if (slot == nullptr) {
        return CRfCard::CodeTextResult(CRfCard::kNoEntryPoint, "", retstr);
    }
    if (!ConvertTexts(texts)) {
        return CRfCard::CodeTextResult(CRfCard::kTextTooLong, "", retstr);
    }
    const int code = call(slot);
    // A driver that fills the whole buffer is read up to its size less one, cut back to a
    // character boundary so that a stray lead byte cannot swallow the closing bar.
    if (std::memchr(out, '\0', N) == nullptr) {
        out[WholeCharacterLength(out, N - 1)] = '\0';
    }
    // The text is returned whatever the code is, so anything the driver wrote before reporting an
    // error reaches the caller too.
    return CRfCard::CodeTextResult(code, out, retstr);
}

// Adapts DriverModule::Find to a plain function with an untyped context. The pointer must be a
// DriverModule, as the cast cannot check it; Bind passes the address of mDriverModule.
void* ResolveInModule(void* module, const char* name) {
    return static_cast<const DriverModule*>(module)->Find(name);
}

using ShortText = char[CRfCard::kShortTextSize];
using LongText = char[CRfCard::kLongTextSize];

}  // namespace

CRfCard::CRfCard() {
    Bind(OwnFolder());
}

CRfCard::CRfCard(const PathString& folder) {
    // With a folder that is not absolute nothing is loaded, yet construction still succeeds; the
    // object just has no driver.
    if (IsAbsoluteFolder(folder)) {
        Bind(folder);
    }
}

CRfCard::~CRfCard() {
    FinalRelease();
}

void CRfCard::Bind(const PathString& folder) {
    mDriverModule.Load(folder);
    // The slots are looked up only in a module that did load; otherwise they keep their initial
    // state.
    if (!mDriverModule.empty()) {
        mSlots = rfdriver::BindEntryPoints(&ResolveInModule, &mDriverModule);
    }
}

// The slots are reset before the module is freed, so none is left pointing at unloaded code. A
// method called afterwards is stopped by the null check on its slot.
void CRfCard::FinalRelease() {
    mSlots = rfdriver::DriverSlots{};
    mDriverModule.Free();
}

HRESULT CRfCard::CodeResult(int code, BSTR* retstr) {
    if (retstr == nullptr) {
        return E_POINTER;
    }
    char retbuf[kRetbufSize] = {};
    // The driver's code goes out as decimal text, so 0 becomes "0|" and -1 becomes "-1|". The
    // HRESULT is S_OK for both, and callers must read the text to learn the outcome.
    std::snprintf(retbuf, sizeof retbuf, "%d|", code);
    AnsiToBstr(retbuf, retstr);
    return S_OK;
}

HRESULT CRfCard::CodeTextResult(int code, const char* text, BSTR* retstr) {
    if (retstr == nullptr) {
        return E_POINTER;
    }
    // Large enough for any code with the longest text of any method, so nothing is cut.
    char retbuf[kCodeTextRetbufSize] = {};
    // Code 0 with the text "12AB" gives "0|12AB|". The precision caps the text at kEncryOutputSize
    // - 1 characters, and printf requires it to be an int, hence the cast. A method with a larger
    // output buffer would need this limit and the size of retbuf raised.
    std::snprintf(retbuf, sizeof retbuf, "%d|%.*s|", code, static_cast<int>(kEncryOutputSize - 1),
                  text);
    AnsiToBstr(retbuf, retstr);
    return S_OK;
}

void CRfCard::AnsiToBstr(const char* text, BSTR* retstr) {
    // One unit per byte plus the terminator is enough, since widening never yields more units than
    // there were bytes.
    const std::size_t n = std::strlen(text) + 1;
    std::unique_ptr<OLECHAR[]> wide(new (std::nothrow) OLECHAR[n]);
    // Without memory the result is a null BSTR, which COM treats as an empty string; CodeResult
    // and CodeTextResult still return S_OK.
    if (!wide) {
        *retstr = nullptr;
        return;
    }
    // SysAllocString makes its own copy, so the temporary can go at the end of the function. The
    // BSTR then belongs to the caller, who frees it.
    NarrowToWide(text, wide.get(), n);
    *retstr = SysAllocString(wide.get());
}

// Numbers such as port reach the driver as they came, without a range check; only texts are
// converted.
HRESULT CRfCard::rf_link_com1(LONG port, BSTR* retstr) {
    return CallCode(mSlots.rf_link_com1, retstr, {}, [&](auto f) { return f(port); });
}

HRESULT CRfCard::Clear_CpuCardId(BSTR* retstr) {
    return CallCode(mSlots.Clear_CpuCardId, retstr, {}, [&](auto f) { return f(); });
}

HRESULT CRfCard::rf_link_com(LONG port, BSTR* retstr) {
    return CallCode(mSlots.rf_link_com, retstr, {}, [&](auto f) { return f(port); });
}

HRESULT CRfCard::rf_unlink_com(BSTR* retstr) {
    return CallCode(mSlots.rf_unlink_com, retstr, {}, [&](auto f) { return f(); });
}

HRESULT CRfCard::rf_rd_cardnum(BSTR* retstr) {
    ShortText mCardId = {};
    // The same array is named twice: as the place where CallCodeText looks for the text, and
    // inside the lambda as the driver's output argument. Both must name the same buffer, or the
    // reply would carry an empty text.
    return CallCodeText(mSlots.rf_rd_cardnum, retstr, {}, mCardId,
                        [&](auto f) { return f(mCardId); });
}

HRESULT CRfCard::rf_rd_serial(BSTR* retstr) {
    ShortText mCardId = {};
    return CallCodeText(mSlots.rf_rd_serial, retstr, {}, mCardId,
                        [&](auto f) { return f(mCardId); });
}

HRESULT CRfCard::rf_modi_key_look(BSTR cardno, BSTR key, BSTR* retstr) {
    ShortText mCardNo = {}, mCardKey = {};
    // Each pair ties a parameter to its buffer. A text that does not fit in a ShortText gives
    // kTextTooLong, and the driver is not called.
    return CallCode(mSlots.rf_modi_key_look, retstr, {{cardno, mCardNo}, {key, mCardKey}},
                    [&](auto f) { return f(mCardNo, mCardKey); });
}

HRESULT CRfCard::rf_restore_key(BSTR cardno, BSTR key, LONG secno, BSTR* retstr) {
    ShortText mCardNo = {}, mCardKey = {};
    return CallCode(mSlots.rf_restore_key, retstr, {{cardno, mCardNo}, {key, mCardKey}},
                    [&](auto f) { return f(mCardNo, mCardKey, secno); });
}

HRESULT CRfCard::rf_load_key_look(BSTR cardno, BSTR key, BSTR* retstr) {
    ShortText mCardNo = {}, mCardKey = {};
    return CallCode(mSlots.rf_load_key_look, retstr, {{cardno, mCardNo}, {key, mCardKey}},
                    [&](auto f) { return f(mCardNo, mCardKey); });
}

HRESULT CRfCard::rf_modi_key_look_other(BSTR cardno, BSTR key, LONG secno, BSTR* retstr) {
    ShortText mCardNo = {}, mCardKey = {};
    return CallCode(mSlots.rf_modi_key_look_other, retstr, {{cardno, mCardNo}, {key, mCardKey}},
                    [&](auto f) { return f(mCardNo, mCardKey, secno); });
}

HRESULT CRfCard::rf_modi_keya_look_other(BSTR cardno, BSTR key, LONG secno, BSTR keya,
                                         BSTR* retstr) {
    ShortText mCardNo = {}, mCardKey = {}, mKeya = {};
    return CallCode(mSlots.rf_modi_keya_look_other, retstr,
                    {{cardno, mCardNo}, {key, mCardKey}, {keya, mKeya}},
                    [&](auto f) { return f(mCardNo, mCardKey, secno, mKeya); });
}

HRESULT CRfCard::rf_rd_card(LONG cmd, LONG addrh, LONG addrl, LONG len, BSTR* retstr) {
    // Zero-filled so that a driver that writes nothing leaves an empty text and not stack
    // contents.
    LongText mbuf = {};
    return CallCodeText(mSlots.rf_rd_card, retstr, {}, mbuf,
                        [&](auto f) { return f(cmd, addrh, addrl, len, mbuf); });
}

HRESULT CRfCard::rf_wr_card(LONG cmd, LONG addrh, LONG addrl, LONG len, BSTR send, BSTR* retstr) {
    LongText mbuf = {};
    // Here mbuf is input, so the reply is the code alone and the buffer is not read back.
    return CallCode(mSlots.rf_wr_card, retstr, {{send, mbuf}},
                    [&](auto f) { return f(cmd, addrh, addrl, len, mbuf); });
}

HRESULT CRfCard::rf_load_key(LONG cmd, BSTR rfkey, BSTR* retstr) {
    // The key goes into a LongText here, unlike the card keys of the methods above, so its length
    // limit is kLongTextSize.
    LongText mbuf = {};
    return CallCode(mSlots.rf_load_key, retstr, {{rfkey, mbuf}},
                    [&](auto f) { return f(cmd, mbuf); });
}

HRESULT CRfCard::rf_rd_bala_mf1(BSTR* retstr) {
    LongText mbuf = {};
    return CallCodeText(mSlots.rf_rd_bala_mf1, retstr, {}, mbuf, [&](auto f) { return f(mbuf); });
}

HRESULT CRfCard::rf_rd_bala_mf2(BSTR* retstr) {
    LongText mbuf = {};
    return CallCodeText(mSlots.rf_rd_bala_mf2, retstr, {}, mbuf, [&](auto f) { return f(mbuf); });
}

HRESULT CRfCard::rf_rd_bala_mf1_look(BSTR* retstr) {
    LongText mbuf = {};
    return CallCodeText(mSlots.rf_rd_bala_mf1_look, retstr, {}, mbuf,
                        [&](auto f) { return f(mbuf); });
}

HRESULT CRfCard::rf_rd_bala_mf2_look(BSTR* retstr) {
    LongText mbuf = {};
    return CallCodeText(mSlots.rf_rd_bala_mf2_look, retstr, {}, mbuf,
                        [&](auto f) { return f(mbuf); });
}

HRESULT CRfCard::rf_wr_bala_mf1_look(BSTR send, BSTR* retstr) {
    LongText mbuf = {};
    // The text goes to the driver and only a code comes back, so this uses CallCode where the
    // matching read methods use CallCodeText.
    return CallCode(mSlots.rf_wr_bala_mf1_look, retstr, {{send, mbuf}},
                    [&](auto f) { return f(mbuf); });
}

HRESULT CRfCard::rf_wr_bala_mf1(BSTR send, BSTR* retstr) {
    LongText mbuf = {};
    return CallCode(mSlots.rf_wr_bala_mf1, retstr, {{send, mbuf}}, [&](auto f) { return f(mbuf); });
}

HRESULT CRfCard::rf_wr_card_mac(LONG cmd, LONG addrh, LONG addrl, LONG len, BSTR send,
                                BSTR* retstr) {
    LongText mbuf = {};
    return CallCode(mSlots.rf_wr_card_mac, retstr, {{send, mbuf}},
                    [&](auto f) { return f(cmd, addrh, addrl, len, mbuf); });
}

HRESULT CRfCard::rf_rd_cardc(LONG cmd, LONG addrh, LONG addrl, LONG len, BSTR* retstr) {
    LongText mbuf = {};
    return CallCodeText(mSlots.rf_rd_cardc, retstr, {}, mbuf,
                        [&](auto f) { return f(cmd, addrh, addrl, len, mbuf); });
}

HRESULT CRfCard::rf_wr_cardc(LONG cmd, LONG addrh, LONG addrl, LONG len, BSTR send, BSTR* retstr) {
    LongText mbuf = {};
    return CallCode(mSlots.rf_wr_cardc, retstr, {{send, mbuf}},
                    [&](auto f) { return f(cmd, addrh, addrl, len, mbuf); });
}

HRESULT CRfCard::rd_card(LONG cmd, LONG addrh, LONG addrl, LONG len, BSTR* retstr) {
    LongText mbuf = {};
    return CallCodeText(mSlots.rd_card, retstr, {}, mbuf,
                        [&](auto f) { return f(cmd, addrh, addrl, len, mbuf); });
}

HRESULT CRfCard::wr_card(LONG cmd, LONG addrh, LONG addrl, LONG len, BSTR send, BSTR* retstr) {
    LongText mbuf = {};
    return CallCode(mSlots.wr_card, retstr, {{send, mbuf}},
                    [&](auto f) { return f(cmd, addrh, addrl, len, mbuf); });
}

HRESULT CRfCard::read_card(LONG cmd, LONG addrh, LONG addrl, LONG len, BSTR* retstr) {
    LongText mbuf = {};
    return CallCodeText(mSlots.read_card, retstr, {}, mbuf,
                        [&](auto f) { return f(cmd, addrh, addrl, len, mbuf); });
}

HRESULT CRfCard::write_card(LONG cmd, LONG addrh, LONG addrl, LONG len, BSTR send, BSTR* retstr) {
    LongText mbuf = {};
    return CallCode(mSlots.write_card, retstr, {{send, mbuf}},
                    [&](auto f) { return f(cmd, addrh, addrl, len, mbuf); });
}

HRESULT CRfCard::Rf_Card_Back(LONG add, BSTR usercode, BSTR oldpwd, BSTR newpwd, LONG oldpwdtype,
                              LONG oldpwdflag, LONG newpwdtype, LONG newpwdflag, BSTR* retstr) {
    ShortText mUserCode = {}, mOldPwd = {}, mNewPwd = {};
    return CallCode(mSlots.Rf_Card_Back, retstr,
                    {{usercode, mUserCode}, {oldpwd, mOldPwd}, {newpwd, mNewPwd}}, [&](auto f) {
                        // Three char buffers and then four LONG values stand side by side, so
                        // swapping two of a kind would still compile. The order must stay that of
                        // the driver's own parameters.
                        return f(add, mUserCode, mOldPwd, mNewPwd, oldpwdtype, oldpwdflag,
                                 newpwdtype, newpwdflag);
                    });
}

HRESULT CRfCard::rf_beep(LONG nums, BSTR* retstr) {
    return CallCode(mSlots.rf_beep, retstr, {}, [&](auto f) { return f(nums); });
}

HRESULT CRfCard::rf_card(BSTR* retstr) {
    return CallCode(mSlots.rf_card, retstr, {}, [&](auto f) { return f(); });
}

HRESULT CRfCard::rf_version(BSTR* retstr) {
    // The driver's return value is the whole answer: a result of 3 comes back as "3|", with no
    // text part.
    return CallCode(mSlots.rf_version, retstr, {}, [&](auto f) { return f(); });
}

HRESULT CRfCard::rd_money(BSTR* retstr) {
    LongText mbuf = {};
    return CallCodeText(mSlots.rd_money, retstr, {}, mbuf, [&](auto f) { return f(mbuf); });
}

HRESULT CRfCard::Un_LockCpuCard(BSTR usercode, BSTR userkey, BSTR cardid, BSTR* retstr) {
    ShortText mUserCode = {}, mUserKey = {}, mCardId = {};
    // Un_LockCpuCard and Anly_CpuCard take the same three texts in the same order, so the slot
    // alone decides which driver operation runs.
    return CallCode(mSlots.Un_LockCpuCard, retstr,
                    {{usercode, mUserCode}, {userkey, mUserKey}, {cardid, mCardId}},
                    [&](auto f) { return f(mUserCode, mUserKey, mCardId); });
}

HRESULT CRfCard::Anly_CpuCard(BSTR usercode, BSTR userkey, BSTR cardid, BSTR* retstr) {
    ShortText mUserCode = {}, mUserKey = {}, mCardId = {};
    return CallCode(mSlots.Anly_CpuCard, retstr,
                    {{usercode, mUserCode}, {userkey, mUserKey}, {cardid, mCardId}},
                    [&](auto f) { return f(mUserCode, mUserKey, mCardId); });
}

HRESULT CRfCard::Encry_Id(BSTR cardkey, BSTR cardid, BSTR* retstr) {
    ShortText mCardKey = {}, mCardId = {};
    // This output has its own size, and CodeTextResult takes its text limit from the same
    // constant, so a full result of kEncryOutputSize - 1 characters is returned whole.
    char mbuf[kEncryOutputSize] = {};
    return CallCodeText(mSlots.Encry_Id, retstr, {{cardkey, mCardKey}, {cardid, mCardId}}, mbuf,
                        [&](auto f) { return f(mCardKey, mCardId, mbuf); });
}
