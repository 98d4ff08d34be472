#!/bin/sh
# Work per byte of the display benchmark, counted in instructions by callgrind (valgrind), which
# the load of a shared machine does not move: the door shows a 1 MB and a 2 MB ANSI help file to a
# caller over loopback, and the figure is the difference of the two runs' instructions over the
# difference of their sizes (start-up and menu cancel out). Goal: at most 90 instructions a byte.
# Run after `make bench` (or name another build directory: bench/line-display-instructions.sh DIR).
set -e
. "$(dirname "$0")/line-common.sh"
if ! command -v valgrind >/dev/null; then
    echo "display-instructions: valgrind is not installed (apt-get install valgrind); skipped"
    exit 0
fi
rm -f "$work/ONELHELP"
# instructions BYTES: sets bytes and instructions for a display of about BYTES bytes.
instructions() {
    "$probe" make-ansi "$work/ONELHELP.ANS" "$1"
    bytes=$(wc -c <"$work/ONELHELP.ANS")
    start_door valgrind --tool=callgrind --callgrind-out-file="$work/callgrind.out"
    "$probe" display "$port" >/dev/null
    wait "$door_pid" 2>/dev/null || true
    door_pid=
    instructions=$(callgrind_annotate "$work/callgrind.out" 2>/dev/null |
        awk '/PROGRAM TOTALS/ { gsub(",", "", $1); print $1 }')
}
instructions 1048576
small_bytes=$bytes
small=$instructions
instructions 2097152
awk -v sb="$small_bytes" -v s="$small" -v lb="$bytes" -v l="$instructions" 'BEGIN {
    per = (l - s) / (lb - sb)
    printf "display-instructions: %d instructions for %d bytes, %d for %d: %.1f instructions a byte\n",
        s, sb, l, lb, per
    printf "display-instructions: goal: at most 90 a byte: %s\n", (per <= 90) ? "met" : "MISSED"
}'
