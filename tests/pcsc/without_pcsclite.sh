#!/usr/bin/env bash
# A machine without pcsc-lite still runs the driver: in a private mount namespace whose
# libpcsclite.so.1 is masked, a PC/SC port gives -1 at once and the serial reader still works.
#
#   without_pcsclite.sh SKERRICK RFSIM          (run as root: it needs a mount namespace)
set -euo pipefail
host=$1 rfsim=$2
if [ -z "${RF_IN_NAMESPACE:-}" ]; then
    lib=$(ldconfig -p | sed -n 's/^[[:space:]]*libpcsclite\.so\.1 .*=> //p' | head -n 1)
    [ -n "$lib" ] || { echo "FAIL: libpcsclite.so.1 is not installed to begin with" >&2; exit 1; }
    exec env RF_IN_NAMESPACE=1 RF_PCSCLITE="$(readlink -f "$lib")" \
        unshare --mount --propagation private "$0" "$@"
fi
mount --bind /dev/null "$RF_PCSCLITE"

start=$(date +%s%N)
set +e
out=$("$host" --port 100 card 2>&1)
rc=$?
set -e
ms=$(( ($(date +%s%N) - start) / 1000000 ))
echo "$out"
if [ "$rc" != 5 ] || ! grep -q -- '-1: no serial port open' <<<"$out"; then
    echo "FAIL: a PC/SC port without pcsc-lite should fail the link with -1 (exit 5), got $rc" >&2
    exit 1
fi
[ "$ms" -lt 2000 ] || { echo "FAIL: the refusal took $ms ms" >&2; exit 1; }

# The serial reader in the same namespace.
tmp=$(mktemp -d)
"$rfsim" --timeout 60 >"$tmp/out" 2>"$tmp/err" &
sim=$!
trap 'kill "$sim" 2>/dev/null; wait "$sim" 2>/dev/null; rm -rf "$tmp"' EXIT
for _ in $(seq 100); do
    pty=$(head -n 1 "$tmp/out")
    [ -n "$pty" ] && break
    sleep 0.05
done
[ -n "$pty" ] || { echo "FAIL: rfsim did not start: $(cat "$tmp/err")" >&2; exit 1; }
"$host" --device "$pty" --port 2 card
echo "without pcsc-lite: PC/SC port -1 in $ms ms, serial session fine"
