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

#include "entry_point_list.h"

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

/* The declarations and their pointer types (rfdll32_<name>_fn), from the control's list. */
#define RFDLL32_DECLARE_ENTRY(name, params) RFDLL32_API int32_t RFDLL32_CALL name params;
RF_ENTRY_POINTS(RFDLL32_DECLARE_ENTRY)
#undef RFDLL32_DECLARE_ENTRY

#define RFDLL32_DECLARE_POINTER(name, params) \
    typedef int32_t(RFDLL32_CALL* rfdll32_##name##_fn) params;
RF_ENTRY_POINTS(RFDLL32_DECLARE_POINTER)
#undef RFDLL32_DECLARE_POINTER

#ifdef __cplusplus
}
#endif

#endif /* RFDLL32_H */
