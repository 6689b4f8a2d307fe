/* Skerrick, the reader driver library: the entry points of the card link.
 *
 * Hosts load the library by name (Skerrick.dll, libSkerrick.so) and look the functions up by
 * their exact, case-sensitive names. On 32-bit Windows every function uses the stdcall
 * convention and is exported undecorated at a fixed ordinal; elsewhere the platform's ordinary
 * convention applies. Calls are synchronous; hosts must not call from two threads at once.
 *
 * Call order: link_begin, rf_link_com, rf_card (or rfsim_card), rf_rd_cardnum, ..., link_end.
 *
 * Results: 0 for success (rfsim_clse returns the raw status word, 36864 for success), a status
 * word of the card (positive), or a negative code of the serial link:
 *   -1 no port open (or a fault inside the function), -2 write failed,
 *   -3 short write, an answer of 256 bytes or more, or a frame text over 1024 hex digits,
 *   -4 no complete answer within 5000 ms of silence, or the device stopped answering.
 * No C++ exception leaves any of these functions; a fault inside one is reported as -1.
 *
 * Serial port: rf_link_com takes a zero-based index; index n opens "COM<n+1>" (from index 9 on
 * "\\.\COM<n+1>"). On POSIX that name is resolved to a device path: the environment variable
 * SKERRICK_COM<n+1> names it when set (for example SKERRICK_COM3=/dev/pts/7), otherwise it is
 * /dev/ttyS<n>. The device is opened exclusively and set to raw 115200 8N1.
 *
 * Choices made here:
 *   - an answer of exactly 256 bytes is refused with -3, like a longer one;
 *   - a frame text over 1024 hex digits is refused with -3 before anything is written;
 *   - before a request is written, whatever is waiting on the line (the late rest of an
 *     answer that timed out, an answer refused as too long) is read and dropped, so it is
 *     never taken for the next answer;
 *   - a failing bytes-waiting query or a failing read (device gone) ends the exchange at once
 *     with -4;
 *   - only bytes actually read count, towards the answer and as activity against the 5000 ms
 *     of silence; a write call that takes no byte at all is a failed write (-2);
 *   - on POSIX the device is held with an exclusive flock on the driver's descriptor, which
 *     ends with the close or with the process (also for root); a second opener gets -1 at
 *     once; system calls interrupted by a signal are retried, not taken for a failure;
 *   - rfsim_clse refuses a parameter outside 0..255 with -1 and sends nothing.
 */
#ifndef SKERRICK_H
#define SKERRICK_H

#include <stdint.h>

#if defined(_WIN32)
#define SKERRICK_CALL __stdcall
#define SKERRICK_API
#else
#define SKERRICK_CALL
#define SKERRICK_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Enters link state 1 and clears the card number (to " ") and the login cache. Always 0. */
SKERRICK_API int32_t SKERRICK_CALL link_begin(void);
/* In link state 1: opens the port once and selects the card application. 0, -1 (no port), or
 * the select command's status word or link code. In any other state: 0 and nothing done. */
SKERRICK_API int32_t SKERRICK_CALL rf_link_com(int32_t port);
/* Enters link state 2: rf_link_com does nothing until the next link_begin. */
SKERRICK_API void SKERRICK_CALL rf_unlink_com(void);
/* Enters link state 3, sends the close command (when a port is open) and closes the port.
 * 0; -1 on a fault. */
SKERRICK_API int32_t SKERRICK_CALL link_end(void);
/* Card search, up to 10 tries 100 ms apart. 0 when a card answered, -1 otherwise. */
SKERRICK_API int32_t SKERRICK_CALL rf_card(void);
/* Close command with 0, then up to 3 tries 110 ms apart. 0 when a card answered, -1 otherwise. */
SKERRICK_API int32_t SKERRICK_CALL rfsim_card(void);
/* Copies the card number (at most 8 characters) and a zero byte; buffer of at least 9 bytes.
 * Always 0. */
SKERRICK_API int32_t SKERRICK_CALL rf_rd_cardnum(char* buffer);
/* Close command with p (0..255). Its result unchanged (36864 on success); -1 for p outside
 * 0..255, nothing sent. */
SKERRICK_API int32_t SKERRICK_CALL rfsim_clse(int32_t p);

/* Pointer types for hosts that look the functions up by name. */
typedef int32_t(SKERRICK_CALL* skerrick_link_begin_fn)(void);
typedef int32_t(SKERRICK_CALL* skerrick_rf_link_com_fn)(int32_t port);
typedef void(SKERRICK_CALL* skerrick_rf_unlink_com_fn)(void);
typedef int32_t(SKERRICK_CALL* skerrick_link_end_fn)(void);
typedef int32_t(SKERRICK_CALL* skerrick_rf_card_fn)(void);
typedef int32_t(SKERRICK_CALL* skerrick_rfsim_card_fn)(void);
typedef int32_t(SKERRICK_CALL* skerrick_rf_rd_cardnum_fn)(char* buffer);
typedef int32_t(SKERRICK_CALL* skerrick_rfsim_clse_fn)(int32_t p);

#ifdef __cplusplus
}
#endif

#endif /* SKERRICK_H */
