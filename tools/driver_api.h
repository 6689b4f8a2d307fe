// The driver's entry points this command calls, looked up by name in the loaded library, with
// the arguments of the driver's export table. On 32-bit Windows they are stdcall.
#pragma once

#include <cstdint>

#include "host_platform.h"

namespace skerrick_tool {

#if defined(_WIN32)
#define SKERRICK_TOOL_CALL __stdcall
#else
#define SKERRICK_TOOL_CALL
#endif

using NoArgsFn = std::int32_t(SKERRICK_TOOL_CALL*)();
using LinkComFn = std::int32_t(SKERRICK_TOOL_CALL*)(std::int32_t port);
using CardNumberFn = std::int32_t(SKERRICK_TOOL_CALL*)(char* buffer);
// cmd and addrh are ignored by the driver; addrl is the block.
using ReadBlockFn = std::int32_t(SKERRICK_TOOL_CALL*)(std::int32_t cmd, std::int32_t addrh,
                                                      std::int32_t addrl, std::int32_t len,
                                                      char* buffer);
using WriteBlockFn = std::int32_t(SKERRICK_TOOL_CALL*)(std::int32_t cmd, std::int32_t addrh,
                                                       std::int32_t addrl, std::int32_t len,
                                                       const char* send);
using PurseReadFn = std::int32_t(SKERRICK_TOOL_CALL*)(char* buffer);
using PurseWriteFn = std::int32_t(SKERRICK_TOOL_CALL*)(const char* send);
using LoadKeyLookFn = std::int32_t(SKERRICK_TOOL_CALL*)(const char* cardno, const char* key);
using LoadKeyFn = std::int32_t(SKERRICK_TOOL_CALL*)(std::int32_t cmd, const char* rfkey);
using ModiKeyLookFn = std::int32_t(SKERRICK_TOOL_CALL*)(const char* cardno, const char* key);
using ModiKeyOtherFn = std::int32_t(SKERRICK_TOOL_CALL*)(const char* cardno, const char* key,
                                                         std::int32_t secno);

struct DriverApi {
    NoArgsFn link_begin = nullptr;
    LinkComFn rf_link_com = nullptr;
    NoArgsFn rf_card = nullptr;
    CardNumberFn rf_rd_cardnum = nullptr;
    NoArgsFn link_end = nullptr;
    ReadBlockFn rf_rd_card = nullptr;
    ReadBlockFn rf_rd_cardc = nullptr;
    WriteBlockFn rf_wr_card = nullptr;
    WriteBlockFn rf_wr_cardc = nullptr;
    PurseReadFn rf_rd_bala_mf1 = nullptr;
    PurseWriteFn rf_wr_bala_mf1 = nullptr;
    LoadKeyLookFn rf_load_key_look = nullptr;
    LoadKeyFn rf_load_key = nullptr;
    ModiKeyLookFn rf_modi_key_look = nullptr;
    ModiKeyOtherFn rf_modi_key_look_other = nullptr;
};

// Resolves one entry point into its slot; false (slot left empty) when the library lacks it.
template <typename Fn>
bool resolve(const DriverLibrary& library, const char* name, Fn* slot) {
    void* found = library.symbol(name);
    if (found == nullptr) {
        return false;
    }
    *slot = reinterpret_cast<Fn>(found);
    return true;
}

}  // namespace skerrick_tool
