#!/usr/bin/env bash
# pavona-bridge's command line and start: --help and --version exit 0; a malformed command line
# exits 2; a missing, unreadable, malformed or not regular settings file (a FIFO is never
# waited on) is a message naming the file and exit 1, the service never listening; a port that
# another program holds is named, with how to move it, and exit 3; the log names the driver
# file loaded from the folder in the settings, from the installed driver folder beside the
# program, or every place looked.
#
#   bridge_command_line_test.sh BRIDGE RFDLL32_LIBRARY VERSION
set -uo pipefail
bridge=$1 driver=$2 version=$3
work=$(mktemp -d)
pids=()
cleanup() {
  local p
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; wait "$p" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT
failures=0
check() {  # check DESCRIPTION COMMAND...: counts a failure when COMMAND fails
  local what=$1
  shift
  if ! "$@"; then
    echo "FAIL: $what"
    failures=$((failures + 1))
  fi
}
# run WANT_EXIT ARGS...: runs the bridge (which must end by itself), output in $work/out, $work/err
run() {
  local want=$1 code=0
  shift
  timeout 20 "$bridge" "$@" >"$work/out" 2>"$work/err" </dev/null || code=$?
  if [ "$code" != "$want" ]; then
    echo "FAIL: pavona-bridge $* ended with $code, wanted $want"
    sed 's/^/  /' "$work/out" "$work/err"
    failures=$((failures + 1))
    return 1
  fi
}
has() { grep -qF -- "$2" "$work/$1"; }

run 0 --help && check "--help prints the usage" has out "Usage: pavona-bridge [--config FILE] [--port N]"
check "--help names the default settings file" grep -q -- "--config FILE .*(default: /.*pavona-bridge.json)" "$work/out"
run 0 --version && check "--version prints the version" grep -qx "pavona-bridge $version" "$work/out"
run 2 --bogus && check "an unknown argument is named" has err "unknown argument: --bogus"
run 2 --config && check "--config without a value" has err "--config needs a value"
run 2 --port 70000 && check "a port out of range" has err "not a port number: 70000"

# Settings that must stop the service: never listening, a message naming the file.
mkdir "$work/folder"
printf '{"origins": [{"origin": "*"}]}' >"$work/star.json"
printf '{"origins": [{"origin": "https://a.example"}], "origin": 1}' >"$work/typo.json"
printf '{"origins": [' >"$work/cut.json"
: >"$work/empty.json"
printf '{"origins": []}' >"$work/unreadable.json"
chmod 000 "$work/unreadable.json"
mkfifo "$work/fifo.json"
printf '{"driverFolder": "drivers"}' >"$work/relative.json"
for bad in missing.json folder star.json typo.json cut.json empty.json unreadable.json fifo.json \
  relative.json; do
  # root reads any file: the unreadable case holds only for other users
  if [ "$bad" = unreadable.json ] && [ "$(id -u)" = 0 ]; then continue; fi
  run 1 --config "$work/$bad" --port 0 || continue
  check "$bad: the file is named" has err "$work/$bad"
  check "$bad: not started" has err "not started: the service runs only with a valid settings file"
  check "$bad: never listening" test ! -s "$work/out"
done
run 1 --config "$work/fifo.json" &&
  check "a FIFO is refused as such" has err "$work/fifo.json is not a regular file"
run 1 --config "$work/relative.json" &&
  check "a relative driverFolder is refused" has err '"driverFolder" must be an absolute folder name: drivers'
check "a missing file says so" grep -q "$work/missing.json: No such file or directory" <(run 1 --config "$work/missing.json"; cat "$work/err")

# start PROGRAM [CONFIG]: starts the bridge on a free port (with its default settings file when
# no CONFIG is given), waits for its listening line, stops it.
start() {
  local fifo=$work/fifo.${#pids[@]} code=0 config=()
  [ -n "${2:-}" ] && config=(--config "$2")
  mkfifo "$fifo"
  "$1" "${config[@]}" --port 0 >"$fifo" 2>"$work/log" </dev/null &
  pids+=($!)
  if ! read -r -t 20 _ <"$fifo"; then
    echo "FAIL: $1 ${config[*]} did not start"
    sed 's/^/  /' "$work/log"
    failures=$((failures + 1))
    return 1
  fi
  kill "${pids[-1]}"
  wait "${pids[-1]}" || code=$?
  check "${2:-default settings}: stopped by SIGTERM with exit 0" test "$code" = 0
}

# A port another program holds (here, another bridge): named, with how to move it; exit 3.
printf '{"origins": []}' >"$work/held.json"
mkfifo "$work/holder.out"
"$bridge" --config "$work/held.json" --port 0 >"$work/holder.out" 2>/dev/null </dev/null &
pids+=($!)
if read -r -t 20 listening <"$work/holder.out"; then
  held=$(sed -n 's|.*http://127.0.0.1:\([0-9]*\)/call.*|\1|p' <<<"$listening")
  run 3 --config "$work/held.json" --port "$held" &&
    check "a held port is named with how to move it" grep -q \
      "127.0.0.1 port $held is held by another program.*--port N" "$work/err"
  check "a held port: never listening" test ! -s "$work/out"
else
  echo "FAIL: the bridge holding a port did not start"
  failures=$((failures + 1))
fi

# The folder named in the settings.
mkdir "$work/drivers"
cp "$driver" "$work/drivers/libRFDLL32.so"
printf '{"origins": [{"origin": "https://a.example"}], "driverFolder": "%s"}' "$work/drivers" \
  >"$work/named.json"
start "$bridge" "$work/named.json" &&
  check "the driver from driverFolder is named" has log "driver library $work/drivers/libRFDLL32.so"

# The installed layout: the program in bin/, its driver folder lib/<multiarch>/pavona-bridge.
mkdir -p "$work/prefix/bin"
cp "$bridge" "$work/prefix/bin/pavona-bridge"
printf '{"origins": []}' >"$work/none.json"
start "$work/prefix/bin/pavona-bridge" "$work/none.json" &&
  check "no driver: every place looked is named" grep -q "no driver library loaded.*looked for \
$work/prefix/bin/libRFDLL32.so, $work/prefix/lib/.*pavona-bridge/libRFDLL32.so, then for \
libRFDLL32.so in the system's library search path" "$work/log"
check "no origin listed: said so" has log "no origin is listed in the settings: every page is refused"
folder=$(sed -n "s|.*, \($work/prefix/lib/.*pavona-bridge\)/libRFDLL32.so, then.*|\1|p" "$work/log")
if [ -n "$folder" ]; then
  mkdir -p "$folder"
  cp "$driver" "$folder/libRFDLL32.so"
  start "$work/prefix/bin/pavona-bridge" "$work/none.json" &&
    check "the installed driver folder is searched" has log "driver library $folder/libRFDLL32.so"
else
  echo "FAIL: no installed driver folder in the log"
  failures=$((failures + 1))
fi

# Installed under a prefix other than /usr, the default settings file is etc/ beside bin/.
mkdir -p "$work/prefix/etc"
printf '{"origins": [{"origin": "https://b.example", "readOnly": true}]}' \
  >"$work/prefix/etc/pavona-bridge.json"
start "$work/prefix/bin/pavona-bridge" &&
  check "the default settings file of the installed tree is read" \
    has log "settings $work/prefix/etc/pavona-bridge.json"
check "the default settings' origin counted" has log "1 origin(s) allowed"

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "bridge command line: all checks passed"
