#!/usr/bin/env bash
# The main job on Windows, under Wine: skerrick.exe works with the simulated card through
# Skerrick.dll on COM26, which is mapped to rfsim's pseudo-terminal; then a JScript script
# creates the control Pavona, which loads our RFDLL32.dll and reads the card number and the
# purse. Builds what it needs (the native simulator with the release preset, the Windows
# programs with the win32 preset) and uses a Wine prefix of its own.
#
#   bash scripts/demo-wine.sh
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

bash scripts/setup.sh
echo "demo-wine: building the simulator (release preset) and the Windows programs (win32 preset)"
cmake --preset release >/dev/null
cmake --build --preset release --target rfsim >/dev/null
cmake --preset win32 >/dev/null
if ! cmake --build --preset win32 --target help | grep -q '^Pavona:'; then
  echo "demo-wine: FAILED: this tree has no Pavona (control/com) to run the script with" >&2
  exit 1
fi
cmake --build --preset win32 --target Skerrick RFDLL32 Pavona skerrick >/dev/null

win=$root/build/win32
export WINEPREFIX=$win/demo-wineprefix
# shellcheck source=../tests/wine/wine-env.sh
source "$root/tests/wine/wine-env.sh"
echo "demo-wine: preparing the Wine prefix $WINEPREFIX"
rf_wine_prefix_ready

# The programs as a user unpacks them: one folder with the DLLs and skerrick.exe.
app=$WINEPREFIX/drive_c/rfstack
mkdir -p "$app"
cp "$win/driver/Skerrick.dll" "$win/driver/rfdll32/RFDLL32.dll" "$win/tools/skerrick.exe" \
  "$(find "$win/control" -name Pavona.dll | head -n 1)" "$root/scripts/demo-wine.js" "$app/"

com=26
work=$(mktemp -d)
sim_pid=
cleanup() {
  if [ -n "$sim_pid" ]; then
    kill "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
  wineserver -k 2>/dev/null || true
}
trap cleanup EXIT
fail() {
  echo "demo-wine: FAILED: $*" >&2
  exit 1
}

"$root/build/release/sim/rfsim" --timeout 300 --link "$WINEPREFIX/dosdevices/com$com" \
  >"$work/sim.out" 2>/dev/null &
sim_pid=$!
for _ in $(seq 50); do
  [ -s "$work/sim.out" ] && break
  sleep 0.1
done
[ -s "$work/sim.out" ] || fail "the simulator did not start"
echo "demo-wine: simulated reader on $(head -n 1 "$work/sim.out"), mapped to COM$com"

cd "$app"
step() {
  local want=$1
  shift
  echo
  echo "C:\\rfstack> skerrick.exe --port $((com - 1)) $*"
  local code=0
  wine skerrick.exe --port $((com - 1)) "$@" </dev/null >"$work/raw.out" 2>&1 || code=$?
  tr -d '\r' <"$work/raw.out" >"$work/step.out"
  sed 's/^/  /' "$work/step.out"
  [ "$code" = "$want" ] || fail "skerrick.exe $* ended with $code, wanted $want"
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
step 0 dump card.eml
output_has "64 of 64 blocks read"
sed -n '5p' card.eml | tr -d '\r' | grep -qx "$data" || fail "the dump does not hold block 4"
echo "  (card.eml line 5, block 4: $(sed -n '5p' card.eml))"
step 0 key change "${card}00000000" 0123456789ABCDEF
output_has "keys of sectors 2 and 3 changed"
step 1 key change "${card}00000000" 0123456789ABCDEF
output_has "6300: authentication failed"

echo
echo "C:\\rfstack> regsvr32 /s Pavona.dll"
wine regsvr32 /s Pavona.dll >/dev/null 2>&1 || fail "Pavona.dll did not register"
echo "C:\\rfstack> cscript //nologo demo-wine.js $((com - 1))"
wine cscript //nologo demo-wine.js $((com - 1)) </dev/null >"$work/raw.out" 2>&1 || true
tr -d '\r' <"$work/raw.out" >"$work/script.out"
cat "$work/script.out"
grep -qx "script: card $card, purse record 000003E80000000000000000000000" "$work/script.out" ||
  fail "the script did not read the card through Pavona and RFDLL32.dll"

echo
echo "demo-wine: ok: skerrick.exe read, wrote, dumped and changed keys on card $card; a JScript script read it through Pavona and RFDLL32.dll"
