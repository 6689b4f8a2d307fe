# Sourced by the tests of rfsim against libnfc's tools, after script_test_common.sh: start and
# stop the simulator, and compare card images block by block.

# Starts rfsim (start_reader) with the given options, libnfc's tools pointed at its line.
start() {
    start_reader "$@"
    export LIBNFC_DEFAULT_DEVICE="pn532_uart:$dev"
}
# Stops rfsim, which saves its --save image.
stop() {
    kill "$sim_pid"
    wait "$sim_pid" || fail "rfsim did not stop cleanly"
    sim_pid=
}
# The numbers of the 16-byte blocks in which two images differ.
blocks() { cmp -l "$1" "$2" | awk '{ print int(($1 - 1) / 16) }' | sort -nu | tr '\n' ' '; }
