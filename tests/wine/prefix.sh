#!/usr/bin/env bash
# ctest fixture for the windows tier: "up" creates the prefix and keeps its server warm,
# "down" stops that server.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=wine-env.sh
source "$here/wine-env.sh"
case "${1:-}" in
  up)
    command -v wine >/dev/null || { echo "prefix.sh: wine is not installed (run scripts/setup.sh)" >&2; exit 1; }
    rf_wine_prefix_ready
    # The server outlives this test: it must not hold ctest's output pipes open.
    # A server already running for this prefix (another run in the same tree) is fine.
    wineserver -p </dev/null >/dev/null 2>&1 || true
    # Prove a program actually runs in the prefix.
    wine cmd /c exit 0 </dev/null >/dev/null 2>&1
    ;;
  down)
    wineserver -k 2>/dev/null || true
    ;;
  *)
    echo "usage: prefix.sh up|down" >&2
    exit 2
    ;;
esac
