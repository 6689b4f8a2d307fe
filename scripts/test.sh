#!/usr/bin/env bash
# Builds both targets and runs every test tier: native unit and integration (ASan + UBSan), the
# fuzz targets for a bounded time, then the Windows DLLs and test programs under Wine; then
# builds every other preset (bench, deb, release), makes the release packages (the Linux archive,
# the Debian packages, checked by lintian, the Windows zip and MSI) and runs the two main-job
# commands. Fails when any tier fails or cannot run, or any preset does not build.
# Ends with the time of each step. Builds take ninja's parallelism (from the number of cores),
# the test tiers as many tests at once as there are cores (RF_TEST_JOBS overrides); a test that
# gives no time-out of its own gets 25 minutes, so a hang ends the run rather than stalling it.
set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

test_jobs=${RF_TEST_JOBS:-$(nproc)}

# Seconds per step, in the order the steps first ran; a step named twice (configure, then
# build) adds up.
step_names=()
declare -A step_seconds=()
timed() {
  local name=$1 t0 rc
  shift
  t0=$(date +%s)
  "$@"
  rc=$?
  [ -n "${step_seconds[$name]+x}" ] || step_names+=("$name")
  step_seconds[$name]=$((${step_seconds[$name]:-0} + $(date +%s) - t0))
  return "$rc"
}
print_times() {
  local name total=0
  echo "== step times ($(nproc) cores, $test_jobs tests at once)"
  for name in "${step_names[@]}"; do
    printf '  %6d s  %s\n' "${step_seconds[$name]}" "$name"
    total=$((total + step_seconds[$name]))
  done
  printf '  %6d s  %s\n' "$total" "total"
  if [ "${pcscd_wait:-0}" -gt 0 ]; then
    echo "  (native integration tests: $pcscd_wait s of it waiting for another run's pcscd)"
  fi
}

timed "setup" bash scripts/setup.sh || { print_times; exit 1; }

failed=()
step() {
  local name=$1
  shift
  echo "== $name"
  if ! timed "$name" "$@"; then
    failed+=("$name")
    return 1
  fi
}

# Each tree by its workflow preset (configure and build), each tier by its test preset (its label
# and the 25-minute default time-out); the number of tests at once is this machine's.
if step "native build" cmake --workflow --preset native; then
  step "native unit tests" ctest --preset native-unit -j "$test_jobs"
  step "native integration tests" ctest --preset native-integration -j "$test_jobs"
  # Time spent waiting for another run's pcscd on this machine (the PC/SC tests print it).
  pcscd_wait=$(sed -n 's/^pcscd: got .* after \([0-9]*\) s$/\1/p' \
    build/native/Testing/Temporary/LastTest.log 2>/dev/null | awk '{ s += $1 } END { print s + 0 }')
fi

# Every fuzz target for a bounded time (its own clang tree, build/fuzz).
step "fuzzing" bash scripts/fuzz.sh

# The Windows tests use Linux-side tools (simulator, responders) from the native tree.
if step "win32 build" cmake --workflow --preset win32; then
  step "windows tests (Wine)" ctest --preset windows -j "$test_jobs"
fi

# Every other tree (bench: Release, -O3) is built too, so that no configuration breaks unseen:
# every configure preset has a workflow preset of its name.
# The release preset leaves warnings as warnings (users build it with their own compilers): its
# build must still show none.
warning_free() {
  local log rc
  log=$(mktemp)
  "$@" 2>&1 | tee "$log"
  rc=${PIPESTATUS[0]}
  if grep -q 'warning:' "$log"; then
    echo "the build has warnings"
    rc=1
  fi
  rm -f "$log"
  return "$rc"
}
for preset in $(cmake --workflow --list-presets | sed -n 's/^ *"\([^"]*\)".*/\1/p'); do
  case "$preset" in
    native | win32 | fuzz) ;;  # fuzz: built and run by scripts/fuzz.sh above
    release) step "$preset build" warning_free cmake --workflow --preset "$preset" ;;
    *) step "$preset build" cmake --workflow --preset "$preset" ;;
  esac
done

# The release packages: the Linux archive (tried out: its skerrick against its rfsim, its driver
# loaded by Python's ctypes) and the Windows zip with the four DLLs, skerrick.exe and the bridge.
check_linux_package() {
  local pkg top dir sim pty code=0
  pkg=$(ls build/release/packages/rfstack-*-linux-*.tar.gz) || return 1
  top=$(mktemp -d)
  tar xzf "$pkg" -C "$top" || return 1
  dir=$(echo "$top"/rfstack-*)
  python3 -c "import ctypes, sys; sys.exit(ctypes.CDLL(sys.argv[1]).link_begin())" \
    "$(echo "$dir"/lib/*/libSkerrick.so.1)" || code=1
  # The packaged command finds the packaged driver and reaches the packaged simulator.
  mkfifo "$top/sim.out"
  "$dir/bin/rfsim" --timeout 30 >"$top/sim.out" &
  sim=$!
  read -r -t 10 pty <"$top/sim.out" || code=1
  "$dir/bin/skerrick" --device "$pty" card | grep -q "card number: " || code=1
  kill "$sim" 2>/dev/null
  wait "$sim" 2>/dev/null
  rm -rf "$top"
  return "$code"
}
check_windows_package() {
  local pkg listing f dir code=0
  pkg=$(ls build/win32/packages/rfstack-*-win32.zip) || return 1
  listing=$(python3 -c "import sys, zipfile; print('\n'.join(zipfile.ZipFile(sys.argv[1]).namelist()))" "$pkg")
  for f in Skerrick.dll Pavona.dll Tumbrel.dll RFDLL32.dll skerrick.exe pavona-bridge.exe pavona.js \
           README-Windows.txt LICENSE.txt include/skerrick.h include/skerrick_errors.h \
           lib/Skerrick.dll.a; do
    grep -q "/$f\$" <<<"$listing" || { echo "the Windows package lacks $f"; return 1; }
  done
  dir=$(mktemp -d)
  python3 -c "import sys, zipfile; zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])" "$pkg" "$dir"
  dir=$(echo "$dir"/rfstack-*)
  # Its README lists every file it holds and has Windows' line ends on every line.
  for f in $(sed -n 's|.*/||p' <<<"$listing"); do
    grep -qF -- "$f" "$dir/README-Windows.txt" || { echo "README-Windows.txt does not list $f"; code=1; }
  done
  if grep -q $'[^\r]$\|^$' "$dir/README-Windows.txt"; then
    echo "README-Windows.txt has a line without CRLF"
    code=1
  fi
  # Every header a shipped header includes is shipped, and so is every header skerrick.h names.
  for f in "$dir"/include/*.h; do
    for inc in $(sed -n 's/^#include "\(.*\)"/\1/p' "$f"); do
      [ -f "$dir/include/$inc" ] || { echo "$(basename "$f") includes $inc, not shipped"; code=1; }
    done
  done
  for inc in $(grep -v '^#include <' "$dir/include/skerrick.h" | grep -o '[A-Za-z0-9_]*\.h\b' | sort -u); do
    [ -f "$dir/include/$inc" ] || { echo "skerrick.h names $inc, not shipped"; code=1; }
  done
  # The binaries are stripped, each linked to its file in the debug archive.
  for f in "$dir"/*.dll "$dir"/*.exe; do
    if i686-w64-mingw32-objdump -h "$f" | grep -q '\.debug_info'; then
      echo "$(basename "$f") is not stripped"
      code=1
    fi
    i686-w64-mingw32-objdump -h "$f" | grep -q '\.gnu_debuglink' || { echo "$(basename "$f") has no debug link"; code=1; }
    python3 -c "import sys, zipfile; sys.exit(sys.argv[2] not in zipfile.ZipFile(sys.argv[1]).namelist())" \
      build/win32/packages/rfstack-*-win32-debug.zip "$(basename "$f").debug" ||
      { echo "no debug file for $(basename "$f")"; code=1; }
  done
  rm -rf "$(dirname "$dir")"
  # The MSI is built with the tree and tried out by the Windows tier (packaging.msi).
  ls build/win32/packages/rfstack-*-win32.msi >/dev/null || code=1
  return "$code"
}
step "Linux package" cpack --preset release >/dev/null && step "Linux package" check_linux_package
# The Debian packages from the deb tree (built above with the other presets), checked by lintian:
# no error and no warning (the findings that stand are overridden in the packages, with reasons:
# cmake/packaging/debian/lintian-overrides.in). scripts/fresh-machine.sh installs and tries them.
make_debian_packages() {
  rm -rf build/deb/packages  # no package of an earlier version may be checked or installed
  cpack --preset deb >/dev/null
}
check_debian_packages() {
  local debs tmp d code=0
  debs=$(ls build/deb/packages/*.deb) || return 1
  # shellcheck disable=SC2086
  lintian --fail-on error,warning $debs || return 1
  # cmake --install gives what the packages hold, in the same places.
  tmp=$(mktemp -d)
  DESTDIR=$tmp/root cmake --install build/deb >/dev/null || code=1
  (cd "$tmp/root" && find . ! -type d | sed 's|^\.||' | sort) >"$tmp/installed"
  for d in $debs; do dpkg-deb -c "$d"; done | awk '$1 !~ /^d/ { print $6 }' | sed 's|^\.||' |
    sort >"$tmp/packaged"
  diff "$tmp/installed" "$tmp/packaged" || code=1
  rm -rf "$tmp"
  return "$code"
}
step "Debian packages" make_debian_packages && step "Debian packages" check_debian_packages
step "Windows package" cpack --preset win32 >/dev/null && step "Windows package" check_windows_package

# The main-job commands must end with their success line.
main_job() {
  local script=$1 log
  log=$(mktemp)
  bash "$script" 2>&1 | tee "$log"
  tail -n 1 "$log" | grep -q "^demo.*: ok" || { rm -f "$log"; return 1; }
  rm -f "$log"
}
step "main job (demo.sh)" main_job scripts/demo.sh
step "main job under Wine (demo-wine.sh)" main_job scripts/demo-wine.sh

print_times
if [ ${#failed[@]} -ne 0 ]; then
  printf 'FAILED: %s\n' "${failed[@]}"
  exit 1
fi
echo "all test tiers passed"
