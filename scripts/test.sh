#!/usr/bin/env bash
# Builds both targets and runs every test tier: native unit and integration (ASan + UBSan), the
# fuzz targets for a bounded time, then the Windows DLLs and test programs under Wine. Fails when
# any tier fails or cannot run.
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

if [ ${#failed[@]} -ne 0 ]; then
  printf 'FAILED: %s\n' "${failed[@]}"
  exit 1
fi
echo "all test tiers passed"
