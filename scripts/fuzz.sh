#!/usr/bin/env bash
# Builds the libFuzzer targets (preset fuzz: clang, ASan + UBSan, build/fuzz) and runs each for a
# bounded time, starting from its checked-in seeds (tests/fuzz/corpus/<target>) and the corpus
# grown by earlier runs (build/fuzz/corpus/<target>); as many targets at once as there are cores.
# Fails when a target finds a crash, a sanitizer report or a broken property (every target still
# runs its time); the input is kept in build/fuzz/crashes/.
#
#   bash scripts/fuzz.sh                 every target, 20 s each (CI)
#   FUZZ_SECONDS=3600 bash scripts/fuzz.sh exchange sim_control
#                                        chosen targets, an hour each
# Extra libFuzzer flags go in FUZZ_FLAGS (for example FUZZ_FLAGS="-jobs=4 -workers=4"); FUZZ_JOBS
# is how many targets run at once (default: the number of cores).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

targets=(exchange hex_text sim_frame pn532_frame sim_control image card_image control_result registrar pcsc_answer pn532_answer vpcd bridge_request bridge_config bridge_utf bridge_head posix_registry posix_ini)
if [ $# -gt 0 ]; then
  targets=("$@")
fi
seconds=${FUZZ_SECONDS:-20}

jobs=${FUZZ_JOBS:-$(nproc)}

mkdir -p build
if ! cmake --workflow --preset fuzz >build/fuzz-build.log 2>&1; then
  tail -n 40 build/fuzz-build.log >&2
  echo "fuzz.sh: the fuzz targets did not build (build/fuzz-build.log)" >&2
  exit 1
fi

for t in "${targets[@]}"; do
  if [ ! -x "build/fuzz/tests/fuzz/${t}_fuzz" ]; then
    echo "fuzz.sh: no target '$t'" >&2
    exit 1
  fi
done

# One target for its whole time, its own log and exit status in build/fuzz/<target>.{log,rc}.
fuzz_one() {
  local t=$1 rc=0
  mkdir -p "build/fuzz/corpus/$t"
  # shellcheck disable=SC2086
  "build/fuzz/tests/fuzz/${t}_fuzz" -max_total_time="$seconds" -print_final_stats=0 \
    -artifact_prefix="build/fuzz/crashes/$t-" ${FUZZ_FLAGS:-} \
    "build/fuzz/corpus/$t" "tests/fuzz/corpus/$t" >"build/fuzz/$t.log" 2>&1 || rc=$?
  echo "$rc" >"build/fuzz/$t.rc"
}

# The targets run side by side, as many at once as there are cores (FUZZ_JOBS overrides), so
# each still has a core for its whole time and the run takes that time once per batch.
mkdir -p build/fuzz/crashes
running=()
for t in "${targets[@]}"; do
  rm -f "build/fuzz/$t.rc"
  if [ ${#running[@]} -ge "$jobs" ]; then
    wait "${running[0]}" || true
    running=("${running[@]:1}")
  fi
  echo "== $t (${seconds} s)"
  fuzz_one "$t" &
  running+=($!)
done
wait || true

failed=0
for t in "${targets[@]}"; do
  if [ "$(cat "build/fuzz/$t.rc" 2>/dev/null)" != 0 ]; then
    tail -n 40 "build/fuzz/$t.log" >&2
    echo "fuzz.sh: $t failed; the input is in build/fuzz/crashes/. Fix the fault, then add the" >&2
    echo "input to tests/fuzz/regressions/$t/ so the native tests replay it." >&2
    failed=1
    continue
  fi
  echo "$t: $(grep -E '^Done|DONE' "build/fuzz/$t.log" | tail -n 1)"
done
[ "$failed" -eq 0 ] || exit 1
echo "fuzzing passed"
