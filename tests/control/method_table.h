// The 35 card methods as one table: how to call each with the standard inputs, and what its
// entry point must receive.
#pragma once

#include <cstddef>

#include "rfcard.h"
#include "test_support.h"

// Tells the rows apart by whether the method fills an output buffer: each kCodeText row has an "o"
// entry in its args, such as "o30" for rf_rd_cardnum, and no kCode row has one. A new row has to
// keep the two in step.
enum class Form { kCode, kCodeText };

// The string parameters every case draws from (null or empty in some tests).
struct Inputs {
    // In the args strings the standard content of each field shows as the field's name in
    // capitals, so in.cardno appears as "t30:CARDNO". The struct holds plain BSTRs and has no
    // destructor, so whoever fills it also has to free them.
    BSTR cardno, key, keya, send, rfkey, usercode, oldpwd, newpwd, userkey, cardid, cardkey;
};

// One row of the table. The rows are constant data built at compile time, so everything that
// varies at run time, the object, the strings and the result location, reaches the method through
// the parameters of invoke.
struct MethodCase {
    const char* name;
    Form form;
    // A plain function pointer, which a lambda converts to only when it captures nothing. The
    // BSTR* is handed on untouched as the method's last argument, so a test can also pass a null
    // location through it.
    HRESULT (*invoke)(CRfCard&, const Inputs&, BSTR*);
    const char* args;  // as FormatArgs shows them, for the standard inputs
};

// Integers chosen so that each argument's place shows and none is narrowed or clipped.
constexpr MethodCase kMethods[] = {
    {"rf_link_com1", Form::kCode,
     [](CRfCard& c, const Inputs&, BSTR* r) { return c.rf_link_com1(-3, r); }, "i:-3"},
    {"Clear_CpuCardId", Form::kCode,
     [](CRfCard& c, const Inputs&, BSTR* r) { return c.Clear_CpuCardId(r); }, ""},
    {"rf_link_com", Form::kCode,
     [](CRfCard& c, const Inputs&, BSTR* r) { return c.rf_link_com(2147483647, r); },
     "i:2147483647"},
    {"rf_unlink_com", Form::kCode,
     [](CRfCard& c, const Inputs&, BSTR* r) { return c.rf_unlink_com(r); }, ""},
    {"rf_rd_cardnum", Form::kCodeText,
     [](CRfCard& c, const Inputs&, BSTR* r) { return c.rf_rd_cardnum(r); }, "o30"},
    {"rf_rd_serial", Form::kCodeText,
     [](CRfCard& c, const Inputs&, BSTR* r) { return c.rf_rd_serial(r); }, "o30"},
    {"rf_modi_key_look", Form::kCode,
     [](CRfCard& c, const Inputs& in, BSTR* r) { return c.rf_modi_key_look(in.cardno, in.key, r); },
     "t30:CARDNO,t30:KEY"},
    {"rf_restore_key", Form::kCode,
     [](CRfCard& c, const Inputs& in, BSTR* r) {
         // The negative number shows that the sign survives the way to the entry point: -7 has to
         // arrive as "i:-7".
         return c.rf_restore_key(in.cardno, in.key, -7, r);
     },
     "t30:CARDNO,t30:KEY,i:-7"},
    {"rf_load_key_look", Form::kCode,
     [](CRfCard& c, const Inputs& in, BSTR* r) { return c.rf_load_key_look(in.cardno, in.key, r); },
     "t30:CARDNO,t30:KEY"},
    {"rf_modi_key_look_other", Form::kCode,
     [](CRfCard& c, const Inputs& in, BSTR* r) {
         return c.rf_modi_key_look_other(in.cardno, in.key, 15, r);
     },
     "t30:CARDNO,t30:KEY,i:15"},
    {"rf_modi_keya_look_other", Form::kCode,
     [](CRfCard& c, const Inputs& in, BSTR* r) {
         // The integer stands between two strings of the same kind, so the expected
         // "t30:KEY,i:4,t30:KEYA" fails if key and keya are swapped or the number moves.
         return c.rf_modi_keya_look_other(in.cardno, in.key, 4, in.keya, r);
     },
     "t30:CARDNO,t30:KEY,i:4,t30:KEYA"},
    {"rf_rd_card", Form::kCodeText,
     [](CRfCard& c, const Inputs&, BSTR* r) { return c.rf_rd_card(1, -2, 300, 2147483647, r); },
     "i:1,i:-2,i:300,i:2147483647,o60"},
    {"rf_wr_card", Form::kCode,
     [](CRfCard& c, const Inputs& in, BSTR* r) { return c.rf_wr_card(2, 3, 4, 5, in.send, r); },
     "i:2,i:3,i:4,i:5,t60:SEND"},
    {"rf_load_key", Form::kCode,
     [](CRfCard& c, const Inputs& in, BSTR* r) { return c.rf_load_key(-1, in.rfkey, r); },
     "i:-1,t60:RFKEY"},
    {"rf_rd_bala_mf1", Form::kCodeText,
     [](CRfCard& c, const Inputs&, BSTR* r) { return c.rf_rd_bala_mf1(r); }, "o60"},
    {"rf_rd_bala_mf2", Form::kCodeText,
     [](CRfCard& c, const Inputs&, BSTR* r) { return c.rf_rd_bala_mf2(r); }, "o60"},
    {"rf_rd_bala_mf1_look", Form::kCodeText,
     [](CRfCard& c, const Inputs&, BSTR* r) { return c.rf_rd_bala_mf1_look(r); }, "o60"},
    {"rf_rd_bala_mf2_look", Form::kCodeText,
     [](CRfCard& c, const Inputs&, BSTR* r) { return c.rf_rd_bala_mf2_look(r); }, "o60"},
    {"rf_wr_bala_mf1_look", Form::kCode,
     [](CRfCard& c, const Inputs& in, BSTR* r) { return c.rf_wr_bala_mf1_look(in.send, r); },
     "t60:SEND"},
    {"rf_wr_bala_mf1", Form::kCode,
     [](CRfCard& c, const Inputs& in, BSTR* r) { return c.rf_wr_bala_mf1(in.send, r); },
     "t60:SEND"},
    {"rf_wr_card_mac", Form::kCode,
     [](CRfCard& c, const Inputs& in, BSTR* r) {
         // Signs alternate over four different sizes, so a swap of any two integers, or a lost
         // sign, changes the expected string.
         return c.rf_wr_card_mac(6, -7, 8, -9, in.send, r);
     },
     "i:6,i:-7,i:8,i:-9,t60:SEND"},
    {"rf_rd_cardc", Form::kCodeText,
     [](CRfCard& c, const Inputs&, BSTR* r) { return c.rf_rd_cardc(10, 11, 12, 13, r); },
     "i:10,i:11,i:12,i:13,o60"},
    {"rf_wr_cardc", Form::kCode,
     [](CRfCard& c, const Inputs& in, BSTR* r) {
         // The six methods from rf_rd_cardc to write_card count on from 10 to 33, four numbers
         // each. No two of them share a value, so a mismatch also shows whose arguments arrived.
         return c.rf_wr_cardc(14, 15, 16, 17, in.send, r);
     },
     "i:14,i:15,i:16,i:17,t60:SEND"},
    {"rd_card", Form::kCodeText,
     [](CRfCard& c, const Inputs&, BSTR* r) { return c.rd_card(18, 19, 20, 21, r); },
     "i:18,i:19,i:20,i:21,o60"},
    {"wr_card", Form::kCode,
     [](CRfCard& c, const Inputs& in, BSTR* r) { return c.wr_card(22, 23, 24, 25, in.send, r); },
     "i:22,i:23,i:24,i:25,t60:SEND"},
    {"read_card", Form::kCodeText,
     [](CRfCard& c, const Inputs&, BSTR* r) { return c.read_card(26, 27, 28, 29, r); },
     "i:26,i:27,i:28,i:29,o60"},
    {"write_card", Form::kCode,
     [](CRfCard& c, const Inputs& in, BSTR* r) { return c.write_card(30, 31, 32, 33, in.send, r); },
     "i:30,i:31,i:32,i:33,t60:SEND"},
    {"Rf_Card_Back", Form::kCode,
     [](CRfCard& c, const Inputs& in, BSTR* r) {
         // The smallest 32-bit integer is written as -2147483647 - 1 because the literal
         // 2147483648 does not fit an int, and negating it would give a wider type. The old
         // password goes before the new one, and the differing texts OLDPWD and NEWPWD expose a
         // swap.
         return c.Rf_Card_Back(11, in.usercode, in.oldpwd, in.newpwd, 12, -13, 14, -2147483647 - 1,
                               r);
     },
     "i:11,t30:USERCODE,t30:OLDPWD,t30:NEWPWD,i:12,i:-13,i:14,i:-2147483648"},
    {"rf_beep", Form::kCode, [](CRfCard& c, const Inputs&, BSTR* r) { return c.rf_beep(9, r); },
     "i:9"},
    {"rf_card", Form::kCode, [](CRfCard& c, const Inputs&, BSTR* r) { return c.rf_card(r); }, ""},
    {"rf_version", Form::kCode, [](CRfCard& c, const Inputs&, BSTR* r) { return c.rf_version(r); },
     ""},
    {"rd_money", Form::kCodeText, [](CRfCard& c, const Inputs&, BSTR* r) { return c.rd_money(r); },
     "o60"},
    {"Un_LockCpuCard", Form::kCode,
     [](CRfCard& c, const Inputs& in, BSTR* r) {
         // Takes the same three strings in the same order as Anly_CpuCard, so their args are
         // identical and only the name distinguishes the two rows.
         return c.Un_LockCpuCard(in.usercode, in.userkey, in.cardid, r);
     },
     "t30:USERCODE,t30:USERKEY,t30:CARDID"},
    {"Anly_CpuCard", Form::kCode,
     [](CRfCard& c, const Inputs& in, BSTR* r) {
         return c.Anly_CpuCard(in.usercode, in.userkey, in.cardid, r);
     },
     "t30:USERCODE,t30:USERKEY,t30:CARDID"},
    {"Encry_Id", Form::kCodeText,
     [](CRfCard& c, const Inputs& in, BSTR* r) { return c.Encry_Id(in.cardkey, in.cardid, r); },
     "t30:CARDKEY,t30:CARDID,o100"},
};
// Dividing the array's size by that of one row gives the row count, so a dropped or extra row
// stops the build. It does not notice a row that is entered twice in place of another.
static_assert(sizeof(kMethods) / sizeof(kMethods[0]) == 35, "one case per card method");
