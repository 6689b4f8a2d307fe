# Sourced by the shell tests that run a simulator: a temporary folder $tmp, removed at exit with
# the simulator whose process id the test keeps in $sim_pid, and fail MESSAGE, which also shows
# the end of $fail_log when the test names one (a simulator's trace).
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
