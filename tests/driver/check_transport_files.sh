#!/usr/bin/env bash
# The driver files that name a transport's row are its own (named after it), the table
# (transport.h, transport.cpp) and the build list: the state record and the layers above know
# none of them, so a new transport touches nothing else in the driver.
#
#   check_transport_files.sh DRIVER_FOLDER
set -euo pipefail
cd "$1"
rows=$(sed -n 's/^extern const Transport k\([A-Za-z0-9]*\)Transport;.*/\1/p' transport.h)
[ -n "$rows" ] || { echo "FAIL: no rows declared in transport.h" >&2; exit 1; }
status=0
for row in $rows; do
    file=$(tr '[:upper:]' '[:lower:]' <<<"$row")
    grep -q "&k${row}Transport" transport.cpp || { echo "FAIL: k${row}Transport is not in the table" >&2; status=1; }
    while read -r path; do
        case $path in
            ./transport.h | ./transport.cpp | ./CMakeLists.txt | ./"${file}"_*) ;;
            *) echo "FAIL: $path names the ${row} transport's row or file" >&2; status=1 ;;
        esac
    done < <(grep -rlE "k${row}Transport|${file}_transport" .)
done
[ "$status" = 0 ] && echo "PASS: $(wc -w <<<"$rows") rows"
exit "$status"
