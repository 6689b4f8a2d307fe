#!/usr/bin/env bash
# skerrick as a user of the field's tools drives it, against rfsim: every example of --help and
# the README as written, repeated steps, --version, input files that are no regular file, Ctrl+C
# during a dump, a port another program holds, a write whose answer was lost, a card with mixed
# keys read and dumped whole, the keys table, value blocks, a UID mismatch.
#
#   skerrick_field_test.sh SKERRICK RFSIM README INITIAL_KEY
set -euo pipefail
tool=$(realpath "$1") simulator=$2 readme=$3 initial_key=${4^^}
# shellcheck source=../support/script_test_common.sh
source "$(dirname "${BASH_SOURCE[0]}")/../support/script_test_common.sh"
sk() {
    code=0
    "$tool" --port 20 --device "$dev" "$@" >"$tmp/out" 2>"$tmp/err" </dev/null || code=$?
    out=$(cat "$tmp/out")
    err=$(cat "$tmp/err")
}
expect() {
    [ "$code" = "$2" ] || fail "$1: exit code $code, want $2 (out: $out; err: $err)"
    grep -qF -- "$3" <<<"$out$err" || fail "$1: no '$3' in: $out $err"
}

# --- version and help as help2man reads them -------------------------------------------------
dev=/dev/null
sk --version
expect "version" 0 "skerrick (rfstack) "
sk --help
expect "help" 0 "Usage: "
grep -q "^Examples:" <<<"$out" || fail "no examples in --help"

# --- every example, as written, against rfsim with its defaults (port 2 is COM3) --------------
start_reader
mkdir "$tmp/work"
{
    sed -n '/^Examples:/,$p' <<<"$out" | sed -n 's/^  \(skerrick .*\)$/\1/p'
    # The README's examples: the fenced block after its "Examples" line.
    awk '/^  *```sh *$/ {inblock = 1; next} /^  *```/ {inblock = 0} inblock' "$readme" |
        sed -n 's/^ *\(skerrick [^#]*[^ #]\).*$/\1/p'
} >"$tmp/examples"
[ "$(wc -l <"$tmp/examples")" -ge 12 ] || fail "too few examples found: $(cat "$tmp/examples")"
while read -r example; do
    code=0
    (cd "$tmp/work" && SKERRICK_COM3="$dev" PATH="$(dirname "$tool"):$PATH" \
        bash -c "$example" >"$tmp/out" 2>&1 </dev/null) || code=$?
    [ "$code" = 0 ] || fail "example '$example' exits $code: $(cat "$tmp/out")"
done <"$tmp/examples"

# --- repeated steps --------------------------------------------------------------------------
sk write 4 0A write 5 0B read 4 read 5 --len 1
expect "repeated steps" 0 "block 5: 0B"
grep -qF "block 4: 0A000000" <<<"$out" || fail "the first read is missing: $out"

# --- input files that are no regular file: exit 7, at once -----------------------------------
mkfifo "$tmp/fifo.mfd"
for input in "$tmp/fifo.mfd" /dev/zero "$tmp/work" "$tmp/none.json"; do
    case $input in *.mfd | *.json) file=$input ;; *) ln -sf "$input" "$tmp/link.mfd"; file=$tmp/link.mfd ;; esac
    code=0
    timeout 10 "$tool" --port 20 --device "$dev" restore "$file" --yes >"$tmp/out" 2>&1 || code=$?
    [ "$code" = 7 ] || fail "restore of $input: exit $code, want 7: $(cat "$tmp/out")"
done
head -c 2000000 /dev/zero >"$tmp/big.mfd"
sk restore "$tmp/big.mfd" --yes
expect "image over the cap" 7 "too big"
sk --keys "$tmp/fifo.mfd" card
expect "key list from a FIFO" 7 "not a regular file"

# --- Ctrl+C during a dump leaves nothing behind ----------------------------------------------
# (A background job starts with SIGINT ignored: perl gives it back its default, as a terminal has.)
perl -e '$SIG{INT} = "DEFAULT"; exec @ARGV' "$tool" --port 20 --device "$dev" \
    dump "$tmp/interrupted.mfd" >/dev/null 2>&1 &
dump_pid=$!
sleep 3
ls "$tmp" | grep -q '^interrupted\.mfd\.' || fail "no temporary file while the dump runs"
kill -INT "$dump_pid"
wait "$dump_pid" 2>/dev/null || true
ls "$tmp" | grep -q '^interrupted' && fail "an interrupted dump left: $(ls "$tmp")"

# --- a port another program holds ------------------------------------------------------------
python3 -c "import fcntl, os, sys, time; fd = os.open(sys.argv[1], os.O_RDWR | os.O_NOCTTY); fcntl.flock(fd, fcntl.LOCK_EX); open(sys.argv[2], 'w').close(); time.sleep(20)" "$dev" "$tmp/held" &
holder=$!
for _ in $(seq 50); do [ -e "$tmp/held" ] && break; sleep 0.1; done
sk card
kill "$holder"
wait "$holder" 2>/dev/null || true
expect "port held" 5 "is held by another program"

# --- a write whose answer was lost, and a reader that vanished mid-write ---------------------
ctl fault power-cut 0
sk write 5 0102
expect "lost answer" 1 "the block may or may not have been written: read it back (skerrick read 5)"
grep -qF "within 5 s" <<<"$err" || fail "a silent reader is not told as one: $err"
ctl place 1
ctl fault power-cut 0
"$tool" --port 20 --device "$dev" write 5 0102 >"$tmp/out" 2>"$tmp/err" &
writer=$!
sleep 1.5
kill "$sim_pid"
wait "$sim_pid" 2>/dev/null || true
sim_pid=
code=0
wait "$writer" || code=$?
err=$(cat "$tmp/err") out=
expect "vanished reader" 1 "may or may not have been written"
grep -qF "line failed after" <<<"$err" || fail "a vanished reader is told as a silent one: $err"

# --- a card with mixed keys ------------------------------------------------------------------
# Sectors 1 and 2: all FF (transport access bytes); 3: key A from the list, key B from a key
# file; 5 key-B-only data (access 0F00FF: key A logs in but reads nothing); 6: the file's key A.
start_reader
ctl save "$tmp/default.mfd"
python3 - "$tmp/default.mfd" "$tmp/mixed.mfd" <<'PY'
import sys
raw = bytearray(open(sys.argv[1], "rb").read())
def trailer(sector, text):
    raw[(sector * 4 + 3) * 16:(sector * 4 + 4) * 16] = bytes.fromhex(text)
trailer(1, "FFFFFFFFFFFFFF078069FFFFFFFFFFFF")
trailer(2, "FFFFFFFFFFFFFF078069FFFFFFFFFFFF")
trailer(3, "A0A1A2A3A4A57F07886931415926535A")
trailer(5, "FFFFFFFFFFFF0F00FF6931415926535A")
trailer(6, "27182818284D7F078869D3F7D3F7D3F7")
for b in (5, 9, 21, 25):
    raw[b * 16:b * 16 + 16] = bytes([b]) * 16
open(sys.argv[2], "wb").write(raw)
PY
printf '# keys of this card\n31415926535A\n\n  27182818284d  # sector 6 key A\n' >"$tmp/keys.txt"
start_reader --card "$tmp/mixed.mfd"
sk --show-keys --keys "$tmp/keys.txt" keys
expect "keys table" 0 "sector  key A         key B"
python3 - "$tmp/mixed.mfd" "$initial_key" <<PY || fail "keys table differs from the card: $out"
import sys
raw, initial = open(sys.argv[1], "rb").read(), sys.argv[2]
lines = """$out""".splitlines()[1:17]
for s, line in enumerate(lines):
    t = raw[(s * 4 + 3) * 16:(s * 4 + 4) * 16]
    want = "%6d  %s  %s" % (s, t[:6].hex().upper(), t[10:].hex().upper())
    assert line == want, (line, want)
PY
sk --show-keys keys
grep -qF "     3  A0A1A2A3A4A5  ------------" <<<"$out" || fail "key B not from the file still found: $out"
sk --keys "$tmp/keys.txt" dump "$tmp/mixed-dump.mfd"
expect "mixed card dumped whole" 0 "(64 of 64 blocks read)"
cmp -s "$tmp/mixed-dump.mfd" "$tmp/mixed.mfd" || fail "the mixed card's dump differs from it"
sk --keys "$tmp/keys.txt" read 21
expect "key-B-only block read with --keys" 0 "block 21: 15151515151515151515151515151515"
sk read 21
expect "key-B-only block without the key" 1 "read block 21"
sk key set --b 31415926535A read 21 read 22
expect "key B chosen" 0 "block 21: 15151515151515151515151515151515"
sk key set --b 31415926535A read 25
expect "sector 6 opens with neither chosen key" 1 "read block 25: 6300"

# --- safe restore: a sector that does not log in stops it before any write; another card ------
start_reader --card "$tmp/mixed.mfd"
python3 - "$tmp/mixed.mfd" "$tmp/changed.mfd" <<'PY'
import sys
raw = bytearray(open(sys.argv[1], "rb").read())
for b in (4, 13, 20, 33):
    raw[b * 16:b * 16 + 16] = b"restored block!!"
open(sys.argv[2], "wb").write(raw)
PY
# A sector that no key given, listed or in the image opens: nothing written, block 4 included.
python3 - "$tmp/mixed.mfd" "$tmp/changed.mfd" "$tmp/locked1.mfd" "$tmp/nokeys.mfd" <<'PY'
import sys
card, image = bytearray(open(sys.argv[1], "rb").read()), bytearray(open(sys.argv[2], "rb").read())
card[7 * 16:8 * 16] = bytes.fromhex("5A5A5A5A5A5AFF0780695A5A5A5A5A5A")
open(sys.argv[3], "wb").write(card)
# Sector 5's key B (key-B-only data) in neither the image nor a list.
image[23 * 16 + 10:24 * 16] = bytes.fromhex("0123456789AB")
open(sys.argv[4], "wb").write(image)
PY
start_reader --card "$tmp/locked1.mfd"
ctl save "$tmp/before.mfd"
sk restore "$tmp/changed.mfd" --yes
expect "restore failing at sector 1" 1 "cannot log in to sector 1, nothing written"
ctl save "$tmp/after.mfd"
cmp -s "$tmp/before.mfd" "$tmp/after.mfd" || fail "a restore that did not log in changed the card"
start_reader --card "$tmp/mixed.mfd"
ctl save "$tmp/before.mfd"
# Sector 5 opens for key A, which may not write its data: still nothing written.
: >"$tmp/empty.keys"
sk --keys "$tmp/empty.keys" restore "$tmp/nokeys.mfd" --yes
expect "restore failing at sector 5" 1 "no key given may write blocks 20, 21, 22 of sector 5"
sk --keys "$tmp/keys.txt" restore "$tmp/changed.mfd" --dry-run
expect "dry run" 0 "would write block 20: 726573746F72656420626C6F636B2121"
ctl save "$tmp/after.mfd"
cmp -s "$tmp/before.mfd" "$tmp/after.mfd" || fail "a refused or dry restore changed the card"
python3 - "$tmp/changed.mfd" "$tmp/other.mfd" <<'PY'
import sys
raw = bytearray(open(sys.argv[1], "rb").read())
raw[0:5] = bytes.fromhex("0102030404")
open(sys.argv[2], "wb").write(raw)
PY
sk --keys "$tmp/keys.txt" restore "$tmp/other.mfd" --yes
expect "another card's image" 9 "the image is of card 01020304"
ctl save "$tmp/after.mfd"
cmp -s "$tmp/before.mfd" "$tmp/after.mfd" || fail "a UID mismatch changed the card"
sk --keys "$tmp/keys.txt" restore "$tmp/changed.mfd" --yes
expect "restore with the key list" 0 "restored 47 blocks"
ctl save "$tmp/after.mfd"
cmp -s "$tmp/changed.mfd" "$tmp/after.mfd" || fail "the restored card differs from the image"

# --- value blocks ----------------------------------------------------------------------------
start_reader
sk value set 8 1000 value add 8 234 value sub 8 34 value read 8
expect "value round trip" 0 "block 8: value 1200 (address 8)"
ctl save "$tmp/card.mfd"
python3 - "$tmp/card.mfd" <<'PY' || fail "the value block's layout on the card"
import struct, sys
b = open(sys.argv[1], "rb").read()[8 * 16:9 * 16]
v, = struct.unpack("<i", b[:4])
assert v == 1200 and b[4:8] == bytes(x ^ 255 for x in b[:4]) and b[8:12] == b[:4]
assert b[12:] == bytes([8, 247, 8, 247])
PY
sk write 10 00112233
sk value add 10 1
expect "not a value block" 9 "is not a value block"
sk read 10
expect "refused value block untouched" 0 "block 10: 00112233000000000000000000000000"
sk value set 8 2147483647 value add 8 1
expect "overflow refused" 9 "would leave the 32-bit range"
sk value set 7 1
expect "trailer as a value block" 2 "cannot be a value block"

# --- info and view ---------------------------------------------------------------------------
start_reader --card "$tmp/mixed.mfd"
sk --keys "$tmp/keys.txt" info
expect "info" 0 "UID 5A3C9E17, BCC EF (matches)"
grep -qF "block 21: ****" <<<"$out" && fail "info shows block 21 as a trailer"
grep -qF "011: read B, write B, increment never" <<<"$out" || fail "info: key-B-only blocks: $out"
"$tool" view "$tmp/mixed.mfd" >"$tmp/out"
grep -q $'\x1b' "$tmp/out" && fail "colour codes into a file"
grep -qF "001: key A write A; access bits read A, write A; key B read A, write A (key B readable, so it opens nothing)" "$tmp/out" ||
    fail "view: the transport trailer: $(cat "$tmp/out")"
echo "skerrick field: ok"
