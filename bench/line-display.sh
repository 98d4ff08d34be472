#!/bin/sh
# Display line benchmark: a 1 MB ANSI help file shown to a caller over loopback by the headless
# door, in MB/s, against libvterm alone parsing the same bytes into an 80x25 screen in 4 KiB
# chunks. Goal: at least 2 times libvterm's MB/s.
# Run after `make build` (or name another build directory: bench/line-display.sh DIR).
set -e
. "$(dirname "$0")/line-common.sh"
rm -f "$work/ONELHELP"
"$probe" make-ansi "$work/ONELHELP.ANS" 1048576
bytes=$(wc -c <"$work/ONELHELP.ANS")
start_door
out=$("$probe" display "$port")
door_seconds=$(value door_seconds)
door_bytes=$(value door_bytes)
stop_door
out=$("$probe" vterm "$work/ONELHELP.ANS")
vterm_seconds=$(value vterm_seconds)
awk -v b="$bytes" -v wire="$door_bytes" -v ds="$door_seconds" -v vs="$vterm_seconds" 'BEGIN {
    door = b / ds / 1e6; vterm = b / vs / 1e6
    printf "display: %d bytes (%d on the wire): door %.1f MB/s (%.3f s), libvterm %.1f MB/s (%.3f s)\n",
        b, wire, door, ds, vterm, vs
    printf "display: ratio door/libvterm %.2f; goal: at least 2: %s\n", door / vterm,
        (door / vterm >= 2) ? "met" : "MISSED"
}'
