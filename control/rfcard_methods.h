// The control's 57 methods, once: the interface order of IRfCard, each method's dispatch
// identifier, whether it is a card method (forwarded to the driver entry point of the same name)
// or a settings method, and whether it writes (card blocks, the purse, keys or settings). The
// parameters come from CRfCard's own declarations. The COM shell builds its vtable and name
// index from this list, the bridge its method table; the type library (pavona.idl) is written
// separately and the tests hold it against this list.
#pragma once

#include <cstddef>
#include <cstring>
#include <type_traits>

#include "com_types.h"
#include "rfcard.h"

// X(name, dispatch identifier, group, access): one line per method, in interface order.
// clang-format off
#define PAVONA_METHODS(X) \
    X(rf_link_com1,            0x01, card,     reads)  \
    X(Clear_CpuCardId,         0x02, card,     reads)  \
    X(rf_link_com,             0x03, card,     reads)  \
    X(rf_unlink_com,           0x04, card,     reads)  \
    X(rf_rd_cardnum,           0x05, card,     reads)  \
    X(rf_rd_serial,            0x06, card,     reads)  \
    X(rf_modi_key_look,        0x07, card,     writes) \
    X(rf_restore_key,          0x08, card,     writes) \
    X(rf_load_key_look,        0x09, card,     reads)  \
    X(rf_modi_key_look_other,  0x0a, card,     writes) \
    X(rf_modi_keya_look_other, 0x0b, card,     writes) \
    X(rf_rd_card,              0x0c, card,     reads)  \
    X(rf_wr_card,              0x0d, card,     writes) \
    X(rf_load_key,             0x0e, card,     reads)  \
    X(rf_rd_bala_mf1,          0x0f, card,     reads)  \
    X(rf_rd_bala_mf2,          0x10, card,     reads)  \
    X(rf_rd_bala_mf1_look,     0x11, card,     reads)  \
    X(rf_rd_bala_mf2_look,     0x12, card,     reads)  \
    X(rf_wr_bala_mf1_look,     0x13, card,     writes) \
    X(rf_wr_bala_mf1,          0x14, card,     writes) \
    X(rf_wr_card_mac,          0x15, card,     writes) \
    X(rf_rd_cardc,             0x16, card,     reads)  \
    X(rf_wr_cardc,             0x17, card,     writes) \
    X(rd_card,                 0x18, card,     reads)  \
    X(wr_card,                 0x19, card,     writes) \
    X(read_card,               0x1a, card,     reads)  \
    X(write_card,              0x1b, card,     writes) \
    X(Rf_Card_Back,            0x1e, card,     writes) \
    X(rf_beep,                 0x1f, card,     reads)  \
    X(rf_card,                 0x20, card,     reads)  \
    X(rf_version,              0x21, card,     reads)  \
    X(rd_money,                0x22, card,     reads)  \
    X(Un_LockCpuCard,          0x23, card,     reads)  \
    X(Anly_CpuCard,            0x24, card,     reads)  \
    X(Encry_Id,                0x25, card,     reads)  \
    X(readPsamIndexReg,        0x26, settings, reads)  \
    X(writePsamIndexReg,       0x27, settings, writes) \
    X(readPsamIndexIni,        0x28, settings, reads)  \
    X(writePsamIndexIni,       0x29, settings, writes) \
    X(readCommReg,             0x2a, settings, reads)  \
    X(readCommIni,             0x2b, settings, reads)  \
    X(writeCommReg,            0x2c, settings, writes) \
    X(writeCommIni,            0x2d, settings, writes) \
    X(readCpuCardTypeReg,      0x2e, settings, reads)  \
    X(readCpuCardTypeIni,      0x2f, settings, reads)  \
    X(writeCpuCardTypeReg,     0x30, settings, writes) \
    X(writeCpuCardTypeIni,     0x31, settings, writes) \
    X(readCard_TypeReg,        0x32, settings, reads)  \
    X(readCard_TypeIni,        0x33, settings, reads)  \
    X(writeCard_TypeReg,       0x34, settings, writes) \
    X(writeCard_TypeIni,       0x35, settings, writes) \
    X(readM1EnModeReg,         0x36, settings, reads)  \
    X(readM1EnModeIni,         0x37, settings, reads)  \
    X(writeM1EnModeReg,        0x38, settings, writes) \
    X(writeM1EnModeIni,        0x39, settings, writes) \
    X(readCommbkIni,           0x3a, settings, reads)  \
    X(writeCommbkIni,          0x3b, settings, writes)
// clang-format on

namespace pavona {

enum class MethodGroup { card, settings };
enum class MethodAccess { reads, writes };

namespace method_detail {

template <typename T>
constexpr char ParamKind() {
    if constexpr (std::is_same_v<T, LONG>) {
        return 'i';
    } else if constexpr (std::is_same_v<T, BSTR>) {
        return 's';
    } else {
        static_assert(std::is_same_v<T, BSTR*>, "parameters are LONG or BSTR, then retstr");
        return '\0';
    }
}

template <typename F>
struct Params;

// One letter per parameter, read off the declaration; the terminator stands for `retstr`.
template <typename... P>
struct Params<HRESULT (CRfCard::*)(P...)> {
    static constexpr char kinds[sizeof...(P)] = {ParamKind<P>()...};
    static_assert(kinds[sizeof...(P) - 1] == '\0', "the last parameter is retstr");
};

}  // namespace method_detail

struct MethodInfo {
    const char* name;
    long dispid;
    MethodGroup group;
    MethodAccess access;
    // One letter per parameter before `retstr`: 'i' a 32-bit integer (LONG), 's' a string (BSTR).
    const char* params;
};

#define PAVONA_METHOD_INFO(name, dispid, group, access)       \
    {#name, dispid, MethodGroup::group, MethodAccess::access, \
     method_detail::Params<decltype(&CRfCard::name)>::kinds},
inline constexpr MethodInfo kMethods[] = {PAVONA_METHODS(PAVONA_METHOD_INFO)};
#undef PAVONA_METHOD_INFO

inline constexpr std::size_t kMethodCount = sizeof(kMethods) / sizeof(kMethods[0]);
static_assert(kMethodCount == 57, "IRfCard has 57 methods");

namespace method_detail {

constexpr bool SameName(const char* a, const char* b) {
    for (; *a != '\0' || *b != '\0'; ++a, ++b) {
        if (*a != *b) {
            return false;
        }
    }
    return true;
}

// Names unique, dispatch identifiers rising, the card methods first.
constexpr bool WellFormed() {
    for (std::size_t i = 0; i < kMethodCount; ++i) {
        if (i > 0 && (kMethods[i].dispid <= kMethods[i - 1].dispid ||
                      (kMethods[i].group == MethodGroup::card &&
                       kMethods[i - 1].group != MethodGroup::card))) {
            return false;
        }
        for (std::size_t j = 0; j < i; ++j) {
            if (SameName(kMethods[i].name, kMethods[j].name)) {
                return false;
            }
        }
    }
    return true;
}
static_assert(WellFormed(), "unique names, rising dispatch identifiers, card methods first");

constexpr std::size_t CountGroup(MethodGroup group) {
    std::size_t n = 0;
    for (const MethodInfo& m : kMethods) {
        n += m.group == group ? 1 : 0;
    }
    return n;
}

}  // namespace method_detail

// The card methods come first in kMethods.
inline constexpr std::size_t kCardMethodCount = method_detail::CountGroup(MethodGroup::card);

// The method of that exact name, or null.
inline const MethodInfo* FindMethodInfo(const char* name) {
    for (const MethodInfo& m : kMethods) {
        if (std::strcmp(name, m.name) == 0) {
            return &m;
        }
    }
    return nullptr;
}

}  // namespace pavona
