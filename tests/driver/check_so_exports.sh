#!/usr/bin/env bash
# The shared library's dynamic symbol table defines exactly the names of its Windows .def file:
# nothing of the C++ library (a template instance, a GNU unique symbol) and nothing missing.
#
#   check_so_exports.sh NM LIBRARY DEF
set -euo pipefail
nm=$1 lib=$2 def=$3
got=$("$nm" -D --defined-only "$lib" | awk '{print $NF}' | sort)
want=$(sed -n '/^EXPORTS/,$p' "$def" | sed -e 's/;.*//' -e '/^EXPORTS/d' | awk 'NF {print $1}' | sort)
[ -n "$want" ] || { echo "FAIL: no names in $def" >&2; exit 1; }
if [ "$got" != "$want" ]; then
    echo "FAIL: $(basename "$lib") exports other names than $(basename "$def") lists" >&2
    diff <(echo "$want") <(echo "$got") >&2 || true
    exit 1
fi
echo "$(basename "$lib"): exactly the $(wc -l <<<"$want") names of $(basename "$def")"
