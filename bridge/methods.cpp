/*
 * Turns each entry of the method list into a table row whose function pointer unpacks a checked
 * argument list into one CRfCard member's typed parameters.
 */
#include "methods.h"

#include <cstring>
#include <tuple>
#include <type_traits>
#include <utility>

namespace {

template <typename T>
T ArgAs(const CallArg& a) {
    if constexpr (std::is_same_v<T, LONG>) {
        return a.number;
    } else {
        // Lent, not handed over: the CallArg still owns the string and frees it.
        return a.text.get();
    }
}

template <typename F>
struct Signature;

template <typename... P>
struct Signature<HRESULT (CRfCard::*)(P...)> {
    template <auto Fn, std::size_t... I>
    static HRESULT Call(CRfCard& card, const CallArgs& args, BSTR* retstr,
                        std::index_sequence<I...>) {
        // `args` must already hold kArgs entries matching the row's `kinds`, as indexing a vector
        // checks no bounds.
        return (card.*Fn)(ArgAs<std::tuple_element_t<I, std::tuple<P...>>>(args[I])..., retstr);
    }
    static constexpr std::size_t kArgs = sizeof...(P) - 1;
};

template <auto Fn>
HRESULT Invoke(CRfCard& card, const CallArgs& args, BSTR* retstr) {
    using S = Signature<decltype(Fn)>;
    return S::template Call<Fn>(card, args, retstr, std::make_index_sequence<S::kArgs>{});
}

}  // namespace

#define RF_BRIDGE_METHOD(name, dispid, group, access)                       \
    {#name, pavona::method_detail::Params<decltype(&CRfCard::name)>::kinds, \
     pavona::MethodAccess::access == pavona::MethodAccess::writes, &Invoke<&CRfCard::name>},
const BridgeMethod kBridgeMethods[kBridgeMethodCount] = {PAVONA_METHODS(RF_BRIDGE_METHOD)};
#undef RF_BRIDGE_METHOD

const BridgeMethod* FindMethod(const std::string& name) {
    for (const BridgeMethod& m : kBridgeMethods) {
        if (name == m.name) {
            // Points into the static table, so callers must not free it.
            return &m;
        }
    }
    return nullptr;
}
