# Helpers shared by demo.sh and demo-wine.sh, sourced by both. The caller sets `demo` (the name
# in front of messages), `program` (the command's name in them) and `prompt` (the command line
# shown before each step's arguments), and defines run_skerrick ARGS... (runs the command, its
# output on stdout and stderr) and, if it has more to clean up at exit, demo_extra_cleanup.
# shellcheck shell=bash disable=SC2034,SC2154  # the caller sets and reads the shared names

work=$(mktemp -d)
sim_pid=
demo_cleanup() {
  if [ -n "$sim_pid" ]; then
    kill "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
  if declare -F demo_extra_cleanup >/dev/null; then
    demo_extra_cleanup
  fi
}
trap demo_cleanup EXIT

fail() {
  echo "$demo: FAILED: $*" >&2
  exit 1
}

# start_simulator [--quiet] RFSIM ARGS...: starts the simulator (its stderr discarded with
# --quiet) and sets `device` to its first line, the line it serves.
start_simulator() {
  local quiet=
  if [ "$1" = --quiet ]; then
    quiet=1
    shift
  fi
  mkfifo "$work/sim.out"
  if [ -n "$quiet" ]; then
    "$@" >"$work/sim.out" 2>/dev/null &
  else
    "$@" >"$work/sim.out" &
  fi
  sim_pid=$!
  exec 3<"$work/sim.out"
  read -r -t 10 device <&3 || fail "the simulator did not start"
}

# step WANT ARGS...: runs one skerrick command, shows it and its output (in $work/step.out); the
# exit code must be WANT.
step() {
  local want=$1
  shift
  echo
  echo "$prompt $*"
  local code=0
  run_skerrick "$@" </dev/null >"$work/raw.out" 2>&1 || code=$?
  tr -d '\r' <"$work/raw.out" >"$work/step.out"
  sed 's/^/  /' "$work/step.out"
  [ "$code" = "$want" ] || fail "$program $* ended with $code, wanted $want"
}
output_has() {
  grep -q -- "$1" "$work/step.out" || fail "no '$1' in the output"
}

# The card session both demos show: the card number (into `card`), a block written and read
# back, the purse, a dump into DUMP (checked by CHECK DUMP DATA), the key change and the second
# change refused, since it logs in with the initial key as key B, which the first one replaced.
card_session() {
  local dump=$1 check=$2
  step 0 card
  card=$(sed -n 's/^card number: //p' "$work/step.out")
  [ ${#card} = 8 ] || fail "no card number"

  local data=48656C6C6F2C2063617264210000BEEF
  step 0 write 4 "$data" read 4
  output_has "block 4: $data"

  step 0 purse write 000003E8 purse read
  output_has "purse: 000003E80000000000000000000000"

  step 0 dump "$dump"
  output_has "64 of 64 blocks read"
  "$check" "$dump" "$data"

  local cardno=${card}00000000 base=0123456789ABCDEF
  step 0 key change "$cardno" "$base"
  output_has "keys of sectors 2 and 3 changed"
  step 1 key change "$cardno" "$base"
  output_has "6300: authentication failed"
}
