#!/usr/bin/env bash
# The MSI under Wine, in a prefix of its own: an older version installed, then this one over it
# (a major upgrade: one product left, this version's files), a JScript script through cscript
# that creates Pavona.RfCard and reads the simulated card through the installed files, then
# the uninstall, after which the registry and the files are as they were before the first
# install.
#
#   msi_test.sh <rfstack.msi> <product .wxs> <stage folder> <wixl> <rfsim> <script.js>
set -euo pipefail
msi=$1 product=$2 stage=$3 wixl=$4 rfsim=$5 script=$6
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
work=$(mktemp -d)
export WINEPREFIX=$PWD/msi-wineprefix
# shellcheck source=../wine/wine-env.sh
source "$here/../wine/wine-env.sh"
sim=
cleanup() {
  [ -n "$sim" ] && kill "$sim" 2>/dev/null && wait "$sim" 2>/dev/null
  wineserver -k 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "msi_test: FAILED: $*" >&2
  exit 1
}
# A new prefix each time: nothing of an earlier run may be installed.
rm -rf "$WINEPREFIX"
rf_wine_prefix_ready

# The registry (as Wine stores it, without its time stamps) and every file of the prefix.
snapshot() {
  wineserver -w
  # Less what is not the package's: the empty keys Windows Installer makes for its own lists
  # on its first install, and the time a device was last seen, which Wine renews.
  for f in system.reg user.reg; do
    sed -e '/^#time=/d' -e 's/^\(\[.*\]\) [0-9]*$/\1/' -e '/^"DriverDateData"=/d' "$WINEPREFIX/$f"
  done | awk -v RS= -v ORS='\n\n' '!/^\[[^]\n]*\\\\Installer(\\\\[^]\n]*)?\]$/' >"$work/$1.reg"
  # Less the installer's own cache folder, which Windows has from the start.
  (cd "$WINEPREFIX/drive_c" && find . ! -path ./windows/Installer | LC_ALL=C sort) >"$work/$1.files"
}
msiexec() {
  wine msiexec "$@" /qn </dev/null >"$work/msiexec.out" 2>&1 || fail "msiexec $* ($(cat "$work/msiexec.out"))"
}
installed=$WINEPREFIX/drive_c/Program\ Files/rfstack

# Script Host registers its own classes the first time it runs: that is before the snapshot.
echo 'WScript.Quit(0);' >"$work/nothing.js"
(cd "$work" && wine cscript //nologo nothing.js </dev/null >/dev/null 2>&1) || fail "cscript did not run"
snapshot before

# An older version of the same product, whose files differ from this one's.
cp -r "$stage" "$work/old-stage"
for f in README-Windows.txt Skerrick.dll include/skerrick.h; do
  echo "an older version" >>"$work/old-stage/$f"
done
(cd "$work/old-stage" && "$wixl" -a x86 -D Version=0.9.0 -I "$(dirname "$product")" \
  -o "$work/old.msi" "$product") || fail "the older version could not be built"
msiexec /i "$(winepath -w "$work/old.msi")"
snapshot old
grep -q '"DisplayVersion"="0.9.0"' "$work/old.reg" || fail "the older version is not installed"
cmp -s "$work/old-stage/Skerrick.dll" "$installed/Skerrick.dll" || fail "the older version's files are not installed"

msiexec /i "$(winepath -w "$msi")"
snapshot new
# The products in the list of installed programs.
products() {
  awk '/^\[/ { k = $0 } /"DisplayName"="rfstack"/ && k ~ /\\\\Uninstall\\\\/ { print k }' "$work/$1.reg"
}
[ "$(products new | wc -l)" = 1 ] || fail "not exactly one rfstack product after the upgrade"
grep -q '"DisplayVersion"="0.9.0"' "$work/new.reg" && fail "the older version is still installed"
for f in Skerrick.dll Pavona.dll RFDLL32.dll Tumbrel.dll skerrick.exe pavona-bridge.exe \
         README-Windows.txt include/skerrick.h include/skerrick_errors.h lib/Skerrick.dll.a; do
  cmp -s "$stage/$f" "$installed/$f" || fail "$f is not this version's"
done

# The script, run from outside the installed folder, reaches the card through the control the
# installer registered and the driver library beside it.
com=26
mkfifo "$work/sim.out"
"$rfsim" --timeout 120 --link "$WINEPREFIX/dosdevices/com$com" >"$work/sim.out" 2>/dev/null &
sim=$!
read -r -t 10 _ <"$work/sim.out" || fail "the simulator did not start"
cp "$script" "$work/card.js"
(cd "$work" && wine cscript //nologo card.js $((com - 1)) </dev/null 2>&1 | tr -d '\r') >"$work/script.out" || true
grep -qx "script: card [0-9A-F]\{8\}" "$work/script.out" ||
  fail "the script did not read the card: $(cat "$work/script.out")"
kill "$sim"
wait "$sim" 2>/dev/null || true
sim=
rm -f "$WINEPREFIX/dosdevices/com$com"

msiexec /x "$(winepath -w "$msi")"
snapshot after
diff "$work/before.files" "$work/after.files" >&2 || fail "files of the package are left"
diff "$work/before.reg" "$work/after.reg" >&2 || fail "registry entries are left"
# Nor anywhere a name of ours: the product, the class and its ProgID, the type library, the
# interfaces, the AppID (the ids as the control's registration writes them).
ids=$(grep -o '{[0-9A-F-]\{36\}}\|Pavona\.[A-Za-z.0-9]*' "$(dirname "$product")/pavona-registry.wxi" |
  grep -v '{00020420-\|{00020424-' | sort -u)
for id in rfstack $ids; do
  ! grep -qiF -- "$id" "$WINEPREFIX/system.reg" "$WINEPREFIX/user.reg" || fail "$id is left in the registry"
done
echo "msi_test: upgrade, script and uninstall ok"
