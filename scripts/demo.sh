#!/usr/bin/env bash
# The main job: a card session against the card simulator through the skerrick command. rfsim
# serves a reader with a card on a new pseudo-terminal; skerrick loads libSkerrick.so by name
# and works on COM3, which is mapped to that pseudo-terminal. Builds what it needs with the
# release preset (no sanitizers).
#
#   bash scripts/demo.sh [--trace]     --trace: the simulator prints every frame on stderr
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

trace=()
if [ "${1:-}" = "--trace" ]; then
  trace=(--trace)
fi

bash scripts/setup.sh
echo "demo: building the driver, the simulator and skerrick (release preset)"
cmake --preset release >/dev/null
cmake --build --preset release --target Skerrick rfsim skerrick >/dev/null

build=$root/build/release
demo=demo program=skerrick prompt="\$ skerrick"
# shellcheck source-path=SCRIPTDIR source=demo-common.sh
source "$root/scripts/demo-common.sh"
run_skerrick() { (cd "$work" && "$build/tools/skerrick" --port 2 --device "$device" "$@"); }

start_simulator "$build/sim/rfsim" --timeout 300 --control "$work/rfsim.sock" "${trace[@]}"
echo "demo: simulated reader on $device, used as COM3 (port index 2)"

check_dump() {
  python3 - "$work/$1" "$2" <<'PY' || fail "the dump does not hold what was written"
import json, sys
image = json.load(open(sys.argv[1]))
assert image["blocks"][4] == sys.argv[2] and image["blocks"][12].startswith("000003E8")
print("  card.json: uid %s, block 4 %s, sector 3 access bytes %s"
      % (image["uid"], image["blocks"][4], image["sectors"][3]["access"]))
PY
}
card_session card.json check_dump

# Key A is still the initial key: the data of sector 2 stays readable.
step 0 read 8

echo
echo "demo: ok: card $card read, written, purse kept, dumped, keys changed once and the second change refused"
