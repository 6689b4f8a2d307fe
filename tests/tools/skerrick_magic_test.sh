#!/usr/bin/env bash
# Magic cards through the command against rfsim: uid set and restore --block0 on a gen1a card
# over the PN532 (its unlock in raw frames) and on a gen2 card over the serial reader, both
# refused on a genuine card with the card unchanged; info says what the gen1a unlock found.
#
#   skerrick_magic_test.sh SKERRICK RFSIM
set -euo pipefail
tool=$(realpath "$1") simulator=$2
# shellcheck source=../support/script_test_common.sh
source "$(dirname "${BASH_SOURCE[0]}")/../support/script_test_common.sh"
fail_log=$tmp/trace

# One run over the PN532 (pn532) or the serial reader (serial): $code, $out.
sk() {
    local via=$1
    shift
    local device=$dev
    [ "$via" = pn532 ] && device=pn532:$dev
    code=0
    "$tool" --port 20 --device "$device" "$@" >"$tmp/out" 2>&1 </dev/null || code=$?
    out=$(cat "$tmp/out")
}
expect() {
    local what=$1 want=$2 pattern=$3
    [ "$code" = "$want" ] || fail "$what: exit $code, want $want: $out"
    grep -qF -- "$pattern" <<<"$out" || fail "$what: no '$pattern' in: $out"
}
card_is() {
    sk "$1" card
    expect "card after $2" 0 "card number: $3"
}

# --- gen1a over the PN532 -----------------------------------------------------------------
start_reader --pn532 --magic gen1a
sk pn532 info
expect "info on gen1a" 0 "gen1a unlock: answered"
sk pn532 uid set 11223344 --yes
expect "uid set on gen1a" 0 "block 0 is now 11223344440804006263646566676869"
card_is pn532 "uid set on gen1a" 11223344
grep -q "D4 42 40" "$tmp/trace" || fail "no 7-bit unlock frame went out"
# A UID the readers would take for a cascade: refused, nothing sent to block 0.
sk pn532 uid set 88223344 --yes
expect "cascade tag" 9 "nothing written (--force writes it)"
card_is pn532 "a refused uid set" 11223344

# Another card's image cloned onto it, block 0 included; its dump then equals the image.
sk pn532 dump "$tmp/card.mfd"
expect "dump" 0 "dumped 1K card 11223344"
python3 - "$tmp/card.mfd" "$tmp/other.mfd" <<'PY'
import sys
data = bytearray(open(sys.argv[1], "rb").read())
data[0:5] = bytes([0xC0, 0xFF, 0xEE, 0x11, 0xC0 ^ 0xFF ^ 0xEE ^ 0x11])
data[5 * 16:6 * 16] = bytes(range(16))
open(sys.argv[2], "wb").write(data)
PY
sk pn532 restore "$tmp/other.mfd" --block0 --yes
expect "restore --block0 on gen1a" 0 "block 0 written: the card's UID is now C0FFEE11"
card_is pn532 "restore --block0" C0FFEE11
sk pn532 dump "$tmp/cloned.mfd"
cmp -s "$tmp/cloned.mfd" "$tmp/other.mfd" || fail "the cloned card's dump differs from the image"

# --- a genuine card over the PN532: refused, unchanged --------------------------------------
start_reader --pn532
sk pn532 info
expect "info on a genuine card" 0 "gen1a unlock: not answered"
sk pn532 uid set 11223344 --yes
expect "uid set on a genuine card" 9 "is a genuine card"
card_is pn532 "uid set refused" 5A3C9E17
sk pn532 restore "$tmp/other.mfd" --block0 --yes
expect "restore --block0 on a genuine card" 9 "nothing written"
card_is pn532 "restore --block0 refused" 5A3C9E17
sk pn532 read 5
expect "block 5 of the genuine card" 0 "block 5: 00000000000000000000000000000000"

# --- the serial reader: no unlock to send; a gen2 card takes the direct write ---------------
start_reader --magic gen2
sk serial info
expect "info over the serial reader" 0 "gen1a unlock: not sent (raw frames cannot be sent over the serial reader"
sk serial uid set 0A0B0C0D --yes
expect "uid set on gen2" 0 "(gen2): block 0 is now 0A0B0C0D"
expect "uid set on gen2" 0 "the gen1a unlock cannot be sent over the serial reader"
card_is serial "uid set on gen2" 0A0B0C0D
start_reader
sk serial uid set 0A0B0C0D --yes
expect "uid set on a genuine card over the serial reader" 9 "the gen1a unlock cannot be sent over the serial reader"
card_is serial "uid set refused" 5A3C9E17
echo "magic cards: ok"
