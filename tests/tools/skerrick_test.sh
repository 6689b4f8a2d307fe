#!/usr/bin/env bash
# skerrick against the card simulator: every subcommand in human and JSON form with its exit
# code, dumps compared byte for byte with the simulator's own image in all three forms, restores
# checked the same way, the guard against locking a sector, and bad inputs that send nothing.
#
#   skerrick_test.sh SKERRICK RFSIM LIBSKERRICK INITIAL_KEY
set -euo pipefail
tool=$1 simulator=$2 library=$3 initial_key=$4
# shellcheck source=../support/script_test_common.sh
source "$(dirname "${BASH_SOURCE[0]}")/../support/script_test_common.sh"

frames() { grep -c '^>' "$tmp/trace" || true; }

# Runs the tool on the reader; sets $code, $out, $err.
sk() {
    code=0
    "$tool" --port 20 --device "$dev" "$@" >"$tmp/out" 2>"$tmp/err" </dev/null || code=$?
    out=$(cat "$tmp/out")
    err=$(cat "$tmp/err")
}
# The same through the driver library's exports (--library) instead of the built-in driver.
skl() { sk --library "$library" "$@"; }
expect() {
    local what=$1 want=$2 pattern=$3
    [ "$code" = "$want" ] || fail "$what: exit code $code, want $want (out: $out; err: $err)"
    grep -qF -- "$pattern" <<<"$out$err" || fail "$what: no '$pattern' in: $out $err"
}
# A run refused before the session: its exit code and message, and not one frame on the line.
expect_refused() {
    local what=$1 want=$2 pattern=$3
    shift 3
    local before
    before=$(frames)
    sk "$@"
    expect "$what" "$want" "$pattern"
    [ "$(frames)" = "$before" ] || fail "$what: frames were sent"
}
json() { python3 -c "import json,sys; d=json.loads(sys.stdin.read()); print($1)" <<<"$out"; }

# Image forms as raw bytes, for comparison with the simulator's .mfd.
to_mfd() {
    python3 - "$1" "$2" <<'PY'
import json, sys
src, dst = sys.argv[1], sys.argv[2]
if src.endswith(".eml"):
    data = bytes.fromhex("".join(open(src).read().split("\n")))
elif src.endswith(".json"):
    data = bytes.fromhex("".join(json.load(open(src))["blocks"]))
else:
    data = open(src, "rb").read()
open(dst, "wb").write(data)
PY
}
from_mfd() {
    python3 - "$1" "$2" <<'PY'
import json, sys
src, dst = sys.argv[1], sys.argv[2]
raw = open(src, "rb").read()
blocks = [raw[i * 16:(i + 1) * 16].hex().upper() for i in range(64)]
if dst.endswith(".eml"):
    open(dst, "w").write("\n".join(blocks) + "\n")
elif dst.endswith(".json"):
    open(dst, "w").write(json.dumps({"format": "skerrick-card-image", "version": 1,
                                     "blocks": blocks}))
else:
    open(dst, "wb").write(raw)
PY
}
# Sets bytes of a raw image: patch FILE BLOCK HEX
patch() {
    python3 - "$@" <<'PY'
import sys
path, block, data = sys.argv[1], int(sys.argv[2]), bytes.fromhex(sys.argv[3])
raw = bytearray(open(path, "rb").read())
raw[block * 16:block * 16 + len(data)] = data
open(path, "wb").write(raw)
PY
}

# --- help and usage ---------------------------------------------------------------------------
dev=/dev/null
sk --help
expect "help" 0 "Exit codes: 0 success"
sk restore --help
expect "subcommand help" 0 "--trailers"
sk --port x card
expect "bad port" 2 "--port"
sk --json read
expect "usage error as JSON" 2 '"ok":false'
sk frobnicate
expect "unknown subcommand" 2 "'frobnicate' is not a subcommand"
sk
expect "no subcommand" 2 "A subcommand is required"

start_reader --uid 5A6B7C8D

# --- card, read, write ------------------------------------------------------------------------
sk card
expect "card" 0 "card number: 5A6B7C8D"
sk --json card
expect "card json" 0 '"ok":true'
[ "$(json 'd["card"], d["results"][0]["command"]')" = "5A6B7C8D card" ] || fail "card json: $out"

data=00112233445566778899AABBCCDDEEFF
sk write 5 "$data" read 5
expect "write and read" 0 "block 5: $data"
grep -qF "block 5 written: $data" <<<"$out" || fail "no write line: $out"
sk read 5 --len 4
expect "read --len" 0 "block 5: 00112233"
sk write 6 abcd
expect "short write is padded" 0 "block 6 written: ABCD0000000000000000000000000000"
sk write 9 "Hello, card" --text read 9 --text
expect "text write and read" 0 'block 9: "Hello, card"'
sk --json read 5
expect "read json" 0 '"ok":true'
[ "$(json 'd["results"][0]["data"]')" = "$data" ] || fail "read json: $out"

# --- keys hidden unless asked -----------------------------------------------------------------
sk read 7
expect "trailer masked" 0 "block 7: ************7F078869************"
sk --show-keys read 7
expect "trailer shown" 0 "block 7: 0000000000007F078869000000000000"
sk read 7 --text
expect "trailer as text needs --show-keys" 2 "is a trailer and holds keys"
sk --show-keys read 7 --text
expect "trailer as text shown" 0 "block 7: \""
sk key set 0A0B0C0D0E0F card
expect "key set masked" 0 "login key set to ************"
grep -q 0A0B0C0D0E0F <<<"$out$err" && fail "a key was printed: $out"
sk --show-keys key set 0A0B0C0D0E0F card
expect "key set shown" 0 "login key set to 0A0B0C0D0E0F"

# --- status words as messages, exit codes -----------------------------------------------------
sk key set 000000000000 read 4
expect "wrong key" 1 "read block 4: 6300: authentication failed (wrong key)"
sk --json key set 000000000000 read 4
expect "wrong key json" 1 '"ok":false'
[ "$(json 'd["error"]["code"], d["error"]["code_text"], d["error"]["exit_code"]')" = "25344 6300 1" ] ||
    fail "wrong key json: $out"
sk key load 5A6B7C8D00000000 0123456789ABCDEF read 4
expect "derived key is not the card's" 1 "6300: authentication failed"

# --- purse ------------------------------------------------------------------------------------
sk purse write 000003E8 purse read
expect "purse" 0 "purse: 000003E80000000000000000000000"
sk --json purse read
[ "$(json 'd["results"][0]["record"]')" = "000003E80000000000000000000000" ] ||
    fail "purse json: $out"
sk write 12 00
sk write 13 00
sk purse read
expect "both purse copies broken" 1 "purse read: -2: neither purse copy"

# --- dump in all three forms, byte for byte ---------------------------------------------------
ctl save "$tmp/sim.mfd"
for form in mfd eml json; do
    sk dump "$tmp/dump.$form" --key-b "$initial_key"
    expect "dump $form" 0 "(64 of 64 blocks read)"
    to_mfd "$tmp/dump.$form" "$tmp/dump-$form.raw"
    cmp -s "$tmp/dump-$form.raw" "$tmp/sim.mfd" || fail "dump $form differs from the card"
done
[ "$(stat -c %a "$tmp/dump.mfd")" = 600 ] || fail "a dump with keys is readable by others"
ls "$tmp" | grep -q 'dump\.mfd\.' && fail "a temporary file was left behind"
sk --json dump "$tmp/dump2.json"
expect "dump json" 0 '"blocks_read":64'
[ "$(json 'd["results"][0]["keys_b_unknown"]')" = 0 ] || fail "keys B not found by login: $out"
# Key B does not read back here (trailers 7F078869): the dump records the key B that logged in.
sk dump "$tmp/dump3.mfd"
expect "dump without --key-b" 0 "(64 of 64 blocks read)"
cmp -s "$tmp/dump3.mfd" "$tmp/sim.mfd" || fail "dump without --key-b differs from the card"
# Through the exports there is no key-B login: key B stays unknown, and a raw dump that cannot
# mark it is refused (nothing written) unless --key-b names it or --partial is asked for.
skl dump "$tmp/lib.mfd"
expect "library dump, key B unknown" 8 "nothing written"
[ -e "$tmp/lib.mfd" ] && fail "a refused dump left a file"
skl --json dump "$tmp/lib.json"
expect "library dump as JSON, key B unknown" 8 '"keys_b_unknown":16'
python3 - "$tmp/lib.json" <<'PY' || fail "library dump as JSON: keys B not marked unknown"
import json, sys
blocks = json.load(open(sys.argv[1]))["blocks"]
assert all(blocks[t][20:] == "-" * 12 for t in range(3, 64, 4)), blocks[3]
PY
# A key B given is recorded only where it logs in, which the exports cannot do.
expect_refused "library dump with --key-b" 2 "needs the built-in driver" \
    --library "$library" dump "$tmp/lib2.mfd" --key-b "$initial_key"
[ -e "$tmp/lib2.mfd" ] && fail "a refused dump left a file"
skl key set --b "$initial_key" read 4
expect "key B through the exports" 2 "key B logins need the built-in driver"

# --- restore of a modified image, checked the same way ----------------------------------------
for form in mfd eml json; do
    cp "$tmp/sim.mfd" "$tmp/want.mfd"
    patch "$tmp/want.mfd" 1 "$(python3 -c "print('restored from $form'.encode().hex())")"
    patch "$tmp/want.mfd" 62 FFEEDDCCBBAA99887766554433221100
    patch "$tmp/want.mfd" 13 0102030405060708090A0B0C0D0E0F10
    # The image's block 0 and trailers differ from the card's; a plain restore keeps the card's.
    cp "$tmp/want.mfd" "$tmp/image.mfd"
    patch "$tmp/image.mfd" 0 5A6B7C8D00000000
    patch "$tmp/image.mfd" 11 FFFFFFFFFFFF
    from_mfd "$tmp/image.mfd" "$tmp/image.$form"
    sk restore "$tmp/image.$form" --yes
    expect "restore $form" 0 "restored 47 blocks"
    ctl save "$tmp/after.mfd"
    cmp -s "$tmp/after.mfd" "$tmp/want.mfd" || fail "restore $form: the card differs from the image"
done
printf 'n\n' >"$tmp/no"
code=0
"$tool" --library "$library" --port 20 --device "$dev" restore "$tmp/image.mfd" <"$tmp/no" \
    >"$tmp/out" 2>"$tmp/err" || code=$?
[ "$code" = 9 ] || fail "restore answered no: exit $code"
grep -q "write 47 blocks of" "$tmp/err" || fail "no question asked: $(cat "$tmp/err")"
code=0
"$tool" --library "$library" --port 20 --device "$dev" restore "$tmp/image.mfd" </dev/null \
    >"$tmp/out" 2>"$tmp/err" || code=$?
[ "$code" = 9 ] || fail "restore with no answer: exit $code"

# --- progress bar only on a terminal ----------------------------------------------------------
sk restore "$tmp/image.mfd" --yes
grep -q '\[#' <<<"$err" && fail "progress bar drawn into a file: $err"
script -qec "$tool --library $library --port 20 --device $dev restore $tmp/image.mfd --yes" \
    /dev/null >"$tmp/tty" || fail "restore on a terminal failed: $(cat "$tmp/tty")"
grep -q 'restore \[################################\] 47/47' "$tmp/tty" ||
    fail "no progress bar on a terminal: $(cat "$tmp/tty")"

# --- the brick guard --------------------------------------------------------------------------
expect_refused "bad access bytes" 2 "would lock the sector for good" \
    write 7 "${initial_key}00000069000000000000"
cp "$tmp/sim.mfd" "$tmp/bad-trailer.mfd"
patch "$tmp/bad-trailer.mfd" 27 "${initial_key}FF0781"
expect_refused "restore with a bad trailer" 2 "block 27 is the trailer of sector 6" \
    restore "$tmp/bad-trailer.mfd" --trailers --yes
# Without --trailers the trailers are not written, so the image is fine.
sk restore "$tmp/bad-trailer.mfd" --yes
expect "restore without trailers" 0 "restored 47 blocks"

# --- bad input: a message, nothing sent, no file touched --------------------------------------
echo keep >"$tmp/keep.mfd"
expect_refused "block past every card" 2 "block 256 is outside the card" read 256
sk read 64
expect "block past this card" 2 "block 64 is outside the card (blocks 0 to 63 of this 1K card)"
expect_refused "negative block" 2 "outside the card" write -1 00
expect_refused "not hex" 2 "'0G' is not hex" write 4 0G
expect_refused "odd hex" 2 "is not hex" write 4 123
expect_refused "too long" 2 "data takes 1 to 16 bytes" write 4 "${data}00"
expect_refused "block 0" 2 "block 0 holds the card's serial number" write 0 00
expect_refused "bad --len" 2 "--len: takes 1 to 16" read 4 --len 17
expect_refused "bad purse" 2 "data takes 1 to 15 bytes" purse write "${data}"
expect_refused "short key" 2 "12 hex digits" key set 0102
expect_refused "short card number" 2 "CARDNO: takes 16 hex digits" key change 5A6B7C8D 0123456789ABCDEF
expect_refused "bad sector" 2 "--sector: takes 0 to 31" key change 5A6B7C8D00000000 0123456789ABCDEF --sector 32
expect_refused "unknown form" 2 "card.txt: its extension names no form; name one with --format FORM, of mfd (.mfd" dump "$tmp/card.txt"
head -c 1000 "$tmp/sim.mfd" >"$tmp/short.mfd"
expect_refused "short image" 2 "exactly 320, 1024, 2048 or 4096 bytes, this one 1000" restore "$tmp/short.mfd" --yes
echo '{"format": "skerrick-card-image", "version": 1, "blocks": [' >"$tmp/broken.json"
expect_refused "broken json" 2 "not valid JSON" restore "$tmp/broken.json" --yes
head -n 63 "$tmp/dump.eml" >"$tmp/short.eml"
expect_refused "short eml" 2 "20, 64, 128 or 256 lines, this one 63" restore "$tmp/short.eml" --yes
expect_refused "missing image" 7 "cannot open" restore "$tmp/none.mfd" --yes
# Keys in a refused input are masked everywhere the command prints, unless --show-keys.
for json in "" --json; do
    expect_refused "keys in a message $json" 2 "is not hex" $json write 7 \
        A1B2C3D4E5F67F078869A9B8C7D6E5FX
    grep -qF -e A1B2C3D4E5F6 -e A9B8C7D6E5F <<<"$out$err" && fail "keys shown: $out $err"
    expect_refused "a key the parser names $json" 2 "not expected" $json key set 0A0B0C0D0E0F \
        0A0B0C0D0E0F
    grep -qF 0A0B0C0D0E0F <<<"$out$err" && fail "key shown: $out $err"
done
expect_refused "keys shown when asked" 2 "A1B2C3D4E5F6" --show-keys write 7 \
    A1B2C3D4E5F67F078869A9B8C7D6E5FX
expect_refused "bad key b" 2 "--key-b: takes 12 hex digits" dump "$tmp/keep.mfd" --key-b 00
[ "$(cat "$tmp/keep.mfd")" = keep ] || fail "a refused dump touched its file"
saved_dev=$dev
dev=$tmp/no-such-tty
sk card
expect "unknown port" 5 "no serial device for port 20"
dev=$tmp/keep.mfd
sk card
expect "not a serial device" 5 "is not a serial device"
dev=$saved_dev
code=0
"$tool" --library "$tmp/libnothing.so" --port 20 --device "$dev" card >"$tmp/out" 2>"$tmp/err" || code=$?
[ "$code" = 3 ] && grep -q "cannot load the driver library" "$tmp/err" ||
    fail "missing library: $code $(cat "$tmp/err")"
code=0
"$tool" --library libm.so.6 --port 20 --device "$dev" card >"$tmp/out" 2>"$tmp/err" || code=$?
[ "$code" = 4 ] && grep -q "has no entry point link_begin" "$tmp/err" ||
    fail "entry point missing: $code $(cat "$tmp/err")"
sk dump "$tmp/no-such-dir/card.mfd"
expect "dump into a missing folder" 7 "cannot create a file beside"

# --- a card with an unreadable sector, and no card at all -------------------------------------
# Sector 6 has other keys A and B; sector 9 the transport access bytes, so key A may rewrite them.
cp "$tmp/sim.mfd" "$tmp/odd-key.mfd"
patch "$tmp/odd-key.mfd" 27 1122334455667F0788696655443322AA
patch "$tmp/odd-key.mfd" 39 "${initial_key}FF078069"
start_reader --card "$tmp/odd-key.mfd"
# A raw dump cannot say which bytes are unknown: refused, nothing written, unless --partial.
sk dump "$tmp/partial.mfd"
expect "raw dump with an unreadable sector" 8 "nothing written"
grep -qF -- "--partial" <<<"$err" || fail "the refusal does not name --partial: $err"
[ -e "$tmp/partial.mfd" ] && fail "a refused dump left a file"
for form in mfd eml; do
    sk dump "$tmp/partial.$form" --partial
    expect "partial $form dump" 8 "4 blocks could not be read"
    grep -qF "block 24 unreadable: 6300" <<<"$out" || fail "no report of block 24: $out"
    grep -qF "sectors with unknown bytes (keys that did not log in or read back): 6" <<<"$out" ||
        fail "partial $form: unknown sectors not listed: $out"
    to_mfd "$tmp/partial.$form" "$tmp/partial-$form.raw"
    python3 - "$tmp/partial-$form.raw" "$tmp/odd-key.mfd" <<'PY' || fail "partial $form dump"
import sys
raw, card = open(sys.argv[1], "rb").read(), open(sys.argv[2], "rb").read()
def valid(t):
    b6, b7, b8 = t[6], t[7], t[8]
    return ((b7 >> 4) ^ (b6 & 15)) == 15 and ((b8 & 15) ^ (b6 >> 4)) == 15 and ((b8 >> 4) ^ (b7 & 15)) == 15
# No trailer that would lock its sector when restored; the unknown sector's is the transport one.
assert all(valid(raw[t * 16:t * 16 + 16]) for t in range(3, 64, 4))
assert raw[27 * 16 + 6:27 * 16 + 10] == bytes.fromhex("FF078069"), raw[27 * 16:28 * 16].hex()
# Every readable sector is as on the card, keys included; the unknown data blocks are zero.
for s in range(16):
    if s != 6:
        assert raw[s * 64:s * 64 + 64] == card[s * 64:s * 64 + 64], s
assert raw[24 * 16:27 * 16] == bytes(48)
PY
done
sk --json dump "$tmp/partial.json"
[ "$(json 'd["error"]["exit_code"], [u["block"] for u in d["results"][0]["unreadable"]]')" = \
    "8 [24, 25, 26, 27]" ] || fail "json unreadable list: $out"
python3 - "$tmp/partial.json" <<'PY' || fail "the JSON dump does not mark sector 6 unknown"
import json, sys
blocks = json.load(open(sys.argv[1]))["blocks"]
assert all(blocks[b] == "-" * 32 for b in range(24, 28)) and "-" not in blocks[23], blocks[24:28]
PY
# Restoring the partial dump, trailers too: the bytes its .unknown file names stay as they are.
[ -f "$tmp/partial.mfd.unknown" ] || fail "a partial raw dump without its .unknown file"
ctl save "$tmp/before.mfd"
sk key set --b "$initial_key" restore "$tmp/partial.mfd" --trailers --yes
expect "restore of a partial dump" 0 "4 blocks with unknown bytes"
ctl save "$tmp/after.mfd"
cmp -s "$tmp/before.mfd" "$tmp/after.mfd" || fail "a partial restore changed what it did not read"
# The JSON form skips what it marks unknown; the rest is written, the trailers (7F078869, which
# need key B) with the keys B the image holds.
sk restore "$tmp/partial.json" --trailers --yes
expect "trailers 7F078869 with the image's key B" 0 "4 blocks with unknown bytes"
ctl save "$tmp/after.mfd"
cmp -s "$tmp/before.mfd" "$tmp/after.mfd" || fail "restoring the card's own dump changed it"
sk key set --b "$initial_key" restore "$tmp/partial.json" --trailers --yes
expect "restore of a partial JSON dump" 0 "4 blocks with unknown bytes"
ctl save "$tmp/after.mfd"
cmp -s "$tmp/before.mfd" "$tmp/after.mfd" || fail "restoring the card's own dump changed it"
# --force writes what the guard refuses: here the card takes it, and the sector is gone.
sk write 39 "${initial_key}00000000${initial_key}" --force
expect "forced bad trailer" 0 "block 39 written"
sk read 36
expect "locked sector" 1 "6983: sector blocked"

# --- key change once, then refused ------------------------------------------------------------
start_reader --uid 5A6B7C8D
sk key change 5A6B7C8D00000000 0123456789ABCDEF
expect "key change" 0 "keys of sectors 2 and 3 changed"
grep -q 0123456789ABCDEF <<<"$out" && fail "the base key was printed: $out"
sk key change 5A6B7C8D00000000 0123456789ABCDEF
expect "second key change" 1 "6300: authentication failed"
sk --json key change 5A6B7C8D00000000 0123456789ABCDEF --sector 5
expect "key change of sector 5" 0 '"sectors":[5]'
sk read 20
expect "sector 5 still reads with key A" 0 "block 20:"

start_reader --no-card
sk card
expect "no card" 6 "no card answered on \\\\.\\COM21"
echo "skerrick: ok"
