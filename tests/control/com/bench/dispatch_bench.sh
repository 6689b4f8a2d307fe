#!/usr/bin/env bash
# Registers Pavona.dll beside the test driver in a folder of its own, runs dispatch_bench.js
# under cscript and unregisters again.
#
#   dispatch_bench.sh <Pavona.dll> <test driver RFDLL32.dll>
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
# shellcheck source=../../../wine/wine-env.sh
source "$here/../../../wine/wine-env.sh"
rf_wine_prefix_ready
stage=$PWD/stage-dispatch-bench
rm -rf "$stage"
mkdir -p "$stage"
cp "$1" "$2" "$here/dispatch_bench.js" "$stage/"
trap '(cd "$stage" && wine regsvr32 /s /u Pavona.dll) >/dev/null 2>&1 || true; rm -rf "$stage"' EXIT
(cd "$stage" && wine regsvr32 /s Pavona.dll)
(cd "$stage" && wine cscript //nologo dispatch_bench.js) | tr -d '\r'
