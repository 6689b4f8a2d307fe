#!/usr/bin/env bash
# skerrick.exe under Wine against the native rfsim on COM25: the session, JSON, a dump compared
# byte for byte with the simulator's image, Ctrl+C during a dump, a restore, the brick guard and
# bad inputs.
#
#   skerrick_wine_test.sh SKERRICK_EXE RFSIM INITIAL_KEY
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
exe=$1 simulator=$2 initial_key=$3
# shellcheck source=../../wine/wine-env.sh
source "$here/../../wine/wine-env.sh"
[ -x "$simulator" ] || { echo "no rfsim at $simulator (build the native tree first)" >&2; exit 1; }
rf_wine_prefix_ready
com=25
# shellcheck source=../../support/script_test_common.sh
source "$(dirname "${BASH_SOURCE[0]}")/../../support/script_test_common.sh"

start_reader --uid 5A6B7C8D --link "$WINEPREFIX/dosdevices/com$com"

# Runs the program; sets $code and $out (stdout and stderr, without carriage returns).
sk() {
    code=0
    wine "$exe" --port $((com - 1)) "$@" >"$tmp/out" 2>&1 </dev/null || code=$?
    out=$(tr -d '\r' <"$tmp/out")
}
expect() {
    [ "$code" = "$2" ] || fail "$1: exit code $code, want $2: $out"
    grep -qF -- "$3" <<<"$out" || fail "$1: no '$3' in: $out"
}
win() { echo "Z:${1//\//\\}"; }

sk card
expect "card" 0 "card number: 5A6B7C8D"
sk --json write 4 00112233445566778899AABBCCDDEEFF read 4
expect "write and read, json" 0 '"data":"00112233445566778899AABBCCDDEEFF"'
sk purse write 000003E8 purse read
expect "purse" 0 "purse: 000003E80000000000000000000000"
sk key set 000000000000 read 4
expect "wrong key" 1 "6300: authentication failed (wrong key)"

ctl save "$tmp/sim.mfd"
sk dump "$(win "$tmp/dump.mfd")" --key-b "$initial_key"
expect "dump" 0 "(64 of 64 blocks read)"
cmp -s "$tmp/dump.mfd" "$tmp/sim.mfd" || fail "the dump differs from the card"
ls "$tmp" | grep -q 'dump\.mfd\.tmp' && fail "a temporary file was left behind"

# Ctrl+C during a dump (Wine turns SIGINT into the console's control event): no temporary file
# and no dump stay behind.
wine "$exe" --port $((com - 1)) dump "$(win "$tmp/cut.mfd")" >"$tmp/cut.out" 2>&1 </dev/null &
dump_pid=$!
for _ in $(seq 100); do
    [ -e "$tmp/cut.mfd.tmp" ] && break
    sleep 0.1
done
[ -e "$tmp/cut.mfd.tmp" ] || fail "Ctrl+C: the dump did not start"
kill -INT "$dump_pid"
wait "$dump_pid" 2>/dev/null || true
[ -e "$tmp/cut.mfd.tmp" ] && fail "Ctrl+C: the temporary file was left behind"
[ -e "$tmp/cut.mfd" ] && fail "Ctrl+C: a dump file was written"

python3 - "$tmp/sim.mfd" "$tmp/image.eml" <<'PY'
import sys
raw = bytearray(open(sys.argv[1], "rb").read())
raw[5 * 16:6 * 16] = bytes(range(16))
open(sys.argv[2], "w").write("\r\n".join(raw[i * 16:(i + 1) * 16].hex() for i in range(64)) + "\r\n")
open(sys.argv[1] + ".want", "wb").write(raw)
PY
sk restore "$(win "$tmp/image.eml")" --yes
expect "restore" 0 "restored 47 blocks"
ctl save "$tmp/after.mfd"
cmp -s "$tmp/after.mfd" "$tmp/sim.mfd.want" || fail "the card differs from the restored image"

sk write 7 "${initial_key}00000069000000000000"
expect "brick guard" 2 "would lock the sector for good"
sk read 64
expect "block outside the card" 2 "block 64 is outside the card"
head -c 100 "$tmp/sim.mfd" >"$tmp/short.mfd"
sk restore "$(win "$tmp/short.mfd")" --yes
expect "short image" 2 "exactly 320, 1024, 2048 or 4096 bytes, this one 100"
sk --library "$(win "$tmp/none.dll")" card
expect "missing library" 3 "cannot load the driver library"
sk --device /dev/null card
expect "no --device on Windows" 2 "--device"
rm -f "$WINEPREFIX/dosdevices/com29"
code=0
wine "$exe" --port 28 card >"$tmp/out" 2>&1 </dev/null || code=$?
out=$(tr -d '\r' <"$tmp/out")
expect "unknown port" 5 "COM29 (port index 28): -1: no serial port open"
echo "skerrick.exe: ok"
