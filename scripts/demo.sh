#!/usr/bin/env bash
# The main job: a card session against the card simulator through the skerrick command. rfsim
# serves a reader with a card on a new pseudo-terminal; skerrick loads libSkerrick.so by name
# and works on COM3, which is mapped to that pseudo-terminal. Builds what it needs with the
# release preset (no sanitizers).
#
#   bash scripts/demo.sh [--trace]     --trace: the simulator prints every frame on stderr
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

trace=()
if [ "${1:-}" = "--trace" ]; then
  trace=(--trace)
fi

bash scripts/setup.sh
echo "demo: building the driver, the simulator and skerrick (release preset)"
cmake --preset release >/dev/null
cmake --build --preset release --target Skerrick rfsim skerrick >/dev/null

build=$root/build/release
work=$(mktemp -d)
sim_pid=
cleanup() {
  if [ -n "$sim_pid" ]; then
    kill "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "demo: FAILED: $*" >&2
  exit 1
}

# The simulator's first line is its pseudo-terminal.
mkfifo "$work/out"
"$build/sim/rfsim" --timeout 300 --control "$work/rfsim.sock" "${trace[@]}" >"$work/out" &
sim_pid=$!
exec 3<"$work/out"
if ! read -r -t 10 device <&3; then
  fail "the simulator did not start"
fi
echo "demo: simulated reader on $device, used as COM3 (port index 2)"

# Runs one skerrick command, shows it and its output; the exit code must be the one wanted.
step() {
  local want=$1
  shift
  echo
  echo "\$ skerrick $*"
  local code=0
  (cd "$work" && "$build/tools/skerrick" --port 2 --device "$device" "$@") >"$work/step.out" 2>&1 \
    </dev/null || code=$?
  sed 's/^/  /' "$work/step.out"
  [ "$code" = "$want" ] || fail "skerrick $* ended with $code, wanted $want"
}
output_has() {
  grep -q -- "$1" "$work/step.out" || fail "no '$1' in the output"
}

step 0 card
card=$(sed -n 's/^card number: //p' "$work/step.out")
[ ${#card} = 8 ] || fail "no card number"

data=48656C6C6F2C2063617264210000BEEF
step 0 write 4 "$data" read 4
output_has "block 4: $data"

step 0 purse write 000003E8 purse read
output_has "purse: 000003E80000000000000000000000"

step 0 dump card.json
output_has "64 of 64 blocks read"
python3 - "$work/card.json" "$data" <<'PY' || fail "the dump does not hold what was written"
import json, sys
image = json.load(open(sys.argv[1]))
assert image["blocks"][4] == sys.argv[2] and image["blocks"][12].startswith("000003E8")
print("  card.json: uid %s, block 4 %s, sector 3 access bytes %s"
      % (image["uid"], image["blocks"][4], image["sectors"][3]["access"]))
PY

cardno=${card}00000000
base=0123456789ABCDEF
step 0 key change "$cardno" "$base"
output_has "keys of sectors 2 and 3 changed"
# The second change logs in with the initial key as key B, which the first one replaced.
step 1 key change "$cardno" "$base"
output_has "6300: authentication failed"

# Key A is still the initial key: the data of sector 2 stays readable.
step 0 read 8

echo
echo "demo: ok: card $card read, written, purse kept, dumped, keys changed once and the second change refused"
