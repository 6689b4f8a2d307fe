#!/usr/bin/env bash
# The driver library needs no PC/SC library to load: nothing of pcsc-lite among its needed
# libraries, and no PC/SC function among its undefined symbols (it opens libpcsclite at run
# time, on the first PC/SC port).
#
#   check_no_pcsc_link.sh LIBRARY
set -euo pipefail
lib=$1
needed=$(readelf -d "$lib" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
[ -n "$needed" ] || { echo "FAIL: no NEEDED entries read from $lib" >&2; exit 1; }
if grep -i pcsc <<<"$needed"; then
    echo "FAIL: $lib needs a PC/SC library" >&2
    exit 1
fi
if nm -D --undefined-only "$lib" | grep -E ' SCard'; then
    echo "FAIL: $lib refers to PC/SC functions at link time" >&2
    exit 1
fi
echo "$(basename "$lib"): no PC/SC library needed ($(tr '\n' ' ' <<<"$needed"))"
