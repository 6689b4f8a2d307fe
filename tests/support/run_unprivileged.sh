#!/usr/bin/env bash
# Runs a test program as an unprivileged user: as nobody (65534) when started as root, as is
# when the caller is not root already. Sets RF_EXPECT_UNPRIVILEGED so the program can check.
# Fails (never skips) when the switch cannot be made.
set -euo pipefail
export RF_EXPECT_UNPRIVILEGED=1
if [ "$(id -u)" -ne 0 ]; then
  exec "$@"
fi
if ! command -v setpriv >/dev/null; then
  echo "run_unprivileged.sh: setpriv (util-linux) is needed to drop root" >&2
  exit 1
fi
exec setpriv --reuid=65534 --regid=65534 --clear-groups -- "$@"
