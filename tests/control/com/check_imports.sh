#!/usr/bin/env bash
# Pavona.dll imports system DLLs only: the C++ runtime is linked in and no framework runtime is used.
#
#   check_imports.sh OBJDUMP DLL
set -euo pipefail
imports=$("$1" -p "$2" | sed -n 's/^[[:space:]]*DLL Name: //p')
grep -qix 'kernel32.dll' <<<"$imports" || { echo "FAIL: no import table read from $2" >&2; exit 1; }
fail=0
while read -r name; do
  case "${name,,}" in
    kernel32.dll | advapi32.dll | msvcrt.dll | ole32.dll | oleaut32.dll | user32.dll) ;;
    *) echo "FAIL: $2 imports $name" >&2; fail=1 ;;
  esac
done <<<"$imports"
[ "$fail" = 0 ] && echo "imports: $(tr '\n' ' ' <<<"$imports")"
exit "$fail"
