#!/usr/bin/env bash
# Runs a command with COM ports of the Wine prefix mapped to one pty responder.
#
#   with_responder.sh RESPONDER "RESPONDER OPTIONS" "COM NUMBERS" MARKER COMMAND...
#
# The responder runs for the command's life only; its mappings are removed afterwards. A
# non-empty MARKER must appear in the command's output: Wine can end with status 0 without the
# program having finished.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
responder=$1 options=$2 coms=$3 marker=$4
shift 4
# shellcheck source=../../wine/wine-env.sh
source "$here/../../wine/wine-env.sh"
[ -x "$responder" ] || { echo "with_responder: no responder at $responder (build the native tree first)" >&2; exit 1; }
rf_wine_prefix_ready

tmp=$(mktemp -d)
pid=
cleanup() {
    [ -n "$pid" ] && kill -TERM "$pid" 2>/dev/null && wait "$pid" 2>/dev/null || true
    rm -rf "$tmp"
}
trap cleanup EXIT

links=()
for n in $coms; do
    links+=(--link "$WINEPREFIX/dosdevices/com$n")
done
# shellcheck disable=SC2086
"$responder" --timeout 600 $options "${links[@]}" >"$tmp/path" </dev/null &
pid=$!
for _ in $(seq 50); do
    [ -s "$tmp/path" ] && break
    kill -0 "$pid" 2>/dev/null || { echo "with_responder: the responder failed to start" >&2; exit 1; }
    sleep 0.1
done
[ -s "$tmp/path" ] || { echo "with_responder: the responder did not report its line" >&2; exit 1; }

status=0
"$@" 2>&1 | tee "$tmp/output" || status=$?
if [ "$status" = 0 ] && [ -n "$marker" ] && ! grep -qF -- "$marker" "$tmp/output"; then
    echo "with_responder: the output lacks '$marker'" >&2
    status=1
fi
exit "$status"
