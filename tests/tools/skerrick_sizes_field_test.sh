#!/usr/bin/env bash
# skerrick dumps a 4K and a Mini card over a PN532 (rfsim --pn532 --type ...) equal to the
# simulator's image byte for byte, in one login a sector (a 16-block sector's blocks read by
# their absolute number), and says the size the chip's listing told; a 4K card with a 7-byte
# UID logs in with the UID's last four bytes.
#
#   skerrick_sizes_field_test.sh SKERRICK RFSIM
set -euo pipefail
tool=$1 simulator=$2
# shellcheck source=../support/script_test_common.sh
source "$(dirname "${BASH_SOURCE[0]}")/../support/script_test_common.sh"
fail_log=$tmp/trace
for size in 4k:4K:256:40 mini:Mini:20:5; do
    IFS=: read -r type name blocks sectors <<<"$size"
    start_reader --pn532 --type "$type"
    code=0
    SKERRICK_COM3="pn532:$dev" "$tool" card >"$tmp/out" 2>&1 </dev/null || code=$?
    [ "$code" = 0 ] || fail "$type card: exit $code: $(cat "$tmp/out")"
    grep -qF "card size: $name (by its SAK" "$tmp/out" || fail "$type card: $(cat "$tmp/out")"
    # A block the card changed last, in a 16-block sector on the 4K card.
    SKERRICK_COM3="pn532:$dev" "$tool" write "$((blocks - 2))" C0FFEE >"$tmp/out" 2>&1 </dev/null ||
        fail "$type write: $(cat "$tmp/out")"
    logins_before=$(grep -c 'pn532 > D4 40 01 6[01]' "$tmp/trace" || true)
    code=0
    SKERRICK_COM3="pn532:$dev" "$tool" dump "$tmp/card.mfd" >"$tmp/out" 2>&1 </dev/null || code=$?
    [ "$code" = 0 ] || fail "$type dump: exit $code: $(cat "$tmp/out")"
    grep -qF "($blocks of $blocks blocks read)" "$tmp/out" || fail "$type dump: $(cat "$tmp/out")"
    ctl save "$tmp/sim.mfd"
    cmp "$tmp/card.mfd" "$tmp/sim.mfd" || fail "$type: the dump differs from the simulator's image"
    logins=$(($(grep -c 'pn532 > D4 40 01 6[01]' "$tmp/trace" || true) - logins_before))
    # Key B first (the search's order) and key A, per sector: never one login per four blocks.
    [ "$logins" -le $((2 * sectors)) ] || fail "$type dump: $logins logins for $sectors sectors"
done

start_reader --pn532 --type 4k --uid 04A1B2C3D4E5F6
SKERRICK_COM3="pn532:$dev" "$tool" read 200 >"$tmp/out" 2>&1 </dev/null ||
    fail "7-byte UID read: $(cat "$tmp/out")"
ctl save "$tmp/sim.mfd"
want=$(od -An -tx1 -j $((200 * 16)) -N 16 "$tmp/sim.mfd" | tr -d ' \n' | tr a-f A-F)
grep -qF "block 200: $want" "$tmp/out" || fail "7-byte UID read: $(cat "$tmp/out"), want $want"
SKERRICK_COM3="pn532:$dev" "$tool" info >"$tmp/out" 2>&1 </dev/null ||
    fail "7-byte UID info: $(cat "$tmp/out")"
grep -qF "UID 04A1B2C3D4E5F6, SAK 18, ATQA 0042" "$tmp/out" || fail "7-byte UID info: $(cat "$tmp/out")"
grep -qF "SAK and ATQA as such a card gives with this UID" "$tmp/out" ||
    fail "7-byte UID info: $(cat "$tmp/out")"
echo "PASS"
