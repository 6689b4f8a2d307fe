#!/usr/bin/env bash
# rfsim --pn532 against libnfc's own tools and a libnfc host of ours: the card listed with its
# UID, ATQA and SAK (a 4K card with a 7-byte UID too, also polled by nfc-poll and read whole by
# nfc-mfclassic); raw frames through nfc-anticol, nfc-mfsetuid and nfc-mfclassic W on genuine and
# gen1a cards; nfc-mfclassic's dump equal to rfsim's saved image and to skerrick's dump
# of the same card; an image written by skerrick restored by nfc-mfclassic and seen in the saved
# image, with the trailer writes that key A may not make refused; the MIFARE cases of the peer.
#
#   pn532_libnfc_test.sh RFSIM SKERRICK LIBSKERRICK PEER INITIAL_KEY
set -euo pipefail
simulator=$1 tool=$2 library=$3 peer=$4 key=$5
uid=5A3C9E17
# shellcheck source=../support/script_test_common.sh
source "$(dirname "${BASH_SOURCE[0]}")/../support/script_test_common.sh"
fail_log=$tmp/trace
command -v nfc-list >/dev/null && command -v nfc-mfclassic >/dev/null ||
    fail "libnfc's tools are missing (the package libnfc-bin)"
command -v nfc-poll >/dev/null && command -v nfc-anticol >/dev/null &&
    command -v nfc-mfsetuid >/dev/null || fail "libnfc's examples are missing (libnfc-examples)"
[ -x "$peer" ] || fail "the libnfc peer was not built (the package libnfc-dev)"

# Starts rfsim with the given options; sets $dev.
start() {
    # Emptied here, not by the redirection of the process started in the background, which may
    # come after the wait below has read the previous simulator's path.
    : >"$tmp/sim.out"
    "$simulator" --timeout 120 --trace "$@" >"$tmp/sim.out" 2>"$tmp/trace" &
    sim_pid=$!
    for _ in $(seq 50); do
        [ -s "$tmp/sim.out" ] && break
        sleep 0.1
    done
    dev=$(head -n 1 "$tmp/sim.out")
    [ -c "$dev" ] || fail "rfsim did not start"
    export LIBNFC_DEFAULT_DEVICE="pn532_uart:$dev"
}
# Stops rfsim, which saves its --save image.
stop() {
    kill "$sim_pid"
    wait "$sim_pid" || fail "rfsim did not stop cleanly"
    sim_pid=
}
blocks() { cmp -l "$1" "$2" | awk '{ print int(($1 - 1) / 16) }' | sort -nu | tr '\n' ' '; }

# The default card, listed, and not listed while the control socket holds it out of the field;
# its saved image holds the real keys (nfc-mfclassic's key file).
start --pn532 --save "$tmp/card.mfd" --control "$tmp/sim.sock"
nfc-list >"$tmp/list" 2>&1 || fail "nfc-list failed: $(cat "$tmp/list")"
grep -q "1 ISO14443A passive target(s) found" "$tmp/list" || fail "nfc-list: $(cat "$tmp/list")"
grep -qi "UID (NFCID1): 5a  3c  9e  17" "$tmp/list" || fail "nfc-list UID: $(cat "$tmp/list")"
grep -q "ATQA (SENS_RES): 00  04" "$tmp/list" || fail "nfc-list ATQA: $(cat "$tmp/list")"
grep -q "SAK (SEL_RES): 08" "$tmp/list" || fail "nfc-list SAK: $(cat "$tmp/list")"
"$simulator" --ctl "$tmp/sim.sock" remove >/dev/null || fail "rfsim control: remove"
nfc-list >"$tmp/list" 2>&1 || fail "nfc-list failed: $(cat "$tmp/list")"
! grep -q "target(s) found" "$tmp/list" || fail "nfc-list found a card outside the field"
stop

# skerrick, over the reader protocol, writes blocks 4, 8, 12 and 60 and dumps the card (given
# key B, which never reads back and is recorded where it logs in). A whole-card read of that card with nfc-mfclassic and key A
# equals both the dump and rfsim's saved image (nfc-mfclassic puts the keys it used into the
# trailers).
start --card "$tmp/card.mfd" --save "$tmp/written.mfd"
for step in "write 4 00112233445566778899AABBCCDDEEFF" "write 8 0F0E0D0C0B0A09080706050403020100" \
    "write 12 12121212121212121212121212121212" "write 60 C0FFEEC0FFEEC0FFEEC0FFEEC0FFEE00"; do
    # shellcheck disable=SC2086 # one step, split into its words
    "$tool" --library "$library" --device "$dev" --port 20 $step >"$tmp/sk" 2>&1 ||
        fail "skerrick $step: $(cat "$tmp/sk")"
done
# A key B is recorded only where it logs in, which the exports cannot: the dump runs the driver's
# layers in-process.
"$tool" --device "$dev" --port 20 dump "$tmp/new.mfd" --key-b "$key" >"$tmp/sk" 2>&1 ||
    fail "skerrick dump: $(cat "$tmp/sk")"
stop
[ "$(blocks "$tmp/written.mfd" "$tmp/card.mfd")" = "4 8 12 60 " ] || fail "skerrick's writes"
start --pn532 --card "$tmp/written.mfd" --save "$tmp/after_read.mfd"
nfc-mfclassic r a u "$tmp/nfc.mfd" "$tmp/written.mfd" >"$tmp/read" 2>&1 ||
    fail "nfc-mfclassic r: $(cat "$tmp/read")"
grep -q "Done, 64 of 64 blocks read" "$tmp/read" || fail "nfc-mfclassic r: $(cat "$tmp/read")"
stop
cmp -s "$tmp/nfc.mfd" "$tmp/written.mfd" || fail "nfc-mfclassic's dump differs from rfsim's image in blocks $(blocks "$tmp/nfc.mfd" "$tmp/written.mfd")"
cmp -s "$tmp/nfc.mfd" "$tmp/new.mfd" || fail "nfc-mfclassic's and skerrick's dumps differ in blocks $(blocks "$tmp/nfc.mfd" "$tmp/new.mfd")"
cmp -s "$tmp/after_read.mfd" "$tmp/written.mfd" || fail "a read changed the card"

# skerrick's image restored with nfc-mfclassic (tolerating errors) on the first card with its
# block 12 made read-only (access bits 010): blocks 4, 8 and 60 arrive, block 12 is refused
# through libnfc as on the card, and nothing else changes. (libnfc 1.8.0's nfc-mfclassic writes
# only the first block of sectors 1 to 15 and no trailer, so the changed blocks are first blocks.)
python3 - "$tmp/card.mfd" "$tmp/read_only.mfd" <<'PY'
import sys
d = bytearray(open(sys.argv[1], "rb").read())
d[15 * 16 + 6:15 * 16 + 9] = bytes.fromhex("6F0789")  # block 12 010, the others as before
open(sys.argv[2], "wb").write(d)
PY
start --pn532 --card "$tmp/read_only.mfd" --save "$tmp/restored.mfd"
nfc-mfclassic w A u "$tmp/new.mfd" "$tmp/read_only.mfd" >"$tmp/write" 2>&1 ||
    fail "nfc-mfclassic w: $(cat "$tmp/write")"
stop
grep -q "Failure to write to data block 12" "$tmp/write" ||
    fail "nfc-mfclassic w: block 12 was not refused: $(cat "$tmp/write")"
[ "$(blocks "$tmp/restored.mfd" "$tmp/read_only.mfd")" = "4 8 60 " ] ||
    fail "the restore changed blocks $(blocks "$tmp/restored.mfd" "$tmp/read_only.mfd")"
for b in 4 8 60; do
    cmp -s <(dd if="$tmp/restored.mfd" bs=16 skip=$b count=1 2>/dev/null) \
        <(dd if="$tmp/new.mfd" bs=16 skip=$b count=1 2>/dev/null) ||
        fail "block $b differs from skerrick's image"
done

# Our own host: authentication, reads and writes, value blocks, access conditions.
start --pn532 --save "$tmp/peer.mfd"
"$peer" "$key" "$uid" >"$tmp/peer" 2>&1 || fail "the libnfc peer: $(cat "$tmp/peer")"
stop
cat "$tmp/peer"
python3 - "$tmp/peer.mfd" <<'PY' || fail "the peer's blocks are not in the saved image"
import sys
d = open(sys.argv[1], "rb").read()
block = lambda n: d[16 * n:16 * n + 16].hex().upper()
assert block(4) == "42" * 16, block(4)
assert block(5) == "D2040000" "2DFBFFFF" "D2040000" "05FA05FA", block(5)  # 1234
assert block(6) == "02FDFFFF" "FD020000" "02FDFFFF" "05FA05FA", block(6)  # -766
PY
# A 4K card with a 7-byte UID: nfc-list shows the whole UID with the 4K card's SAK and ATQA,
# nfc-poll finds it and ends when it leaves the field, and nfc-mfclassic reads all 256 blocks of
# it, equal to rfsim's image (which holds the keys it needs).
uid7=04A1B2C3D4E5F6
start --pn532 --type 4k --uid "$uid7" --save "$tmp/card4k.mfd"
stop
[ "$(stat -c %s "$tmp/card4k.mfd")" = 4096 ] || fail "the 4K card's image is not 4096 bytes"
start --pn532 --card "$tmp/card4k.mfd" --control "$tmp/sim.sock"
nfc-list >"$tmp/list" 2>&1 || fail "nfc-list failed: $(cat "$tmp/list")"
grep -qi "UID (NFCID1): 04  a1  b2  c3  d4  e5  f6" "$tmp/list" || fail "nfc-list UID: $(cat "$tmp/list")"
grep -q "ATQA (SENS_RES): 00  42" "$tmp/list" || fail "nfc-list ATQA: $(cat "$tmp/list")"
grep -q "SAK (SEL_RES): 18" "$tmp/list" || fail "nfc-list SAK: $(cat "$tmp/list")"
nfc-poll >"$tmp/poll" 2>&1 &
poll_pid=$!
for _ in $(seq 100); do
    grep -qi "UID (NFCID1): 04  a1" "$tmp/poll" && break
    sleep 0.1
done
"$simulator" --ctl "$tmp/sim.sock" remove >/dev/null || fail "rfsim control: remove"
wait "$poll_pid" || fail "nfc-poll failed: $(cat "$tmp/poll")"
grep -qi "UID (NFCID1): 04  a1  b2  c3  d4  e5  f6" "$tmp/poll" || fail "nfc-poll: $(cat "$tmp/poll")"
"$simulator" --ctl "$tmp/sim.sock" place 1 >/dev/null || fail "rfsim control: place"
nfc-mfclassic r a u "$tmp/nfc4k.mfd" "$tmp/card4k.mfd" >"$tmp/read" 2>&1 ||
    fail "nfc-mfclassic r (4K): $(cat "$tmp/read")"
grep -q "Done, 256 of 256 blocks read" "$tmp/read" || fail "nfc-mfclassic r (4K): $(cat "$tmp/read")"
stop
cmp -s "$tmp/nfc4k.mfd" "$tmp/card4k.mfd" || fail "nfc-mfclassic's 4K dump differs from rfsim's image in blocks $(blocks "$tmp/nfc4k.mfd" "$tmp/card4k.mfd")"

# Raw frames: nfc-anticol finds the default card on its own; nfc-mfsetuid gives a gen1a card a
# new UID with its BCC (and the card keeps the rest of block 0) but changes nothing on a genuine
# card; nfc-mfclassic W writes a whole dump, block 0 and trailers included, onto a gen1a card.
start --pn532
nfc-anticol >"$tmp/anticol" 2>&1 || fail "nfc-anticol failed: $(cat "$tmp/anticol")"
grep -qi "UID: 5a3c9e17" "$tmp/anticol" || fail "nfc-anticol: $(cat "$tmp/anticol")"
stop
for kind in genuine gen1a; do
    magic=()
    [ "$kind" = gen1a ] && magic=(--magic gen1a)
    start --pn532 "${magic[@]}" --card "$tmp/card.mfd" --save "$tmp/setuid.mfd"
    nfc-mfsetuid 01020304 >"$tmp/setuid" 2>&1 || true
    stop
    block0=$(head -c 16 "$tmp/setuid.mfd" | od -An -tx1 | tr -d ' \n')
    if [ "$kind" = gen1a ]; then
        [ "${block0:0:10}" = 0102030404 ] || fail "nfc-mfsetuid on gen1a: block 0 $block0: $(cat "$tmp/setuid")"
    else
        cmp -s "$tmp/setuid.mfd" "$tmp/card.mfd" || fail "nfc-mfsetuid changed a genuine card: $(cat "$tmp/setuid")"
    fi
done
python3 - "$tmp/card.mfd" "$tmp/clone.mfd" <<'PY'
import sys
d = bytearray(open(sys.argv[1], "rb").read())
d[0:16] = bytes.fromhex("0A0B0C0D0008040062636465666768 69".replace(" ", ""))
d[4 * 16:5 * 16] = b"clone of a card!"
open(sys.argv[2], "wb").write(d)
PY
start --pn532 --magic gen1a --save "$tmp/cloned.mfd"
nfc-mfclassic W a u "$tmp/clone.mfd" >"$tmp/clone" 2>&1 || fail "nfc-mfclassic W: $(cat "$tmp/clone")"
stop
cmp -s "$tmp/cloned.mfd" "$tmp/clone.mfd" || fail "nfc-mfclassic W left blocks $(blocks "$tmp/cloned.mfd" "$tmp/clone.mfd") different"

echo "1 passed, 0 failed"
