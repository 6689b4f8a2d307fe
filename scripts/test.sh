#!/usr/bin/env bash
# Builds both targets and runs every test tier: native unit and integration (ASan + UBSan), the
# fuzz targets for a bounded time, then the Windows DLLs and test programs under Wine; then
# builds every other preset (bench). Fails when any tier fails or cannot run, or any preset does
# not build.
set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

bash scripts/setup.sh || exit 1

failed=()
step() {
  local name=$1
  shift
  echo "== $name"
  if ! "$@"; then
    failed+=("$name")
    return 1
  fi
}

if step "native build" cmake --preset native >/dev/null &&
   step "native build" cmake --build --preset native; then
  step "native unit tests" ctest --preset native -L unit
  step "native integration tests" ctest --preset native -L integration
fi

# Every fuzz target for a bounded time (its own clang tree, build/fuzz).
step "fuzzing" bash scripts/fuzz.sh

# The Windows tests use Linux-side tools (simulator, responders) from the native tree.
if step "win32 build" cmake --preset win32 >/dev/null &&
   step "win32 build" cmake --build --preset win32; then
  step "windows tests (Wine)" ctest --preset win32 -L windows
fi

# Every other preset (bench: Release, -O3) is built too, so that no configuration breaks unseen.
for preset in $(cmake --list-presets | sed -n 's/^ *"\([^"]*\)".*/\1/p'); do
  case "$preset" in
    native | win32 | fuzz) ;;  # fuzz: built and run by scripts/fuzz.sh above
    *) step "$preset build" cmake --preset "$preset" >/dev/null &&
       step "$preset build" cmake --build --preset "$preset" ;;
  esac
done

if [ ${#failed[@]} -ne 0 ]; then
  printf 'FAILED: %s\n' "${failed[@]}"
  exit 1
fi
echo "all test tiers passed"
