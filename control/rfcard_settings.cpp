// The 22 settings methods of CRfCard: each one runs one store operation on one value name and
// hands its result out as a result string. They use no object state, so they work whether or not
// the driver library was bound.
#include "rfcard.h"
#include "settings_store.h"

namespace {

using pavona::RegIniPlatform;
using pavona::SettingText;

using ReadOperation = int (*)(const char*, SettingText&, const RegIniPlatform&);
using WriteOperation = int (*)(const char*, int, const RegIniPlatform&);

// Refuses a null retstr before the store is read. The operation's return value becomes the code
// and mbuf the text, so a stored 3 comes out as "0|3|".
HRESULT ReadSetting(ReadOperation operation, const char* name, BSTR* retstr) {
    if (retstr == nullptr) {
        return E_POINTER;
    }
    // Zero-filled because a failed read leaves it untouched: an unreachable store then gives "1||"
    // instead of stray bytes.
    SettingText mbuf = {};
    const int result = operation(name, mbuf, pavona::system_reg_ini_platform());
    return CRfCard::CodeTextResult(result, mbuf, retstr);
}

// A null retstr is refused before the store is touched.
HRESULT WriteSetting(WriteOperation operation, const char* name, LONG value, BSTR* retstr) {
    if (retstr == nullptr) {
        return E_POINTER;
    }
    const int result = operation(name, value, pavona::system_reg_ini_platform());
    // A finished write gives "0|". A registry write that fails hands its system status through as
    // the code, so a status of 5 comes out as "5|".
    return CRfCard::CodeResult(result, retstr);
}

// A value missing from the registry gives "2||", while the same gap in the INI file gives "0|0|",
// which looks like a stored zero.
HRESULT ReadReg(const char* name, BSTR* retstr) {
    return ReadSetting(pavona::ReadRegSetting, name, retstr);
}
HRESULT ReadIni(const char* name, BSTR* retstr) {
    return ReadSetting(pavona::ReadIniSetting, name, retstr);
}
// The registry key has to exist already: it is opened, not created, and without it the result is
// "1|".
HRESULT WriteReg(const char* name, LONG value, BSTR* retstr) {
    return WriteSetting(pavona::WriteRegSetting, name, value, retstr);
}
HRESULT WriteIni(const char* name, LONG value, BSTR* retstr) {
    return WriteSetting(pavona::WriteIniSetting, name, value, retstr);
}

}  // namespace

// The stored name is spelled "PasmCardIndex", unlike the method's name. Changing the constant
// would lose sight of values already stored under it.
HRESULT CRfCard::readPsamIndexReg(BSTR* retstr) {
    return ReadReg(pavona::kPsamIndexName, retstr);
}
// Changes the registry copy alone. The two stores are not kept in step, so readPsamIndexIni still
// returns what the INI file holds.
HRESULT CRfCard::writePsamIndexReg(LONG mPsamIndex, BSTR* retstr) {
    return WriteReg(pavona::kPsamIndexName, mPsamIndex, retstr);
}
HRESULT CRfCard::readPsamIndexIni(BSTR* retstr) {
    return ReadIni(pavona::kPsamIndexName, retstr);
}
HRESULT CRfCard::writePsamIndexIni(LONG mPsamIndex, BSTR* retstr) {
    return WriteIni(pavona::kPsamIndexName, mPsamIndex, retstr);
}
HRESULT CRfCard::readCommReg(BSTR* retstr) {
    return ReadReg(pavona::kCommName, retstr);
}
HRESULT CRfCard::readCommIni(BSTR* retstr) {
    return ReadIni(pavona::kCommName, retstr);
}
HRESULT CRfCard::writeCommReg(LONG mComm, BSTR* retstr) {
    return WriteReg(pavona::kCommName, mComm, retstr);
}
HRESULT CRfCard::writeCommIni(LONG mComm, BSTR* retstr) {
    return WriteIni(pavona::kCommName, mComm, retstr);
}
HRESULT CRfCard::readCpuCardTypeReg(BSTR* retstr) {
    return ReadReg(pavona::kCpuCardTypeName, retstr);
}
HRESULT CRfCard::readCpuCardTypeIni(BSTR* retstr) {
    return ReadIni(pavona::kCpuCardTypeName, retstr);
}
HRESULT CRfCard::writeCpuCardTypeReg(LONG mCpuCardType, BSTR* retstr) {
    return WriteReg(pavona::kCpuCardTypeName, mCpuCardType, retstr);
}
HRESULT CRfCard::writeCpuCardTypeIni(LONG mCpuCardType, BSTR* retstr) {
    return WriteIni(pavona::kCpuCardTypeName, mCpuCardType, retstr);
}
// "Card_Type" and "CpuCardType" are separate entries, so writing one leaves the other as it was.
HRESULT CRfCard::readCard_TypeReg(BSTR* retstr) {
    return ReadReg(pavona::kCardTypeName, retstr);
}
HRESULT CRfCard::readCard_TypeIni(BSTR* retstr) {
    return ReadIni(pavona::kCardTypeName, retstr);
}
HRESULT CRfCard::writeCard_TypeReg(LONG mCard_Type, BSTR* retstr) {
    return WriteReg(pavona::kCardTypeName, mCard_Type, retstr);
}
HRESULT CRfCard::writeCard_TypeIni(LONG mCard_Type, BSTR* retstr) {
    return WriteIni(pavona::kCardTypeName, mCard_Type, retstr);
}
// The stored name is "m1Card_CyptMode" in both stores; keep that spelling, or existing values are
// no longer found.
HRESULT CRfCard::readM1EnModeReg(BSTR* retstr) {
    return ReadReg(pavona::kM1EnModeName, retstr);
}
HRESULT CRfCard::readM1EnModeIni(BSTR* retstr) {
    return ReadIni(pavona::kM1EnModeName, retstr);
}
HRESULT CRfCard::writeM1EnModeReg(LONG mEnMode, BSTR* retstr) {
    return WriteReg(pavona::kM1EnModeName, mEnMode, retstr);
}
HRESULT CRfCard::writeM1EnModeIni(LONG mEnMode, BSTR* retstr) {
    return WriteIni(pavona::kM1EnModeName, mEnMode, retstr);
}
HRESULT CRfCard::readCommbkIni(BSTR* retstr) {
    return ReadIni(pavona::kCommbkName, retstr);
}
// Stored under "dkCombkPort", so the "dkComPort" entry of writeCommIni is not overwritten. This
// setting has no registry counterpart.
HRESULT CRfCard::writeCommbkIni(LONG mComm, BSTR* retstr) {
    return WriteIni(pavona::kCommbkName, mComm, retstr);
}
