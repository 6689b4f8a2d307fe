#!/usr/bin/env bash
# regsvr32 and regsvr32 /u under Wine, with every entry read back through reg query: the exact
# keys and values, the class key replaced with what others added below it, AppID and CLSID kept
# after unregistration, the type library registered and unregistered, and unregistration stopping
# at its first failing step (the AppID entries kept when the type-library step fails).
#
#   registration_test.sh <Pavona.dll>
set -euo pipefail
dll=$1
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=../../wine/wine-env.sh
source "$here/../../wine/wine-env.sh"
rf_wine_prefix_ready

clsid='{B4CA7207-ACFF-4CCA-BD45-4518A4D80D13}'
appid='{573A714C-1EDD-4316-AE5E-7D7E578772F3}'
libid='{5ABC46C0-C37A-4382-B478-98F570D030F7}'
cls="HKCR\\CLSID\\$clsid"
stage=$PWD/stage-registration
rm -rf "$stage"
mkdir -p "$stage"
cp "$dll" "$stage/"
module="$(wine winepath -w "$stage/Pavona.dll" 2>/dev/null | tr -d '\r')"
cleanup() {
  (cd "$stage" && wine regsvr32 /s /u Pavona.dll) >/dev/null 2>&1 || true
  wine reg delete 'HKCR\CLSID\{4F1D0A2E-0000-4000-8000-00000000AB1E}' /f >/dev/null 2>&1 || true
  rm -rf "$stage"
}
trap cleanup EXIT

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
# value <key> <name or ""> : the REG_SZ data, or "<missing>"
value() {
  local key=$1 name=$2 out
  if [ -z "$name" ]; then
    out=$(wine reg query "$key" /ve 2>/dev/null | tr -d '\r') || { echo '<missing>'; return; }
    sed -n 's/^ *(Default) *REG_SZ *//p' <<<"$out"
  else
    out=$(wine reg query "$key" /v "$name" 2>/dev/null | tr -d '\r') || { echo '<missing>'; return; }
    sed -n "s/^ *$name *REG_SZ *//p" <<<"$out"
  fi
}
has_key() { wine reg query "$1" >/dev/null 2>&1; }
expect() {
  local key=$1 name=$2 want=$3 got
  got=$(value "$key" "$name")
  [ "$got" = "$want" ] || fail "$key [${name:-(Default)}]: got '$got', want '$want'"
}
# Something another program left in the class key, and a neighbour class of its own.
(cd "$stage" && wine regsvr32 /s /u Pavona.dll) >/dev/null 2>&1 || true
wine reg add "$cls\\Implemented Categories\\{7DD95801-9882-11CF-9FA9-00AA006C42C4}" /f >/dev/null
wine reg add "$cls" /v AppID /d "$appid" /f >/dev/null
wine reg add 'HKCR\CLSID\{4F1D0A2E-0000-4000-8000-00000000AB1E}' /ve /d neighbour /f >/dev/null

(cd "$stage" && wine regsvr32 /s Pavona.dll) || fail "regsvr32 failed"

expect "HKCR\\AppID\\$appid" "" "Pavona"
expect 'HKCR\AppID\Pavona.DLL' AppID "$appid"
expect 'HKCR\Pavona.RfCard.1' "" "RfCard Class"
expect 'HKCR\Pavona.RfCard.1\CLSID' "" "$clsid"
expect 'HKCR\Pavona.RfCard' "" "RfCard Class"
expect 'HKCR\Pavona.RfCard\CLSID' "" "$clsid"
expect 'HKCR\Pavona.RfCard\CurVer' "" "Pavona.RfCard.1"
expect "$cls" "" "RfCard Class"
expect "$cls\\ProgID" "" "Pavona.RfCard.1"
expect "$cls\\VersionIndependentProgID" "" "Pavona.RfCard"
expect "$cls\\InprocServer32" "" "$module"
expect "$cls\\InprocServer32" ThreadingModel "Apartment"
expect "$cls\\TypeLib" "" "$libid"
has_key "$cls\\Programmable" || fail "no Programmable key"
# Replaced: nothing of what was there before survives, and nothing beyond the script's entries.
expect "$cls" AppID '<missing>'
has_key "$cls\\Implemented Categories" && fail "the old class key's subkeys survived"
subkeys=$(wine reg query "$cls" 2>/dev/null | tr -d '\r' | grep -c "^HKEY_CLASSES_ROOT\\\\CLSID\\\\$clsid\\\\[^\\\\]*$" || true)
[ "$subkeys" = 5 ] || fail "the class key has $subkeys subkeys, want 5"
# The type library, for this file.
expect "HKCR\\TypeLib\\$libid\\1.0\\0\\win32" "" "$module"
expect "HKCR\\Interface\\{76219AA2-3547-4582-B383-F8F441F684D5}\\TypeLib" "" "$libid"

(cd "$stage" && wine regsvr32 /s /u Pavona.dll) || fail "regsvr32 /u failed"
has_key 'HKCR\AppID' || fail "AppID was removed"
has_key 'HKCR\CLSID' || fail "CLSID was removed"
expect 'HKCR\CLSID\{4F1D0A2E-0000-4000-8000-00000000AB1E}' "" neighbour
for gone in "HKCR\\AppID\\$appid" 'HKCR\AppID\Pavona.DLL' 'HKCR\Pavona.RfCard.1' \
            'HKCR\Pavona.RfCard' "$cls" "HKCR\\TypeLib\\$libid"; do
  has_key "$gone" && fail "$gone is still there after unregistration"
done

# Unregistration stops at its first failing step. With the type library unregistered on its
# own, the type-library step fails: the class entries (the step before) are gone, the AppID
# entries (the step after) stay, and regsvr32 /u reports the failure.
(cd "$stage" && wine regsvr32 /s Pavona.dll) || fail "regsvr32 (second registration) failed"
wine reg delete "HKCR\\TypeLib\\$libid" /f >/dev/null 2>&1 || fail "the type library's key could not be removed"
if (cd "$stage" && wine regsvr32 /s /u Pavona.dll) >/dev/null 2>&1; then
  fail "regsvr32 /u succeeded although its type-library step failed"
fi
has_key "$cls" && fail "the class key survived the step before the failing one"
expect "HKCR\\AppID\\$appid" "" "Pavona"
expect 'HKCR\AppID\Pavona.DLL' AppID "$appid"
# A full registration and unregistration afterwards leaves nothing.
(cd "$stage" && wine regsvr32 /s Pavona.dll) || fail "regsvr32 (third registration) failed"
(cd "$stage" && wine regsvr32 /s /u Pavona.dll) || fail "regsvr32 /u after the third registration failed"
for gone in "HKCR\\AppID\\$appid" 'HKCR\AppID\Pavona.DLL' "$cls" "HKCR\\TypeLib\\$libid"; do
  has_key "$gone" && fail "$gone is still there after the last unregistration"
done

[ "$failures" -eq 0 ] || exit 1
echo "registration_test: passed"
