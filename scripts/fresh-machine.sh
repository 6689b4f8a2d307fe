#!/usr/bin/env bash
# Runs the README's two commands on a fresh, minimal Debian 12: bootstraps one
# (debootstrap --variant=minbase bookworm) into a temporary folder, copies the git-tracked files
# of this working tree in, binds /proc, /sys and /dev into it and runs, as root from the tree's
# root inside a chroot, `bash scripts/demo.sh` and then `bash scripts/test.sh`.
# Prints PASS or FAIL for each command, the time of each part, and exits non-zero when either
# fails or cannot run. A further check on the fresh system is one more `run_inside` line below.
#
#   bash scripts/fresh-machine.sh [--keep-going]
#
# The package mirror is the one this machine's own apt sources use for bookworm
# (/etc/apt/sources.list, /etc/apt/sources.list.d/*.list or deb822 *.sources);
# FRESH_MIRROR=<url> overrides it. The folder lives under ${TMPDIR:-/var/tmp}.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
suite=bookworm

if [ "$(id -u)" -ne 0 ]; then
  echo "fresh-machine: run as root (debootstrap, mount and chroot need it)" >&2
  exit 1
fi

say() { echo "fresh-machine: $*"; }

# --- the mirror of this machine's apt sources --------------------------------------------------
# Prints "URI KEYRING" for the first enabled deb entry that serves the suite itself.
host_mirror() {
  local files=()
  [ -f /etc/apt/sources.list ] && files+=(/etc/apt/sources.list)
  local f
  for f in /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] && files+=("$f")
  done
  [ ${#files[@]} -gt 0 ] || return 1
  for f in "${files[@]}"; do
    case "$f" in
      *.sources)
        # deb822: stanzas separated by blank lines; field names are case-insensitive.
        awk -v suite="$suite" '
          function flush() {
            if (types ~ /(^| )deb( |$)/ && (" " suites " ") ~ (" " suite " ") && enabled != "no" && uris != "") {
              split(uris, u, " "); print u[1], signed; found = 1; exit
            }
            types = suites = uris = signed = ""; enabled = "yes"
          }
          BEGIN { enabled = "yes" }
          /^[[:space:]]*#/ { next }
          /^[[:space:]]*$/ { flush(); next }
          /^[^[:space:]]/ {
            key = tolower($1); sub(/:$/, "", key); val = $0; sub(/^[^:]*:[[:space:]]*/, "", val)
            if (key == "types") types = val
            else if (key == "uris") uris = val
            else if (key == "suites") suites = val
            else if (key == "enabled") enabled = tolower(val)
            else if (key == "signed-by" && val ~ /^\//) signed = val
          }
          END { if (!found) flush() }' "$f"
        ;;
      *)
        # One-line form: deb [options] URI suite component...
        awk -v suite="$suite" '
          $1 == "deb" {
            i = 2; signed = ""
            if ($i ~ /^\[/) {
              while (i <= NF) {
                if ($i ~ /^\[?signed-by=/) { s = $i; sub(/^\[?signed-by=/, "", s); sub(/\]$/, "", s); signed = s }
                if ($i ~ /\]$/) { i++; break }
                i++
              }
            }
            if ($(i + 1) == suite) { print $i, signed; exit }
          }' "$f"
        ;;
    esac
  done | head -n 1 | grep .
}

mirror=${FRESH_MIRROR:-}
keyring=
if [ -z "$mirror" ]; then
  if ! read -r mirror keyring < <(host_mirror); then
    echo "fresh-machine: no apt source of this machine serves '$suite'; set FRESH_MIRROR" >&2
    exit 1
  fi
fi
say "mirror $mirror"

# --- debootstrap, installed like every other package of the project ---------------------------
if ! command -v debootstrap >/dev/null; then
  say "installing debootstrap"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq >/dev/null
  apt-get install -y -qq --no-install-recommends debootstrap >/dev/null
fi

# --- the folder, and its removal that never reaches through a mount ---------------------------
work=$(realpath "$(mktemp -d "${TMPDIR:-/var/tmp}/fresh-machine.XXXXXX")")
target=$work/root

# Mount points at or below the folder, deepest first (the kernel escapes spaces as \040).
mounts_below() {
  awk -v t="$target" '{ p = $5; gsub(/\\040/, " ", p); if (p == t || index(p, t "/") == 1) print p }' \
    /proc/self/mountinfo | sort -r
}

# Processes still running with the bootstrapped system as their root (wineserver, a simulator).
stop_processes_inside() {
  local p pids=()
  for p in /proc/[0-9]*; do
    [ "$(readlink "$p/root" 2>/dev/null)" = "$target" ] && pids+=("${p#/proc/}")
  done
  [ ${#pids[@]} -gt 0 ] || return 0
  kill -TERM "${pids[@]}" 2>/dev/null || true
  sleep 2
  kill -KILL "${pids[@]}" 2>/dev/null || true
  sleep 1
}

cleanup() {
  local rc=$? m left
  trap - EXIT INT TERM
  set +e
  stop_processes_inside
  for _ in 1 2 3; do
    while read -r m; do
      [ -n "$m" ] && umount "$m" 2>/dev/null
    done < <(mounts_below)
    [ -z "$(mounts_below)" ] && break
    sleep 1
  done
  left=$(mounts_below)
  if [ -n "$left" ]; then
    # Never delete through a mount: a bound /dev would lose the machine's device nodes.
    echo "fresh-machine: still mounted below $work, left in place:" >&2
    echo "$left" >&2
    exit 1
  fi
  rm -rf --one-file-system "$work"
  exit "$rc"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# --- bootstrap and copy the tree in -----------------------------------------------------------
start=$(date +%s)
say "bootstrapping a minimal Debian 12 into $target"
debootstrap_args=(--variant=minbase)
[ -n "$keyring" ] && [ -f "$keyring" ] && debootstrap_args+=("--keyring=$keyring")
if ! debootstrap "${debootstrap_args[@]}" "$suite" "$target" "$mirror" >"$work/debootstrap.log" 2>&1; then
  tail -n 30 "$work/debootstrap.log" >&2
  echo "fresh-machine: FAIL: debootstrap" >&2
  exit 1
fi
bootstrap_s=$(($(date +%s) - start))
say "bootstrapped in $bootstrap_s s"

# The system's root is a mount point of its own, as on a real machine, so that tests may make
# private mount namespaces inside (unshare --propagation private needs "/" to be a mount).
mount --bind "$target" "$target"
mount --make-private "$target"

# Name resolution for apt inside; no service may start from inside the chroot.
cp -L /etc/resolv.conf "$target/etc/resolv.conf"
printf '#!/bin/sh\nexit 101\n' >"$target/usr/sbin/policy-rc.d"
chmod 755 "$target/usr/sbin/policy-rc.d"

t_copy=$(date +%s)
tree=/root/rfstack
mkdir -p "$target$tree"
# The tracked files as they stand in the working tree (a tracked file deleted there stays out).
git -C "$root" ls-files -z --cached |
  while IFS= read -r -d '' f; do
    if [ -e "$root/$f" ] || [ -L "$root/$f" ]; then printf '%s\0' "$f"; fi
  done |
  tar -C "$root" --null -T - -cf - | tar -C "$target$tree" -xf -
copy_s=$(($(date +%s) - t_copy))
say "copied $(git -C "$root" ls-files --cached | wc -l) tracked files to $tree in $copy_s s"

# --- mounts: /proc and /sys bound, /dev with its pseudo-terminals and shared memory -----------
mount --bind /proc "$target/proc"
mount --rbind /sys "$target/sys"
mount --make-rslave "$target/sys"
mount --rbind /dev "$target/dev"
mount --make-rslave "$target/dev"

# --- the README's two commands ---------------------------------------------------------------
results=("      debootstrap ($bootstrap_s s)" "      copy of the tree ($copy_s s)")
failed=0
run_inside() {
  local name=$1 t0 rc
  shift
  t0=$(date +%s)
  say "== $name"
  # In the background and waited for, so that a signal reaches the traps at once.
  chroot "$target" /usr/bin/env -i HOME=/root USER=root LOGNAME=root SHELL=/bin/bash \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin TERM="${TERM:-dumb}" \
    /bin/bash -c "cd $tree && $*" </dev/null &
  rc=0
  wait $! || rc=$?
  if [ "$rc" -eq 0 ]; then
    results+=("PASS  $name ($(($(date +%s) - t0)) s)")
  else
    results+=("FAIL  $name (exit $rc, $(($(date +%s) - t0)) s)")
    failed=1
  fi
}
run_inside "bash scripts/demo.sh" bash scripts/demo.sh
run_inside "bash scripts/test.sh" bash scripts/test.sh
# The Debian packages test.sh made, installed with apt and tried as a user, then purged.
run_inside "Debian packages (tests/packaging/fresh_root_check.sh)" \
  bash tests/packaging/fresh_root_check.sh build/deb/packages

say "results on a fresh Debian 12 ($(nproc) cores, total $(($(date +%s) - start)) s):"
printf '  %s\n' "${results[@]}"
if [ "$failed" -ne 0 ]; then
  say "FAIL"
  exit 1
fi
say "PASS"
