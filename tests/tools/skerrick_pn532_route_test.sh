#!/usr/bin/env bash
# skerrick reaches a PN532 (rfsim --pn532) every way the notes give: SKERRICK_COM3=pn532:PATH,
# --port 202 with COM3's device in SKERRICK_COM3, and --port 202 --device PATH; and the ways
# that name no line are refused before anything is sent.
#
#   skerrick_pn532_route_test.sh SKERRICK RFSIM
set -euo pipefail
tool=$(realpath "$1") simulator=$2
# shellcheck source=../support/script_test_common.sh
source "$(dirname "${BASH_SOURCE[0]}")/../support/script_test_common.sh"
fail_log=$tmp/trace
start_reader --pn532
for way in "SKERRICK_COM3=pn532:$dev" "SKERRICK_COM3=$dev --port 202" "--port 202 --device $dev" \
    "--device pn532:$dev"; do
    read -r -a words <<<"$way"
    vars=() opts=()
    for w in "${words[@]}"; do
        case $w in SKERRICK_*) vars+=("$w") ;; *) opts+=("$w") ;; esac
    done
    lines_before=$(wc -l <"$tmp/trace")
    code=0
    env -u SKERRICK_COM3 -u SKERRICK_COM203 "${vars[@]}" "$tool" "${opts[@]}" card \
        >"$tmp/out" 2>&1 </dev/null || code=$?
    out=$(cat "$tmp/out")
    [ "$code" = 0 ] || fail "$way: exit $code: $out"
    grep -qF "card number: 5A3C9E17" <<<"$out" || fail "$way: no card number: $out"
    # The chip was spoken to: its list command went out on this run.
    tail -n +"$((lines_before + 1))" "$tmp/trace" | grep -q "D4 4A" ||
        fail "$way: no InListPassiveTarget in the trace"
done

# A port of the PN532 range whose line names a PC/SC reader names no serial line: no device (5).
code=0
SKERRICK_COM3="pcsc:Reader" "$tool" --port 202 card >"$tmp/out" 2>&1 </dev/null || code=$?
[ "$code" = 5 ] || fail "PN532 port on a PC/SC line: exit $code, want 5: $(cat "$tmp/out")"
grep -qF "SKERRICK_COM3 names no serial device" "$tmp/out" || fail "message: $(cat "$tmp/out")"
# A PC/SC reader chosen by its place in the list has no device to name.
code=0
"$tool" --port 100 --device "$dev" card >"$tmp/out" 2>&1 </dev/null || code=$?
[ "$code" = 2 ] || fail "--device on a PC/SC index: exit $code, want 2: $(cat "$tmp/out")"
echo "PASS"
