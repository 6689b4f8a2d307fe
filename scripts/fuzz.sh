#!/usr/bin/env bash
# Builds the libFuzzer targets (preset fuzz: clang, ASan + UBSan, build/fuzz) and runs each for a
# bounded time, starting from its checked-in seeds (tests/fuzz/corpus/<target>) and the corpus
# grown by earlier runs (build/fuzz/corpus/<target>). Fails on the first target that finds a
# crash, a sanitizer report or a broken property; the input is kept in build/fuzz/crashes/.
#
#   bash scripts/fuzz.sh                 every target, 20 s each (CI)
#   FUZZ_SECONDS=3600 bash scripts/fuzz.sh exchange sim_control
#                                        chosen targets, an hour each
# Extra libFuzzer flags go in FUZZ_FLAGS (for example FUZZ_FLAGS="-jobs=4 -workers=4").
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

targets=(exchange hex_text sim_frame sim_control image card_image control_result registrar pcsc_answer vpcd bridge_request bridge_config bridge_utf posix_registry posix_ini)
if [ $# -gt 0 ]; then
  targets=("$@")
fi
seconds=${FUZZ_SECONDS:-20}

mkdir -p build
if ! { cmake --preset fuzz && cmake --build --preset fuzz -j4; } >build/fuzz-build.log 2>&1; then
  tail -n 40 build/fuzz-build.log >&2
  echo "fuzz.sh: the fuzz targets did not build (build/fuzz-build.log)" >&2
  exit 1
fi

mkdir -p build/fuzz/crashes
for t in "${targets[@]}"; do
  program=build/fuzz/tests/fuzz/${t}_fuzz
  if [ ! -x "$program" ]; then
    echo "fuzz.sh: no target '$t'" >&2
    exit 1
  fi
  mkdir -p "build/fuzz/corpus/$t"
  echo "== $t (${seconds} s)"
  # shellcheck disable=SC2086
  if ! "$program" -max_total_time="$seconds" -print_final_stats=0 \
      -artifact_prefix="build/fuzz/crashes/$t-" ${FUZZ_FLAGS:-} \
      "build/fuzz/corpus/$t" "tests/fuzz/corpus/$t" >"build/fuzz/$t.log" 2>&1; then
    tail -n 40 "build/fuzz/$t.log" >&2
    echo "fuzz.sh: $t failed; the input is in build/fuzz/crashes/. Fix the fault, then add the" >&2
    echo "input to tests/fuzz/regressions/$t/ so the native tests replay it." >&2
    exit 1
  fi
  grep -E '^Done|DONE' "build/fuzz/$t.log" | tail -n 1
done
echo "fuzzing passed"
