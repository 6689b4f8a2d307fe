#!/usr/bin/env bash
# The main job: a host session against the card simulator. rfsim serves a reader with a card on
# a new pseudo-terminal; skerrick-host loads libSkerrick.so, links to the reader on COM3 (mapped
# to that pseudo-terminal), finds the card, prints its number and ends the link.
#
#   bash scripts/demo.sh [--trace] [extra skerrick-host options]
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

trace=()
if [ "${1:-}" = "--trace" ]; then
  trace=(--trace)
  shift
fi

bash scripts/setup.sh
cmake --preset native >/dev/null
cmake --build --preset native --target Skerrick rfsim skerrick-host >/dev/null

build=build/native
work=$(mktemp -d)
sim_pid=
cleanup() {
  if [ -n "$sim_pid" ]; then
    kill "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

mkfifo "$work/out"
"$build/sim/rfsim" "${trace[@]}" >"$work/out" &
sim_pid=$!
exec 3<"$work/out"
if ! read -r -t 10 device <&3; then
  echo "demo: the simulator did not start" >&2
  exit 1
fi
echo "demo: simulated reader on $device (COM3)"

"$build/tools/skerrick-host" --library "$build/driver/libSkerrick.so" --port 2 --device "$device" "$@"
