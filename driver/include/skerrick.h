/* Skerrick, the reader driver library: its 47 entry points.
 *
 * Hosts load the library by name (Skerrick.dll, libSkerrick.so) and look the functions up by
 * their exact, case-sensitive names. On 32-bit Windows every function uses the stdcall
 * convention (it removes its own arguments, all 32-bit) and is exported undecorated at the
 * fixed ordinal given below in brackets; elsewhere the platform's ordinary convention applies.
 * Calls are synchronous; hosts must not call from two threads at once.
 *
 * Call order: link_begin, rf_link_com, rf_card (or rfsim_card), rf_load_key_look or
 * rf_load_key, then block, purse and key calls, and link_end last.
 *
 * Results: 0 for success (rfsim_clse returns the raw status word, 36864 for success), a status
 * word of the card (positive, for example 27010 = 0x6982 "security status not satisfied"), or a
 * negative code of the serial link:
 *   -1 no port open (or a fault inside the function, or an input refused, see below),
 *   -2 write failed,
 *   -3 short write, an answer of 256 bytes or more, or a frame text over 1024 hex digits,
 *   -4 no complete answer within 5000 ms of silence, or the device stopped answering.
 * No C++ exception leaves any of these functions; a fault inside one is reported as -1.
 *
 * A write whose answer was lost: when a block, check-byte, purse or key-change write returns -4
 * (the frame went out, no complete answer came back, or the device went away), or 0x6A82 from a
 * PC/SC reader (the card left while the answer was due), the block may or may not have been
 * written: the card may have stored it before the answer was lost. Read the block back to know.
 * The purse write stores block 12 before block 13, so either may hold the new record.
 *
 * Arguments: a text is a zero-terminated 8-bit string read up to its zero byte; a null text
 * reads as the empty text. A buffer receives a zero-terminated text; its size is not passed, so
 * the caller gives at least the size named at the function. Arguments marked "ignored" are never
 * read. No function keeps a pointer beyond the call.
 *
 * Serial port: rf_link_com takes a zero-based index; index n opens "COM<n+1>" (from index 9 on
 * "\\.\COM<n+1>"). On POSIX that name is resolved to a device path: the environment variable
 * SKERRICK_COM<n+1> names it when set (for example SKERRICK_COM3=/dev/pts/7), otherwise it is
 * /dev/ttyS<n>. The device is opened exclusively and set to raw 115200 8N1. Every exchange polls
 * every 100 ms; the 5000 ms silence time-out restarts with each poll that brings data.
 *
 * Blocks are named by absolute number: sector = block / 4, index = block % 4. A read or write
 * needs a key-A login to the block's sector with the current login key. The library remembers
 * the sector it last logged in to and logs in only when the caller moves to another sector
 * (link_begin and a failed login forget it; a key change leaves the sector of its key-B login).
 * Block 3 of a sector is its trailer: key A (bytes 0-5), access bytes (6-9), key B (10-15).
 *
 * PC/SC readers: indices 100 to 199 name the system's PC/SC readers in the order it lists them
 * (100 is the first); on Linux SKERRICK_COM<n+1>=pcsc:<reader name> makes index n that reader.
 * The card is a MIFARE Classic card; the PC/SC library (libpcsclite.so.1, winscard.dll) is
 * loaded only when such a port is opened. No library, no service or no such reader: -1; no card:
 * the status word 0x6A82.
 *
 * PN532 readers: indices 200 to 255 mean a PN532 (high-speed UART, 115200 8N1) on serial port
 * index n - 200 (202 is the PN532 on COM3); on Linux SKERRICK_COM<n+1>=pn532:<device path> makes
 * index n the PN532 on that device. The same commands, results and card image as over the serial
 * reader: a card search lists the card, logins, reads and writes go through the chip's data
 * exchange. No chip answering its set-up: -1; no card, or a card taken away: 0x6A82 (as over
 * PC/SC); a reader that vanishes: -4.
 *
 * Choices made here:
 *   - a block number below 0 or above 1023 (its sector would not fit the one-byte field of the
 *     frame) is refused with -1 and nothing is sent;
 *   - a null output buffer (rf_rd_cardnum, the block reads, the purse reads) is refused with -1;
 *     nothing is sent and nothing written;
 *   - the text read rf_rd_cardc decodes the block's 16 bytes only (the status word never reaches
 *     the caller) and hands out at most 2 * len characters of that text;
 *   - a card drops its login whenever it is halted or selected anew, which every card search
 *     does, while the library still remembers the sector. So when a read or write that sent no
 *     login of its own (the sector was remembered) is answered 0x6982, the library forgets the
 *     sector, logs in once and repeats the access once. Every other sequence of frames is as
 *     described at each function;
 *   - a hex write (rf_wr_card and its other names, rf_wr_card_mac, the purse writes) whose text
 *     holds a character that is not a hex digit in the part that would be sent (the first 32
 *     characters, 30 for the check-byte and purse writes) is refused with -1 before anything,
 *     the login included, is sent: the frame would carry zeros from there on and the check byte
 *     would count the character as 0. Characters beyond that part are not looked at; the text
 *     writes (rf_wr_cardc) send any character by its code;
 *   - a write to a trailer (block % 4 == 3, by any of the block writes) whose access bytes 6 to 8
 *     break the rule that each of the three access bits of a block is stored once plainly and
 *     once inverted is refused with -1, nothing sent: the card would take it and block the
 *     sector for good. Byte 9 is free;
 *   - rf_load_key refuses a key whose first 12 characters are not 12 hex digits, and
 *     rf_load_key_look and the key changes refuse a card number or base key that does not start
 *     with 16 hex digits: -1, nothing sent, the login key kept;
 *   - a key change with a sector code other than 23 outside 0..255 is refused with -1, nothing
 *     sent;
 *   - a key change leaves the remembered sector as the card has it: the sector just logged in
 *     to with key B, or none when that login failed (a cache naming another sector would send
 *     the next block index into this one);
 *   - a success whose answer does not fit its command is refused with -3 and nothing is handed
 *     out: the length byte must count exactly the bytes that came, a card search's answer hold
 *     a serial number of 4, 7 or 10 bytes (rf_card tries again), a read's one block (16 bytes),
 *     every other command's nothing but the status word; a key change whose trailer read is
 *     refused so writes no trailer, nor when the access bytes it read back break the
 *     inverted-copy rule (-1);
 *   - after an exchange ended without its answer (-4, or -3 for an answer too long), the answer
 *     may still come before the next one's: until an answer is taken, a whole answer that more
 *     bytes follow is dropped as that late one, and an answer is taken only after one more
 *     100 ms poll brought nothing;
 *   - rfsim_clse refuses a parameter outside 0..255 with -1 and sends nothing;
 *   - an answer of exactly 256 bytes is refused with -3, like a longer one;
 *   - a frame text over 1024 hex digits is refused with -3 before anything is written;
 *   - before a request is written, whatever is waiting on the line (the late rest of an
 *     answer that timed out, an answer refused as too long) is read and dropped, so it is
 *     never taken for the next answer;
 *   - a failing bytes-waiting query or a failing read (device gone) ends the exchange at once
 *     with -4;
 *   - only bytes actually read count, towards the answer and as activity against the 5000 ms
 *     of silence; a write call that takes no byte at all is a failed write (-2);
 *   - an answer whose status word is 0000 counts as no answer (-4): no card sends it, line noise
 *     does, and passed on it would read as success;
 *   - on POSIX the device is held with an exclusive flock on the driver's descriptor, which
 *     ends with the close or with the process (also for root); a second opener gets -1 at
 *     once; system calls interrupted by a signal are retried, not taken for a failure.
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

/* ---- Results --------------------------------------------------------------------------------
 * 0, a status word of the card (positive), or a link code (negative); skerrick_errors.h has a
 * text for each. The purse read gives -2 to -4 meanings of its own. */
#define SKERRICK_SUCCESS 0
#define SKERRICK_ENOPORT (-1)  /* no port open, a fault inside the function, an input refused */
#define SKERRICK_EWRITE (-2)   /* write failed */
#define SKERRICK_ELENGTH (-3)  /* short write, answer of 256 bytes or more, frame text too long */
#define SKERRICK_ETIMEOUT (-4) /* no complete answer within 5000 ms of silence, device gone */

#define SKERRICK_PURSE_EINVALID (-2) /* neither purse copy holds a valid check byte */
#define SKERRICK_PURSE_EBLOCK12 (-3) /* block 12 unreadable */
#define SKERRICK_PURSE_EBLOCK13 (-4) /* block 13 unreadable */

/* Status words the library itself acts on. */
#define SKERRICK_SW_SUCCESS 0x9000                /* what rfsim_clse hands back on success */
#define SKERRICK_SW_SECURITY_NOT_SATISFIED 0x6982 /* no login that holds: logged in again once */
#define SKERRICK_SW_NOT_FOUND 0x6A82              /* no card (PC/SC), or it left mid-answer */

/* The sector code of rf_modi_key_look_other that stands for sectors 2 then 3. */
#define SKERRICK_SECTORS_TWO_AND_THREE 23

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Card link ---------------------------------------------------------------------------- */

/* [4] link_begin: Enters link state 1 and clears the card number (to " ") and the login cache.
 * Always 0. */
/* [34] rf_link_com: In link state 1: opens the port once and selects the card application. 0, -1
 * (no port), or the select command's status word or link code. In any other state: 0 and nothing
 * done. Sets the card number to " " in every state. */
/* [19] rf_unlink_com: Enters link state 2: rf_link_com does nothing until the next link_begin. The
 * port stays open and card calls keep working. */
/* [3] link_end: Enters link state 3, sends the close command (when a port is open) and closes the
 * port. 0; -1 on a fault. */
/* [37] rf_card: Card search, up to 10 tries 100 ms apart. 0 when a card answered, -1 otherwise. */
/* [1] rfsim_card: Close command with 0 (halts the card), then up to 3 tries 110 ms apart. 0 when a
 * card answered, -1 otherwise. */
/* [21] rf_rd_cardnum: Copies the card number (at most 8 characters) and a zero byte into buffer (at
 * least 9 bytes). 0; -1 for a null buffer. */
/* [2] rfsim_clse: Close command with p (0..255). Its result unchanged (36864 on success); -1 for p
 * outside 0..255, nothing sent. */

/* ---- Block access --------------------------------------------------------------------------- */

/* [23] rf_rd_card: Hex read of block addrl (0..1023) into buffer: the first 2 * len characters of
 * the block's 32 upper-case hex digits followed by the four digits of the status word (len 16: the
 * block; len 18: the block and "9000"; len 0 or less: the empty text), and a zero byte. buffer
 * holds at least 2 * len + 1 bytes (at most 37 are written). Written only on success. 0, a
 * status word, a link code; -1 for a block out of range or a null buffer (nothing sent). */
/* [40] rd_card: rf_rd_card under another name. */
/* [39] read_card: rf_rd_card under another name. */
/* [22] rf_rd_cardc: Text read: as rf_rd_card, but the block's 16 bytes are decoded as characters,
 * four hex digits at a time, each group ending at its first zero byte; the status word is not part
 * of the text. At most 2 * len characters of it are handed out (at most 16 in all); buffer holds at
 * least 17 bytes. */
/* [15] rf_wr_card: Hex write of block addrl (0..1023): send's hex digits (either case), padded with
 * "0" at the end or cut to 32 digits; a null send writes 16 zero bytes. len is ignored: a whole
 * block is always written. 0, a status word, a link code; -1, nothing sent, for a block out of
 * range, a character that is not a hex digit among the first 32, or a trailer (addrl % 4 == 3)
 * whose access bytes are inconsistent. A write whose login fails returns the login's result and
 * sends no write. */
/* [5] wr_card: rf_wr_card under another name. */
/* [6] write_card: rf_wr_card under another name. */
/* [14] rf_wr_cardc: Text write: as rf_wr_card, but send's characters are written by their codes
 * (two characters give two bytes; trailing blanks are dropped; the 17th character on is cut). A
 * trailer is refused as there when the codes make inconsistent access bytes. */

/* ---- Checked blocks and the purse -------------------------------------------------------- */

/* [13] rf_wr_card_mac: Check-byte write of block addrl (0..1023): send's hex digits padded or cut
 * to 30, then the check byte 255 - (sum of the 15 bytes mod 256). Results as rf_wr_card (-1,
 * nothing sent, for a character that is not a hex digit among the first 30). */
/* [18] rf_wr_bala_mf1: Purse write: the check-byte write of send into block 12, then, only when
 * that gave 0, into block 13 (one login to sector 3 at most). 0 or the first failing result; -1,
 * nothing sent, for a character that is not a hex digit among the first 30. */
/* [17] rf_wr_bala_mf1_look: rf_wr_bala_mf1 under another name. */
/* [26] rf_rd_bala_mf1: Purse read: reads blocks 12 and 13 and hands out one copy as 30 upper-case
 * hex digits (the record without its check byte) and a zero byte; buffer holds at least 31 bytes.
 * Of two valid copies the one whose first 8 digits are smaller, block 13's when they are equal;
 * else the valid one. 0; -2 neither copy valid; -3 block 12 unreadable; -4 block 13 unreadable
 * (buffer untouched on each); -1 for a null buffer (nothing sent). */
/* [25] rf_rd_bala_mf1_look: rf_rd_bala_mf1 under another name. */

/* ---- Keys ---------------------------------------------------------------------------------- */

/* [31] rf_load_key_look: Makes the key derived from cardno and key (each at least 16 hex digits;
 * characters after the 16th do not count) the login key. The new key is first sent at the next
 * change of sector. 0; -1 when either text does not start with 16 hex digits (the login key is
 * kept). */
/* [33] rf_load_key: Makes rfkey the login key unchanged (logins send its first 12 characters). 0;
 * -1 when those are not 12 hex digits, a null or shorter rfkey included (the login key is kept). */
/* [28] rf_modi_key_look: Key change of sectors 2 and 3: rf_modi_key_look_other with secno 23. */
/* [27] rf_modi_key_look_other: Key change: secno 23 means sectors 2 then 3, any other value that
 * one sector (0..255). For each: key-B login with the initial key, trailer read, trailer rewritten
 * with key A = the initial key, the access bytes as read, key B = the key derived from cardno and
 * key; 50 ms pause after each sector. The key-B login is recorded in the login cache as a key-A
 * login is: afterwards the cache names the sector last logged in to with key B (a block access
 * there sends no login of its own), or no sector when that login failed. 0; -1 for a text that does
 * not start with 16 hex digits or a secno out of range (nothing sent), or for access bytes read
 * back that are inconsistent (that trailer is not written); otherwise the first failing result
 * (later sectors are not tried). */

/* ---- Entry points that do nothing ------------------------------------------------------------
 * Each accepts its arguments (never read), sends nothing, changes nothing and returns 0:
 * unlink_com [7], sfsetsec [8], sfchksec [9], sel_page [10], sel_Card [11], rf_wr_keya_card_mac
 * [12], rf_wr_bala_mf44r31_2 [16], rf_rd_keya_card [20], rf_rd_bala_mf44r31_2 [24],
 * rf_modi_keyb_look_other [29], rf_modi_keya_look_other [30], rf_load_keya_look [32], rf_keya_card
 * [35], Rf_Card_Back [36], rf_beep [38], POWER_ON [41], POWER_OFF [42], link_com [43], inq_status
 * [44], create_keyb [45], create_keya [46], chk_secret [47]. */

/* ---- The list -------------------------------------------------------------------------------
 * Every entry point once, in ordinal order: X(ordinal, result, name, (parameters)) for those
 * that act, IDLE(...) for those that do nothing. The declarations and pointer types below, the
 * export file's checks and the hosts' bindings are all made from it. */
#define SKERRICK_ENTRY_POINTS(X, IDLE)                                                           \
    X(1, int32_t, rfsim_card, (void))                                                            \
    X(2, int32_t, rfsim_clse, (int32_t p))                                                       \
    X(3, int32_t, link_end, (void))                                                              \
    X(4, int32_t, link_begin, (void))                                                            \
    X(5, int32_t, wr_card,                                                                       \
      (int32_t cmd, int32_t addrh, int32_t addrl, int32_t len, const char* send))                \
    X(6, int32_t, write_card,                                                                    \
      (int32_t cmd, int32_t addrh, int32_t addrl, int32_t len, const char* send))                \
    IDLE(7, int32_t, unlink_com, (int32_t))                                                      \
    IDLE(8, int32_t, sfsetsec, (const char*, const char*))                                       \
    IDLE(9, int32_t, sfchksec, (const char*, const char*))                                       \
    IDLE(10, int32_t, sel_page, (int32_t))                                                       \
    IDLE(11, int32_t, sel_Card, (int32_t))                                                       \
    IDLE(12, int32_t, rf_wr_keya_card_mac, (int32_t, int32_t, int32_t, int32_t, int32_t))        \
    X(13, int32_t, rf_wr_card_mac,                                                               \
      (int32_t cmd, int32_t addrh, int32_t addrl, int32_t len, const char* send))                \
    X(14, int32_t, rf_wr_cardc,                                                                  \
      (int32_t cmd, int32_t addrh, int32_t addrl, int32_t len, const char* send))                \
    X(15, int32_t, rf_wr_card,                                                                   \
      (int32_t cmd, int32_t addrh, int32_t addrl, int32_t len, const char* send))                \
    IDLE(16, int32_t, rf_wr_bala_mf44r31_2, (int32_t))                                           \
    X(17, int32_t, rf_wr_bala_mf1_look, (const char* send))                                      \
    X(18, int32_t, rf_wr_bala_mf1, (const char* send))                                           \
    X(19, void, rf_unlink_com, (void))                                                           \
    IDLE(20, int32_t, rf_rd_keya_card, (int32_t, int32_t, int32_t, int32_t, int32_t))            \
    X(21, int32_t, rf_rd_cardnum, (char* buffer))                                                \
    X(22, int32_t, rf_rd_cardc,                                                                  \
      (int32_t cmd, int32_t addrh, int32_t addrl, int32_t len, char* buffer))                    \
    X(23, int32_t, rf_rd_card,                                                                   \
      (int32_t cmd, int32_t addrh, int32_t addrl, int32_t len, char* buffer))                    \
    IDLE(24, int32_t, rf_rd_bala_mf44r31_2, (int32_t))                                           \
    X(25, int32_t, rf_rd_bala_mf1_look, (char* buffer))                                          \
    X(26, int32_t, rf_rd_bala_mf1, (char* buffer))                                               \
    X(27, int32_t, rf_modi_key_look_other, (const char* cardno, const char* key, int32_t secno)) \
    X(28, int32_t, rf_modi_key_look, (const char* cardno, const char* key))                      \
    IDLE(29, int32_t, rf_modi_keyb_look_other, (int32_t, int32_t, int32_t, int32_t))             \
    IDLE(30, int32_t, rf_modi_keya_look_other, (int32_t, int32_t, int32_t, int32_t))             \
    X(31, int32_t, rf_load_key_look, (const char* cardno, const char* key))                      \
    IDLE(32, int32_t, rf_load_keya_look, (int32_t, int32_t))                                     \
    X(33, int32_t, rf_load_key, (int32_t cmd, const char* rfkey))                                \
    X(34, int32_t, rf_link_com, (int32_t port))                                                  \
    IDLE(35, int32_t, rf_keya_card, (int32_t, int32_t))                                          \
    IDLE(36, int32_t, Rf_Card_Back, (int32_t, int32_t, int32_t, int32_t, int32_t))               \
    X(37, int32_t, rf_card, (void))                                                              \
    IDLE(38, int32_t, rf_beep, (int32_t))                                                        \
    X(39, int32_t, read_card,                                                                    \
      (int32_t cmd, int32_t addrh, int32_t addrl, int32_t len, char* buffer))                    \
    X(40, int32_t, rd_card,                                                                      \
      (int32_t cmd, int32_t addrh, int32_t addrl, int32_t len, char* buffer))                    \
    IDLE(41, int32_t, POWER_ON, (void))                                                          \
    IDLE(42, int32_t, POWER_OFF, (void))                                                         \
    IDLE(43, int32_t, link_com, (int32_t))                                                       \
    IDLE(44, int32_t, inq_status, (int32_t))                                                     \
    IDLE(45, int32_t, create_keyb, (int32_t, int32_t, int32_t, int32_t))                         \
    IDLE(46, int32_t, create_keya, (int32_t, int32_t, int32_t, int32_t))                         \
    IDLE(47, int32_t, chk_secret, (int32_t, const char*))

#define SKERRICK_ENTRY_COUNT 47

#define SKERRICK_DECLARE_ENTRY(ordinal, result, name, params) \
    SKERRICK_API result SKERRICK_CALL name params;
SKERRICK_ENTRY_POINTS(SKERRICK_DECLARE_ENTRY, SKERRICK_DECLARE_ENTRY)
#undef SKERRICK_DECLARE_ENTRY

/* ---- Pointer types for hosts that look the functions up by name: skerrick_<name>_fn -------- */

#define SKERRICK_DECLARE_POINTER(ordinal, result, name, params) \
    typedef result(SKERRICK_CALL* skerrick_##name##_fn) params;
SKERRICK_ENTRY_POINTS(SKERRICK_DECLARE_POINTER, SKERRICK_DECLARE_POINTER)
#undef SKERRICK_DECLARE_POINTER

#ifdef __cplusplus
}
#endif

#endif /* SKERRICK_H */
