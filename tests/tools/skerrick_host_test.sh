#!/usr/bin/env bash
# skerrick-host against the card simulator: a whole session prints the card number; every failure has its message and exit
# code.
set -euo pipefail
host=$1 simulator=$2 library=$3
tmp=$(mktemp -d)
pids=()
cleanup() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$tmp"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# Starts a simulated reader with the given options; sets $slave.
start_reader() {
    local out=$tmp/reader.$#.$RANDOM
    "$simulator" --timeout 120 "$@" >"$out" &
    pids+=($!)
    for _ in $(seq 50); do
        [ -s "$out" ] && break
        sleep 0.1
    done
    slave=$(head -n 1 "$out")
    [ -c "$slave" ] || fail "the simulator did not start"
}

# Runs the host; sets $code, $out and $err.
run_host() {
    code=0
    "$host" "$@" >"$tmp/out" 2>"$tmp/err" || code=$?
    out=$(cat "$tmp/out")
    err=$(cat "$tmp/err")
}

expect() {
    local what=$1 want_code=$2 pattern=$3
    [ "$code" = "$want_code" ] || fail "$what: exit code $code, want $want_code (stderr: $err)"
    grep -q -- "$pattern" <<<"$out$err" || fail "$what: no '$pattern' in: $out$err"
}

run_host --help
expect "help" 0 "--port INDEX"
run_host --port x
expect "bad option" 2 "bad or incomplete option"

start_reader --uid 5A6B7C8D
run_host --device "$slave" --port 2
expect "session, driver found by name" 0 "card number: 5A6B7C8D"
grep -q "linked on COM3" <<<"$out" || fail "no link line in: $out"
grep -q "link ended" <<<"$out" || fail "no end line in: $out"

# Port index 9 is the first one named \\.\COM10.
run_host --library "$library" --device "$slave" --port 9 --sim
expect "session on COM10 with rfsim_card" 0 "card number: 5A6B7C8D"
grep -q 'linked on \\\\.\\COM10' <<<"$out" || fail "COM10 not named as such in: $out"

start_reader --no-card
run_host --device "$slave" --port 3 --sim
expect "no card" 6 "no card answered on COM4"

run_host --device "$tmp/no-such-device" --port 4
expect "no device" 5 "linking on COM5 (port index 4) failed with code -1"

run_host --library "$tmp/libnothing.so"
expect "library missing" 3 "cannot load the driver library"

run_host --library libm.so.6
expect "entry point missing" 4 "no entry point 'link_begin'"
echo "skerrick-host: ok"
