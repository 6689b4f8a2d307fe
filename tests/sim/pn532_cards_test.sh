#!/usr/bin/env bash
# rfsim --pn532 against libnfc's own tools on the cards beyond the default: a 4K card with a
# 7-byte UID listed in full and read whole; nfc-poll (InAutoPoll) and nfc-anticol (raw 7-bit
# and whole-byte frames) on the default card; nfc-mfsetuid on a gen1a card and on a genuine one;
# nfc-mfclassic's unlocked write of a dump onto a gen1a card and its unlocked read.
#
#   pn532_cards_test.sh RFSIM
set -euo pipefail
simulator=$1
# shellcheck source=../support/script_test_common.sh
source "$(dirname "${BASH_SOURCE[0]}")/../support/script_test_common.sh"
fail_log=$tmp/trace
for tool in nfc-list nfc-mfclassic nfc-poll nfc-anticol nfc-mfsetuid; do
    command -v "$tool" >/dev/null || fail "$tool is missing (the packages libnfc-bin, libnfc-examples)"
done

# shellcheck source=libnfc_common.sh
source "$(dirname "${BASH_SOURCE[0]}")/libnfc_common.sh"
block() { od -An -tx1 -v -j $((16 * $2)) -N 16 "$1" | tr -d ' \n'; }
run() { # run NAME COMMAND...: the output in $tmp/NAME, failing when the command does
    local name=$1
    shift
    timeout 60 "$@" >"$tmp/$name" 2>&1 || fail "$*: $(cat "$tmp/$name")"
}

# A 4K card with a 7-byte UID: listed with its SAK and ATQA and the UID in full, then read whole
# by nfc-mfclassic (which finds the size by the SAK and authenticates with the UID's last four
# bytes), the dump equal to the simulator's image.
start --pn532 --type 4k --uid 04A1B2C3D4E5F6 --save "$tmp/k4.mfd"
run list nfc-list
grep -q "1 ISO14443A passive target(s) found" "$tmp/list" || fail "nfc-list: $(cat "$tmp/list")"
grep -qi "UID (NFCID1): 04  a1  b2  c3  d4  e5  f6" "$tmp/list" || fail "nfc-list UID: $(cat "$tmp/list")"
grep -q "ATQA (SENS_RES): 00  42" "$tmp/list" || fail "nfc-list ATQA: $(cat "$tmp/list")"
grep -q "SAK (SEL_RES): 18" "$tmp/list" || fail "nfc-list SAK: $(cat "$tmp/list")"
stop
python3 - "$tmp/k4.mfd" <<'PY'
import sys
d = bytearray(open(sys.argv[1], "rb").read())
for b in range(1, 256):  # every data block its own bytes, in the 4- and the 16-block sectors
    if not (b < 128 and b % 4 == 3 or b >= 128 and b % 16 == 15):
        d[16 * b:16 * b + 16] = bytes([b, 255 - b]) * 8
open(sys.argv[1], "wb").write(d)
PY
start --pn532 --card "$tmp/k4.mfd"
run read4k nfc-mfclassic r a u "$tmp/read4k.mfd" "$tmp/k4.mfd"
grep -q "Done, 256 of 256 blocks read" "$tmp/read4k" || fail "nfc-mfclassic r: $(cat "$tmp/read4k")"
stop
[ "$(stat -c %s "$tmp/read4k.mfd")" = 4096 ] || fail "nfc-mfclassic's 4K dump is not 4096 bytes"
cmp -s "$tmp/read4k.mfd" "$tmp/k4.mfd" ||
    fail "nfc-mfclassic's 4K dump differs from rfsim's image in blocks $(blocks "$tmp/read4k.mfd" "$tmp/k4.mfd")"

# nfc-poll (InAutoPoll) finds the default card and, polling for its presence, sees it leave.
start --pn532
timeout 60 nfc-poll >"$tmp/poll" 2>&1 &
poller=$!
for _ in $(seq 100); do
    grep -q "Waiting for card removing" "$tmp/poll" && break
    sleep 0.1
done
ctl remove
wait "$poller" || fail "nfc-poll: $(cat "$tmp/poll")"
grep -qi "UID (NFCID1): 5a  3c  9e  17" "$tmp/poll" || fail "nfc-poll UID: $(cat "$tmp/poll")"
grep -q "SAK (SEL_RES): 08" "$tmp/poll" || fail "nfc-poll SAK: $(cat "$tmp/poll")"
grep -q "done" "$tmp/poll" || fail "nfc-poll did not see the card leave: $(cat "$tmp/poll")"

# nfc-anticol: REQA as a 7-bit frame, anticollision and select with the host's own CRC.
ctl place 1
run anticol nfc-anticol
grep -q "Received bits: 04  00" "$tmp/anticol" || fail "nfc-anticol ATQA: $(cat "$tmp/anticol")"
grep -q "Received bits: 5a  3c  9e  17  ef" "$tmp/anticol" ||
    fail "nfc-anticol UID and BCC: $(cat "$tmp/anticol")"
grep -q "Received bits: 08  b6  dd" "$tmp/anticol" || fail "nfc-anticol SAK and CRC: $(cat "$tmp/anticol")"
grep -q " UID: 5a3c9e17" "$tmp/anticol" || fail "nfc-anticol: $(cat "$tmp/anticol")"
stop

# nfc-mfsetuid on a gen1a card: block 0 takes the new UID and its BCC (11^22^33^44 = 44), and
# the card answers with it. On a genuine card the unlock goes unanswered and nothing changes.
start --pn532 --magic gen1a --save "$tmp/gen1a.mfd"
run setuid nfc-mfsetuid 11223344
grep -q "Card unlocked" "$tmp/setuid" || fail "nfc-mfsetuid: $(cat "$tmp/setuid")"
run list nfc-list
grep -qi "UID (NFCID1): 11  22  33  44" "$tmp/list" || fail "nfc-list after the new UID: $(cat "$tmp/list")"
stop
[ "$(block "$tmp/gen1a.mfd" 0 | cut -c1-10)" = 1122334444 ] ||
    fail "gen1a block 0 after nfc-mfsetuid: $(block "$tmp/gen1a.mfd" 0)"
start --pn532 --save "$tmp/default.mfd"
stop
start --pn532 --save "$tmp/genuine.mfd"
timeout 60 nfc-mfsetuid 11223344 >"$tmp/setuid" 2>&1 || true
grep -q "Unlock command \[1/2\]: failed" "$tmp/setuid" || fail "nfc-mfsetuid on a genuine card: $(cat "$tmp/setuid")"
run list nfc-list
grep -qi "UID (NFCID1): 5a  3c  9e  17" "$tmp/list" || fail "the genuine card's UID: $(cat "$tmp/list")"
stop
cmp -s "$tmp/genuine.mfd" "$tmp/default.mfd" ||
    fail "nfc-mfsetuid changed a genuine card in blocks $(blocks "$tmp/genuine.mfd" "$tmp/default.mfd")"

# nfc-mfclassic W (the unlocked write) of a dump with another UID, other data and another
# sector's keys onto a gen1a card: every block it writes arrives as in the dump, block 0 and the
# trailer with key A included. (libnfc 1.8.0's nfc-mfclassic writes blocks 0 to 3 and the first
# block of the other sectors.)
python3 - "$tmp/genuine.mfd" "$tmp/clone.mfd" <<'PY'
import sys
d = bytearray(open(sys.argv[1], "rb").read())
d[0:5] = bytes.fromhex("A1B2C3D4") + bytes([0xA1 ^ 0xB2 ^ 0xC3 ^ 0xD4])
for b in range(1, 64):
    if b % 4 != 3:
        d[16 * b:16 * b + 16] = bytes([b]) * 16
d[16 * 3:16 * 3 + 6] = bytes.fromhex("A0A1A2A3A4A5")  # sector 0's key A
open(sys.argv[2], "wb").write(d)
PY
start --pn532 --magic gen1a --save "$tmp/cloned.mfd"
run clone nfc-mfclassic W a u "$tmp/clone.mfd"
grep -q "Done, 64 of 64 blocks written" "$tmp/clone" || fail "nfc-mfclassic W: $(cat "$tmp/clone")"
run list nfc-list
grep -qi "UID (NFCID1): a1  b2  c3  d4" "$tmp/list" || fail "the clone's UID: $(cat "$tmp/list")"
# The unlocked read gives the whole card as stored, key A included.
run readback nfc-mfclassic R a u "$tmp/readback.mfd"
stop
cmp -s "$tmp/readback.mfd" "$tmp/cloned.mfd" ||
    fail "nfc-mfclassic R differs from the card in blocks $(blocks "$tmp/readback.mfd" "$tmp/cloned.mfd")"
expected="0 1 2 3 4 8 12 16 20 24 28 32 36 40 44 48 52 56 60 "
[ "$(blocks "$tmp/cloned.mfd" "$tmp/genuine.mfd")" = "$expected" ] ||
    fail "the unlocked write changed blocks $(blocks "$tmp/cloned.mfd" "$tmp/genuine.mfd")"
for b in $expected; do
    [ "$(block "$tmp/cloned.mfd" "$b")" = "$(block "$tmp/clone.mfd" "$b")" ] ||
        fail "block $b differs from the dump"
done
echo "1 passed, 0 failed"
