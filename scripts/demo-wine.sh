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
demo=demo-wine program=skerrick.exe prompt="C:\\rfstack> skerrick.exe --port $((com - 1))"
# shellcheck source-path=SCRIPTDIR source=demo-common.sh
source "$root/scripts/demo-common.sh"
demo_extra_cleanup() { wineserver -k 2>/dev/null || true; }
run_skerrick() { wine skerrick.exe --port $((com - 1)) "$@"; }

start_simulator --quiet "$root/build/release/sim/rfsim" --timeout 300 \
  --link "$WINEPREFIX/dosdevices/com$com"
echo "demo-wine: simulated reader on $device, mapped to COM$com"

cd "$app"
check_dump() {
  sed -n '5p' "$1" | tr -d '\r' | grep -qx "$2" || fail "the dump does not hold block 4"
  echo "  ($1 line 5, block 4: $(sed -n '5p' "$1"))"
}
card_session card.eml check_dump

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
