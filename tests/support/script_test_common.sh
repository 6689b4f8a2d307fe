# Sourced by the shell tests that run a simulator: a temporary folder $tmp, removed at exit with
# the simulator whose process id the test keeps in $sim_pid, and fail MESSAGE, which also shows
# the end of $fail_log when the test names one (a simulator's trace). For tests that name the
# rfsim program in $simulator: start_reader and ctl.
tmp=$(mktemp -d)
sim_pid=
fail_log=
cleanup() {
    [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null
    wait 2>/dev/null || true
    rm -rf "$tmp"
}
trap cleanup EXIT
fail() {
    echo "FAIL: $*" >&2
    if [ -n "$fail_log" ] && [ -f "$fail_log" ]; then
        tail -n 30 "$fail_log" >&2
    fi
    exit 1
}

# Starts a fresh simulated reader (the one before it stopped) with the given options, its control
# socket at $tmp/sim.sock and its trace in $tmp/trace; sets $dev to its pseudo-terminal.
start_reader() {
    if [ -n "$sim_pid" ]; then
        kill "$sim_pid" 2>/dev/null || true
        wait "$sim_pid" 2>/dev/null || true
    fi
    rm -f "$tmp/sim.sock"
    "$simulator" --timeout 300 --control "$tmp/sim.sock" --trace "$@" >"$tmp/sim.out" \
        2>"$tmp/trace" &
    sim_pid=$!
    for _ in $(seq 50); do
        [ -s "$tmp/sim.out" ] && [ -S "$tmp/sim.sock" ] && break
        sleep 0.1
    done
    dev=$(head -n 1 "$tmp/sim.out")
    [ -c "$dev" ] || fail "the simulator did not start"
}
# A control command to the reader start_reader started.
ctl() { "$simulator" --ctl "$tmp/sim.sock" "$@" >/dev/null || fail "rfsim control: $*"; }
