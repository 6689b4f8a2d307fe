/* Texts for the reader driver's results, one table for every program that shows them (header
 * only; the library itself prints nothing and exports no such function).
 *
 *   skerrick_strerror(code, SKERRICK_CONTEXT_LINK)        the meaning of a result
 *   skerrick_strerror(-2, SKERRICK_CONTEXT_PURSE_READ)    "neither purse copy ..."
 *
 * A status word the table does not know reads "status word of the card", a negative code it does
 * not know "unknown code". The number itself is not part of the text. */
#ifndef SKERRICK_ERRORS_H
#define SKERRICK_ERRORS_H

#include <stddef.h>
#include <stdint.h>

#include "skerrick.h"

/* Some operations give the small negative numbers meanings of their own. */
enum skerrick_result_context {
    SKERRICK_CONTEXT_LINK = 0,
    SKERRICK_CONTEXT_PURSE_READ = 1, /* rf_rd_bala_mf1 and its other name */
    SKERRICK_CONTEXT_KEY_CHANGE = 2  /* rf_modi_key_look, rf_modi_key_look_other */
};

struct skerrick_result_text {
    int32_t code;
    const char* text;
};

/* Status words after ISO/IEC 7816-4, as the reader and its card application answer them. */
static const struct skerrick_result_text skerrick_status_words[] = {
    {SKERRICK_SW_SUCCESS, "success"},
    {0x6300, "authentication failed (wrong key)"},
    {0x6700, "wrong length"},
    {SKERRICK_SW_SECURITY_NOT_SATISFIED,
     "security status not satisfied (wrong key, or not logged in)"},
    {0x6983, "sector blocked (its access bytes were invalid); it cannot be used again"},
    {0x6985, "conditions of use not satisfied (card application not selected)"},
    {SKERRICK_SW_NOT_FOUND, "not found (no card in the field, or no such application)"},
    {0x6A86, "incorrect parameters (block or sector outside the card)"},
    {0x6D00, "instruction not supported by the reader"},
    {0x6E00, "class not supported by the reader"},
};

static const struct skerrick_result_text skerrick_link_codes[] = {
    {SKERRICK_SUCCESS, "success"},
    {SKERRICK_ENOPORT, "no serial port open (or the port could not be opened)"},
    {SKERRICK_EWRITE, "writing to the serial port failed"},
    {SKERRICK_ELENGTH, "short write, or an answer too long for the driver"},
    {SKERRICK_ETIMEOUT, "no complete answer from the reader within 5 s"},
};

static const struct skerrick_result_text skerrick_purse_codes[] = {
    {SKERRICK_PURSE_EINVALID, "neither purse copy (blocks 12 and 13) has a valid check byte"},
    {SKERRICK_PURSE_EBLOCK12, "reading purse block 12 failed"},
    {SKERRICK_PURSE_EBLOCK13, "reading purse block 13 failed"},
};

static const struct skerrick_result_text skerrick_key_change_codes[] = {
    {SKERRICK_ENOPORT, "card number or base key unusable (16 hex digits each), or no port open"},
};

static inline const char* skerrick_find_text(const struct skerrick_result_text* table, size_t count,
                                             int32_t code) {
    size_t i;
    for (i = 0; i < count; ++i) {
        if (table[i].code == code) {
            return table[i].text;
        }
    }
    return NULL;
}

#define SKERRICK_FIND_TEXT(table, code) \
    skerrick_find_text(table, sizeof(table) / sizeof((table)[0]), code)

/* The meaning of a result of the driver, never null. */
static inline const char* skerrick_strerror(int32_t code, enum skerrick_result_context context) {
    const char* text = NULL;
    if (code > 0) {
        text = SKERRICK_FIND_TEXT(skerrick_status_words, code);
        return text != NULL ? text : "status word of the card";
    }
    if (context == SKERRICK_CONTEXT_PURSE_READ) {
        text = SKERRICK_FIND_TEXT(skerrick_purse_codes, code);
    } else if (context == SKERRICK_CONTEXT_KEY_CHANGE) {
        text = SKERRICK_FIND_TEXT(skerrick_key_change_codes, code);
    }
    if (text == NULL) {
        text = SKERRICK_FIND_TEXT(skerrick_link_codes, code);
    }
    return text != NULL ? text : "unknown code";
}

#undef SKERRICK_FIND_TEXT

#endif /* SKERRICK_ERRORS_H */
