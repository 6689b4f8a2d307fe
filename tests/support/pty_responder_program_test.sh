#!/usr/bin/env bash
# The pty_responder program: prints the slave path, serves it, keeps its symlinks for its life
# and removes them and its pid file when stopped, in the foreground and as a daemon.
set -euo pipefail
prog=$1
tmp=$(mktemp -d)
pid=
cleanup() {
    [ -n "$pid" ] && kill "$pid" 2>/dev/null || true
    [ -f "$tmp/pid" ] && kill "$(cat "$tmp/pid")" 2>/dev/null || true
    rm -rf "$tmp"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# Waits up to 5 s for a condition.
wait_for() {
    for _ in $(seq 50); do
        if eval "$1"; then return 0; fi
        sleep 0.1
    done
    fail "timed out waiting for: $1"
}

# Sends a card request on the line and prints the first <count> answer bytes as hex.
ask_card() {
    local slave=$1 count=$2 answer
    stty -F "$slave" min 1 time 0
    exec 3<>"$slave"
    printf '\x80\x05\x40\x0A\x00\x00\x00' >&3
    answer=$(timeout 3 head -c "$count" <&3 | od -An -tx1 | tr -d ' \n')
    exec 3>&-
    echo "$answer"
}

"$prog" --help | grep -q -- '--serial' || fail "--help does not describe the options"
if "$prog" --serial 12 2>/dev/null; then fail "a short serial number was accepted"; fi

# Foreground: path on the first line, symlink to it, answer, clean stop on SIGTERM.
"$prog" --serial 0A0B0C0D --link "$tmp/com3" >"$tmp/out" &
pid=$!
wait_for '[ -s "$tmp/out" ]'
slave=$(head -n 1 "$tmp/out")
[ -c "$slave" ] || fail "first line '$slave' is not a character device"
[ "$(readlink "$tmp/com3")" = "$slave" ] || fail "symlink does not point at the slave"
answer=$(ask_card "$slave" 8)
[ "$answer" = "80060a0b0c0d9000" ] || fail "card answer was '$answer'"
kill -TERM "$pid"
status=0
wait "$pid" || status=$?
pid=
[ "$status" = 0 ] || fail "exit status $status after SIGTERM"
[ ! -e "$tmp/com3" ] || fail "symlink left behind"

# Daemon: returns once ready, serves until its pid is signalled, removes its pid file.
"$prog" --daemon --no-card --pidfile "$tmp/pid" --link "$tmp/com10" --timeout 60 >"$tmp/out"
slave=$(head -n 1 "$tmp/out")
[ -s "$tmp/pid" ] || fail "no pid file"
answer=$(ask_card "$slave" 4)
[ "$answer" = "80026a82" ] || fail "no-card answer was '$answer'"
kill -TERM "$(cat "$tmp/pid")"
wait_for '[ ! -e "$tmp/pid" ] && [ ! -e "$tmp/com10" ]'
# Vanishing: the first frame goes unanswered and the program ends, taking its symlink along.
# The output file is emptied first: the wait must not read the daemon's path, which is gone.
: >"$tmp/out"
"$prog" --vanish-after 1 --link "$tmp/com5" >"$tmp/out" &
pid=$!
wait_for '[ -s "$tmp/out" ]'
slave=$(head -n 1 "$tmp/out")
answer=$(ask_card "$slave" 1 || true)
[ -z "$answer" ] || fail "a vanishing responder answered '$answer'"
# Bounded: a frame that never reached it must fail the test, not hang it.
wait_for '! kill -0 "$pid" 2>/dev/null'
wait "$pid" || fail "vanishing responder did not exit cleanly"
pid=
[ ! -e "$tmp/com5" ] || fail "symlink left behind by the vanishing responder"
echo "pty_responder program: ok"
