#include "methods.h"

#include <cstring>
#include <tuple>
#include <type_traits>
#include <utility>

namespace {

template <typename T>
constexpr char KindOf() {
    if constexpr (std::is_same_v<T, LONG>) {
        return 'i';
    } else if constexpr (std::is_same_v<T, BSTR>) {
        return 's';
    } else {
        static_assert(std::is_same_v<T, BSTR*>, "parameters are LONG or BSTR, then retstr");
        return '\0';
    }
}

template <typename T>
T ArgAs(const CallArg& a) {
    if constexpr (std::is_same_v<T, LONG>) {
        return a.number;
    } else {
        return a.text.get();
    }
}

// The parameter list of a method, read off its own declaration so the table cannot disagree
// with CRfCard; `kinds` ends with the terminator that stands for `retstr`.
template <typename F>
struct Signature;

template <typename... P>
struct Signature<HRESULT (CRfCard::*)(P...)> {
    static constexpr char kinds[sizeof...(P)] = {KindOf<P>()...};
    static_assert(kinds[sizeof...(P) - 1] == '\0', "the last parameter is retstr");

    template <auto Fn, std::size_t... I>
    static HRESULT Call(CRfCard& card, const CallArgs& args, BSTR* retstr,
                        std::index_sequence<I...>) {
        return (card.*Fn)(ArgAs<std::tuple_element_t<I, std::tuple<P...>>>(args[I])..., retstr);
    }
    static constexpr std::size_t kArgs = sizeof...(P) - 1;
};

template <auto Fn>
HRESULT Invoke(CRfCard& card, const CallArgs& args, BSTR* retstr) {
    using S = Signature<decltype(Fn)>;
    return S::template Call<Fn>(card, args, retstr, std::make_index_sequence<S::kArgs>{});
}

constexpr bool kReads = false;
constexpr bool kWrites = true;

}  // namespace

#define RF_BRIDGE_METHOD(name, access) \
    { #name, Signature < decltype(&CRfCard::name)> ::kinds, access, &Invoke < &CRfCard::name> }

const BridgeMethod kBridgeMethods[kBridgeMethodCount] = {
    RF_BRIDGE_METHOD(rf_link_com1, kReads),
    RF_BRIDGE_METHOD(Clear_CpuCardId, kReads),
    RF_BRIDGE_METHOD(rf_link_com, kReads),
    RF_BRIDGE_METHOD(rf_unlink_com, kReads),
    RF_BRIDGE_METHOD(rf_rd_cardnum, kReads),
    RF_BRIDGE_METHOD(rf_rd_serial, kReads),
    RF_BRIDGE_METHOD(rf_modi_key_look, kWrites),
    RF_BRIDGE_METHOD(rf_restore_key, kWrites),
    RF_BRIDGE_METHOD(rf_load_key_look, kReads),
    RF_BRIDGE_METHOD(rf_modi_key_look_other, kWrites),
    RF_BRIDGE_METHOD(rf_modi_keya_look_other, kWrites),
    RF_BRIDGE_METHOD(rf_rd_card, kReads),
    RF_BRIDGE_METHOD(rf_wr_card, kWrites),
    RF_BRIDGE_METHOD(rf_load_key, kReads),
    RF_BRIDGE_METHOD(rf_rd_bala_mf1, kReads),
    RF_BRIDGE_METHOD(rf_rd_bala_mf2, kReads),
    RF_BRIDGE_METHOD(rf_rd_bala_mf1_look, kReads),
    RF_BRIDGE_METHOD(rf_rd_bala_mf2_look, kReads),
    RF_BRIDGE_METHOD(rf_wr_bala_mf1_look, kWrites),
    RF_BRIDGE_METHOD(rf_wr_bala_mf1, kWrites),
    RF_BRIDGE_METHOD(rf_wr_card_mac, kWrites),
    RF_BRIDGE_METHOD(rf_rd_cardc, kReads),
    RF_BRIDGE_METHOD(rf_wr_cardc, kWrites),
    RF_BRIDGE_METHOD(rd_card, kReads),
    RF_BRIDGE_METHOD(wr_card, kWrites),
    RF_BRIDGE_METHOD(read_card, kReads),
    RF_BRIDGE_METHOD(write_card, kWrites),
    RF_BRIDGE_METHOD(Rf_Card_Back, kWrites),
    RF_BRIDGE_METHOD(rf_beep, kReads),
    RF_BRIDGE_METHOD(rf_card, kReads),
    RF_BRIDGE_METHOD(rf_version, kReads),
    RF_BRIDGE_METHOD(rd_money, kReads),
    RF_BRIDGE_METHOD(Un_LockCpuCard, kReads),
    RF_BRIDGE_METHOD(Anly_CpuCard, kReads),
    RF_BRIDGE_METHOD(Encry_Id, kReads),
    RF_BRIDGE_METHOD(readPsamIndexReg, kReads),
    RF_BRIDGE_METHOD(writePsamIndexReg, kWrites),
    RF_BRIDGE_METHOD(readPsamIndexIni, kReads),
    RF_BRIDGE_METHOD(writePsamIndexIni, kWrites),
    RF_BRIDGE_METHOD(readCommReg, kReads),
    RF_BRIDGE_METHOD(readCommIni, kReads),
    RF_BRIDGE_METHOD(writeCommReg, kWrites),
    RF_BRIDGE_METHOD(writeCommIni, kWrites),
    RF_BRIDGE_METHOD(readCpuCardTypeReg, kReads),
    RF_BRIDGE_METHOD(readCpuCardTypeIni, kReads),
    RF_BRIDGE_METHOD(writeCpuCardTypeReg, kWrites),
    RF_BRIDGE_METHOD(writeCpuCardTypeIni, kWrites),
    RF_BRIDGE_METHOD(readCard_TypeReg, kReads),
    RF_BRIDGE_METHOD(readCard_TypeIni, kReads),
    RF_BRIDGE_METHOD(writeCard_TypeReg, kWrites),
    RF_BRIDGE_METHOD(writeCard_TypeIni, kWrites),
    RF_BRIDGE_METHOD(readM1EnModeReg, kReads),
    RF_BRIDGE_METHOD(readM1EnModeIni, kReads),
    RF_BRIDGE_METHOD(writeM1EnModeReg, kWrites),
    RF_BRIDGE_METHOD(writeM1EnModeIni, kWrites),
    RF_BRIDGE_METHOD(readCommbkIni, kReads),
    RF_BRIDGE_METHOD(writeCommbkIni, kWrites),
};

#undef RF_BRIDGE_METHOD

const BridgeMethod* FindMethod(const std::string& name) {
    for (const BridgeMethod& m : kBridgeMethods) {
        if (name == m.name) {
            return &m;
        }
    }
    return nullptr;
}
