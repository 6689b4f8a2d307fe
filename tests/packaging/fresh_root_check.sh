#!/usr/bin/env bash
# The Debian packages as a user gets them, on a Debian 12 system (run as root, on a machine or
# in a chroot that may be changed: it installs packages and adds a user):
#   1. apt-get install ./*.deb resolves the declared dependencies from the archive; every
#      library our programs and libraries load at start comes from a package they depend on;
#   2. as an unprivileged user: `skerrick --device <rfsim's pty> card` finds the card; a C
#      program built with `pkg-config --cflags --libs skerrick` and a CMake project with
#      find_package(rfstack) read the card number; pavona-bridge, started with the installed
#      /etc/pavona-bridge.json naming one origin and the folders and environment of its user
#      unit, answers that origin through the installed driver library (card number, and settings
#      written and read back from the first call) and refuses another;
#   3. apt-get remove leaves only the settings file (a conffile), purging no file of the
#      packages at all.
#
#   bash tests/packaging/fresh_root_check.sh [FOLDER]   FOLDER: the .deb files (build/deb/packages)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
debs=$(realpath "${1:-$root/build/deb/packages}")
packages=(libskerrick1 librfdll32-1 libtumbrel1 librfstack-dev rfstack-tools)
user=rfcheck
uid_card=4C7E0A93  # the simulated card's serial number, not rfsim's default

if [ "$(id -u)" -ne 0 ]; then
  echo "fresh_root_check: run as root (it installs packages)" >&2
  exit 1
fi
say() { echo "fresh_root_check: $*"; }
fail() {
  echo "fresh_root_check: FAILED: $*" >&2
  exit 1
}

work=$(mktemp -d /tmp/fresh_root_check.XXXXXX)
chmod 755 "$work"
pids=()
cleanup() {
  local p
  for p in "${pids[@]}"; do
    kill "$p" 2>/dev/null || true
    wait "$p" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT

export DEBIAN_FRONTEND=noninteractive
apt_get() { apt-get -o DPkg::Lock::Timeout=600 -y -qq --no-install-recommends "$@"; }

# --- 1. install -----------------------------------------------------------------------------
for p in "${packages[@]}"; do
  compgen -G "$debs/${p}_*.deb" >/dev/null || fail "no ${p}_*.deb in $debs"
done
cp "$debs"/*.deb "$work/"
chmod 644 "$work"/*.deb
say "installing ${packages[*]} with apt-get"
apt_get update >/dev/null
(cd "$work" && apt_get install ./*.deb >"$work/apt.log" 2>&1) || {
  cat "$work/apt.log"
  fail "apt-get install ./*.deb"
}
# What a developer and this check need besides: a compiler, pkg-config, CMake.
apt_get install gcc libc6-dev pkgconf cmake make >/dev/null

# Every shared library loaded at start by an ELF file of ours belongs to one of our packages or
# to a package in the dependency closure of the package holding that file.
closure_of() {
  apt-cache depends --recurse --no-recommends --no-suggests --no-conflicts --no-breaks \
    --no-replaces --no-enhances --installed "$1" 2>/dev/null | sed -n 's/^\([^ <][^ ]*\)$/\1/p' |
    sed 's/:.*//' | sort -u
}
for p in "${packages[@]}"; do
  closure=$(closure_of "$p")
  while read -r f; do
    [ -f "$f" ] && [ ! -L "$f" ] || continue
    [ "$(head -c 4 "$f" | od -An -c | tr -d ' ')" = '177ELF' ] || continue
    while read -r lib; do
      owner=$(dpkg -S "$(realpath "$lib")" 2>/dev/null | head -n 1 | sed 's/:.*//') ||
        owner=
      [ -n "$owner" ] || owner=$(dpkg -S "$lib" 2>/dev/null | head -n 1 | sed 's/:.*//')
      [ -n "$owner" ] || fail "$f loads $lib, which no package holds"
      grep -qx "$owner" <<<"$closure" ||
        fail "$f (package $p) loads $lib from $owner, which $p does not depend on"
    done < <(ldd "$f" | sed -n 's/.*=> \(\/[^ ]*\) .*/\1/p')
    ! ldd "$f" | grep 'not found' || fail "$f (package $p) needs a library that is not installed"
  done < <(dpkg -L "$p")
done
say "dependencies: every library loaded at start comes from a declared dependency"

# The loader's cache knows the sonames (the packages' ldconfig trigger ran).
for so in libSkerrick.so.1 libRFDLL32.so.1 libTumbrel.so.1; do
  ldconfig -p | grep -q "^[[:space:]]*$so " || fail "$so is not in the loader's cache"
done

# Every installed program has its manual page.
for prog in $(dpkg -L rfstack-tools | grep '^/usr/bin/'); do
  [ -f "/usr/share/man/man1/$(basename "$prog").1.gz" ] || fail "no manual page for $prog"
done

# The user unit is one systemd accepts (where systemd is installed).
if command -v systemd-analyze >/dev/null; then
  systemd-analyze verify --man=no /usr/lib/systemd/user/pavona-bridge.service ||
    fail "systemd-analyze verify pavona-bridge.service"
fi

# Every file of ours, for the checks after removing and purging.
{
  for p in "${packages[@]}"; do dpkg -L "$p"; done
  dpkg-query -W -f='${Conffiles}\n' rfstack-tools | awk 'NF { print $1 }'
} | sort -u >"$work/files"

# --- 2. as a user -----------------------------------------------------------------------------
id "$user" >/dev/null 2>&1 || useradd --create-home --shell /bin/bash "$user"
home=$(getent passwd "$user" | cut -d: -f6)
as_user() { runuser -u "$user" -- env -i HOME="$home" PATH=/usr/bin:/bin LANG=C.UTF-8 "$@"; }
# The same, to be put in the background (`as_user_exec ... &`): the subshell becomes runuser, so
# $! is the pid of runuser itself, which passes SIGTERM on (as_user there would leave $! the pid
# of a subshell that dies alone).
as_user_exec() { exec runuser -u "$user" -- env -i HOME="$home" PATH=/usr/bin:/bin LANG=C.UTF-8 "$@"; }

# The simulator, started by the user, serves the card on a pseudo-terminal the user owns.
mkfifo "$work/sim.out"
chmod 666 "$work/sim.out"
as_user rfsim --uid "$uid_card" --timeout 300 >"$work/sim.out" 2>"$work/sim.err" &
pids+=($!)
read -r -t 10 pty <"$work/sim.out" || fail "rfsim printed no pseudo-terminal"
say "rfsim serves the card $uid_card on $pty"

as_user skerrick --device "$pty" card >"$work/skerrick.out" 2>&1 || {
  cat "$work/skerrick.out"
  fail "skerrick --device $pty card"
}
grep -qx "card number: $uid_card" "$work/skerrick.out" || {
  cat "$work/skerrick.out"
  fail "skerrick did not print the card number $uid_card"
}
say "skerrick (installed) finds the card: $(cat "$work/skerrick.out")"

# A C program against the -dev package: the driver's calls by their header, linked by name.
mkdir -p "$work/dev/cmake"
cat >"$work/dev/cardnum.c" <<'EOF'
#include <stdio.h>
#include <skerrick.h>

int main(void) {
    char number[16] = {0};
    link_begin();
    const int linked = rf_link_com(2);
    const int found = linked == 0 ? rf_card() : -1;
    if (found != 0 || rf_rd_cardnum(number) != 0) {
        fprintf(stderr, "link %d, card %d\n", linked, found);
        link_end();
        return 1;
    }
    printf("%s\n", number);
    return link_end() == 0 ? 0 : 1;
}
EOF
cat >"$work/dev/cmake/CMakeLists.txt" <<'EOF'
cmake_minimum_required(VERSION 3.16)
project(cardnum C)
find_package(rfstack 1.0 REQUIRED)
add_executable(cardnum ../cardnum.c)
target_link_libraries(cardnum PRIVATE rfstack::Skerrick)
EOF
chown -R "$user" "$work/dev"
as_user sh -c "cd '$work/dev' && cc -o cardnum-pc cardnum.c \$(pkg-config --cflags --libs skerrick)" ||
  fail "building with pkg-config --cflags --libs skerrick"
as_user sh -c "cd '$work/dev/cmake' && cmake -S . -B build >/dev/null && cmake --build build >/dev/null" ||
  fail "building the CMake project with find_package(rfstack)"
for prog in "$work/dev/cardnum-pc" "$work/dev/cmake/build/cardnum"; do
  number=$(as_user env SKERRICK_COM3="$pty" "$prog") || fail "$prog could not read the card"
  [ "$number" = "$uid_card" ] || fail "$prog read '$number', not $uid_card"
done
linked=$(ldd "$work/dev/cardnum-pc" | grep -cE 'libSkerrick\.so\.1 => /(usr/)?lib/') || true
[ "$linked" = 1 ] || fail "the program is not linked against the installed libSkerrick.so.1"
say "C program (pkg-config) and CMake project (find_package(rfstack)) read $uid_card"

# pavona-bridge with the installed settings file, one origin listed, any free port.
origin=http://till.example.test:8080
cat >/etc/pavona-bridge.json <<EOF
{
  "port": 0,
  "origins": [{"origin": "$origin"}]
}
EOF
# As its user unit starts it (systemd is not running here): the folders its StateDirectory= names
# made under the user's state folder (%S) and nothing else, its Environment= set.
unit=/usr/lib/systemd/user/pavona-bridge.service
state="$home/.local/state"
for folder in $(sed -n 's/^StateDirectory=//p' "$unit"); do
  as_user mkdir -p -m 0700 "$state/$folder"
done
settings_env=$(sed -n 's/^Environment=//p' "$unit" | sed "s|%S|$state|g")
[ "$settings_env" = "PAVONA_SETTINGS_ROOT=$state/pavona" ] ||
  fail "the unit's settings store is not under its state folder: $settings_env"
mkfifo "$work/bridge.out"
chmod 666 "$work/bridge.out"
as_user_exec env SKERRICK_COM3="$pty" "$settings_env" pavona-bridge \
  >"$work/bridge.out" 2>"$work/bridge.log" &
pids+=($!)
read -r -t 10 listening <"$work/bridge.out" || {
  cat "$work/bridge.log"
  fail "pavona-bridge did not start"
}
port=$(sed -n 's|.*http://127.0.0.1:\([0-9]*\)/call.*|\1|p' <<<"$listening")
[ -n "$port" ] || fail "no port in '$listening'"
grep -q "settings /etc/pavona-bridge.json" "$work/bridge.log" || fail "the bridge did not read /etc/pavona-bridge.json"
grep -q "driver library /usr/lib/.*/pavona-bridge/libRFDLL32.so$" "$work/bridge.log" || {
  cat "$work/bridge.log"
  fail "the bridge did not load the installed driver library"
}

# One request on its own connection (bash's /dev/tcp: nothing to install); prints the response.
call() {
  local from=$1 body=$2
  exec 5<>"/dev/tcp/127.0.0.1/$port"
  printf 'POST /call HTTP/1.1\r\nHost: 127.0.0.1:%s\r\nOrigin: %s\r\nContent-Type: application/json\r\nContent-Length: %s\r\nConnection: close\r\n\r\n%s' \
    "$port" "$from" "${#body}" "$body" >&5
  timeout 20 cat <&5
  exec 5<&-
}
# The settings methods work from the first call, in the store the unit made.
for step in '{"method": "rf_link_com", "args": [2]}=0|' '{"method": "rf_card", "args": []}=0|' \
            "{\"method\": \"rf_rd_cardnum\", \"args\": []}=0|$uid_card|" \
            '{"method": "writeCommReg", "args": [13]}=0|' '{"method": "writeCommIni", "args": [14]}=0|' \
            '{"method": "readCommReg", "args": []}=0|13|' '{"method": "readCommIni", "args": []}=0|14|'; do
  body=${step%%=*}
  want=${step#*=}
  answer=$(call "$origin" "$body")
  grep -q '^HTTP/1.1 200' <<<"$answer" && grep -qF "{\"result\":\"$want\"}" <<<"$answer" || {
    printf '%s\n' "$answer"
    cat "$work/bridge.log"
    fail "the bridge did not answer $body with $want"
  }
done
answer=$(call http://other.example.test '{"method": "rf_rd_cardnum", "args": []}')
grep -q '^HTTP/1.1 403' <<<"$answer" || fail "the bridge answered an origin not listed"
say "pavona-bridge answers $origin with the card number through the installed driver, and its settings writes work from the first call"
for p in "${pids[@]}"; do
  kill "$p" 2>/dev/null || true
  wait "$p" 2>/dev/null || true
done
pids=()

# --- 3. remove, then purge -------------------------------------------------------------------
# left_behind: the files of the list still present (a folder another package holds, or a shared
# one with other contents, may stay).
left_behind() {
  local f
  while read -r f; do
    [ -e "$f" ] || [ -L "$f" ] || continue
    if [ -d "$f" ] && [ ! -L "$f" ] && { dpkg -S "$f" >/dev/null 2>&1 || [ -n "$(ls -A "$f")" ]; }; then
      continue
    fi
    echo "$f"
  done <"$work/files"
}
# Removing keeps the configuration files only (Debian's rule for conffiles), purging them too.
apt_get remove "${packages[@]}" >/dev/null
left=$(left_behind)
[ "$left" = /etc/pavona-bridge.json ] || fail "left after apt-get remove (only the settings file may stay): $left"
# (apt no longer knows packages that came from files once they are removed; dpkg purges them)
mapfile -t configured < <(dpkg-query -W -f='${db:Status-Abbrev} ${Package}\n' "${packages[@]}" 2>/dev/null |
  awk '$1 == "rc" { print $2 }')
dpkg --purge "${configured[@]}" >/dev/null
left=$(left_behind)
[ -z "$left" ] || fail "left after apt-get purge: $left"
say "apt-get remove left only /etc/pavona-bridge.json, purging no file of the packages"
say "ok"
