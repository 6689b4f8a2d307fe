#!/usr/bin/env bash
# The DLL's export table holds exactly the expected names at the expected ordinals, and its
# import table names system DLLs only (the C++ runtime is linked in).
#
#   check_dll_tables.sh OBJDUMP DLL "ORDINAL NAME" ...
set -euo pipefail
objdump=$1 dll=$2
shift 2
dump=$("$objdump" -p "$dll")
fail=0

base=$(sed -n 's/^Export Address Table -- Ordinal Base \([0-9]*\).*/\1/p' <<<"$dump")
[ -n "$base" ] || { echo "FAIL: no export table in $dll" >&2; exit 1; }

# "[   3] link_begin" lines: the bracket holds the ordinal less the base.
got_named=$(sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' <<<"$dump" |
    sed -n 's/^[[:space:]]*\[[[:space:]]*\([0-9]*\)\][[:space:]]*\(.*\)$/\1 \2/p' |
    while read -r index name; do echo "$((index + base)) $name"; done | sort -n)
want=$(printf '%s\n' "$@" | sort -n)
if [ "$got_named" != "$want" ]; then
    echo "FAIL: exported names differ from the expected table" >&2
    diff <(echo "$want") <(echo "$got_named") >&2 || true
    fail=1
fi

# Every entry of the address table must be one of the named ones (no ordinal-only exports).
slots=$(sed -n '/^Export Address Table -- Ordinal Base/,/^$/p' <<<"$dump" | grep -c 'Export RVA' || true)
if [ "$slots" != "$#" ]; then
    echo "FAIL: $slots export address entries, want $#" >&2
    fail=1
fi

imports=$(sed -n 's/^[[:space:]]*DLL Name: //p' <<<"$dump")
grep -qix 'kernel32.dll' <<<"$imports" || { echo "FAIL: KERNEL32.dll not imported (tables unreadable?)" >&2; fail=1; }
while read -r name; do
    case "${name,,}" in
        kernel32.dll | msvcrt.dll | ntdll.dll | advapi32.dll | user32.dll | ucrtbase.dll | api-ms-win-*.dll) ;;
        *)
            echo "FAIL: $dll imports $name, which is not a system DLL" >&2
            fail=1
            ;;
    esac
done <<<"$imports"
[ "$fail" = 0 ] && echo "$(basename "$dll"): export and import tables as expected"
exit "$fail"
