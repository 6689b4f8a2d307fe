#!/usr/bin/env bash
# Runs a Windows program under Wine in the test prefix, creating the prefix on first use.
#
#   WINEPREFIX   prefix to use (default: wineprefix in the enclosing build tree); 32-bit
#   the rest of the command line is handed to wine unchanged.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=wine-env.sh
source "$here/wine-env.sh"
rf_wine_prefix_ready
exec wine "$@"
