#!/usr/bin/env bash
# Runs the method script against the registered control under Wine and checks its output, then
# the settings it left in Wine's registry and in CardParam.ini of Wine's system directory.
#
#   script_host_test.sh <js|vbs> <progid|clsid> <Pavona.dll> <echo RFDLL32.dll> <clsid_host.exe>
#
# progid: Windows Script Host (cscript) creates the control by ProgID.
# clsid:  clsid_host creates it by class identifier and hands it to the same script engine.
set -euo pipefail
lang=$1 how=$2 dll=$3 driver=$4 host=$5
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=../../wine/wine-env.sh
source "$here/../../wine/wine-env.sh"
rf_wine_prefix_ready

stage=$PWD/stage-$lang-$how
rm -rf "$stage"
mkdir -p "$stage"
cp "$dll" "$driver" "$stage/"
key='HKLM\software\TORVALEN_COM'
ini=$WINEPREFIX/drive_c/windows/system32/CardParam.ini
cleanup() {
  (cd "$stage" && wine regsvr32 /s /u Pavona.dll) >/dev/null 2>&1 || true
  wine reg delete "$key" /f >/dev/null 2>&1 || true
  rm -f "$ini"
  rm -rf "$stage"
}
trap cleanup EXIT

(cd "$stage" && wine regsvr32 /s Pavona.dll)
wine reg delete "$key" /f >/dev/null 2>&1 || true
wine reg add "$key" /f >/dev/null
rm -f "$ini"

status=0
if [ "$how" = progid ]; then
  cat "$here/scripts/prelude.$lang" "$here/scripts/methods.$lang" "$here/scripts/epilogue.$lang" \
    >"$stage/test.$lang"
  (cd "$stage" && wine cscript //nologo "test.$lang") >"$stage/out.txt" 2>&1 || status=$?
else
  engine=JScript
  [ "$lang" = vbs ] && engine=VBScript
  cp "$here/scripts/methods.$lang" "$stage/test.$lang"
  cp "$host" "$stage/"
  (cd "$stage" && wine "$(basename "$host")" "$engine" "test.$lang") >"$stage/out.txt" 2>&1 ||
    status=$?
fi
tr -d '\r' <"$stage/out.txt" >"$stage/lines.txt"
cat "$stage/lines.txt"
fail() {
  echo "script_host_test: $*" >&2
  exit 1
}
[ "$status" -eq 0 ] || fail "the host exited with $status"
grep -q '^FAIL' "$stage/lines.txt" && fail "a result did not match"
[ "$(tail -n 1 "$stage/lines.txt")" = END-OF-TEST ] || fail "the script did not reach its end"
grep -qx 'calls checked: 57' "$stage/lines.txt" || fail "not every method was called"

# The registry writes: REG_SZ values of the settings key.
for pair in PasmCardIndex=11 dkComPort=13 CpuCardType=15 Card_Type=17 m1Card_CyptMode=-19; do
  name=${pair%%=*} want=${pair#*=}
  got=$(wine reg query "$key" /v "$name" 2>/dev/null | tr -d '\r' |
        sed -n "s/^ *$name *REG_SZ *//p")
  [ "$got" = "$want" ] || fail "registry $name: got '$got', want '$want'"
done
wine reg query "$key" /v dkCombkPort >/dev/null 2>&1 && fail "dkCombkPort has no registry method"

# The INI writes, in the order they were made.
[ -f "$ini" ] || fail "no CardParam.ini in the system directory"
want=$'[CardParam]\nPasmCardIndex=12\ndkComPort=14\nCpuCardType=16\nCard_Type=18\nm1Card_CyptMode=20\ndkCombkPort=21'
got=$(tr -d '\r' <"$ini")
[ "$got" = "$want" ] || fail "CardParam.ini holds:"$'\n'"$got"
echo "script_host_test: $lang by $how passed"
