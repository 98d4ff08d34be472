#!/bin/sh
# Display line benchmark: a 1 MB ANSI help file shown to a caller over loopback by the headless
# door, in MB/s, against libvterm alone parsing the same bytes into an 80x25 screen in 4 KiB
# chunks. Goal: at least 2 times libvterm's MB/s.
# Both are measured in turns, ROUNDS times (15 unless told), and each side's best round counts:
# on a shared machine the best round is the one least disturbed by others.
# Run after `make build` (or name another build directory: bench/line-display.sh DIR).
set -e
. "$(dirname "$0")/line-common.sh"
rounds=${ROUNDS:-15}
rm -f "$work/ONELHELP"
"$probe" make-ansi "$work/ONELHELP.ANS" 1048576
bytes=$(wc -c <"$work/ONELHELP.ANS")
door_best=
vterm_best=
for _ in $(seq "$rounds"); do
    start_door
    out=$("$probe" display "$port")
    door_seconds=$(value door_seconds)
    door_bytes=$(value door_bytes)
    stop_door
    out=$("$probe" vterm "$work/ONELHELP.ANS")
    vterm_seconds=$(value vterm_seconds)
    door_best=$(awk -v a="$door_best" -v b="$door_seconds" 'BEGIN { print (a == "" || b < a) ? b : a }')
    vterm_best=$(awk -v a="$vterm_best" -v b="$vterm_seconds" 'BEGIN { print (a == "" || b < a) ? b : a }')
    echo "display: round: door $door_seconds s, libvterm $vterm_seconds s"
done
awk -v b="$bytes" -v wire="$door_bytes" -v ds="$door_best" -v vs="$vterm_best" -v n="$rounds" 'BEGIN {
    door = b / ds / 1e6; vterm = b / vs / 1e6
    printf "display: %d bytes (%d on the wire), best of %d: door %.1f MB/s (%.4f s), libvterm %.1f MB/s (%.4f s)\n",
        b, wire, n, door, ds, vterm, vs
    printf "display: ratio door/libvterm %.2f; goal: at least 2: %s\n", door / vterm,
        (door / vterm >= 2) ? "met" : "MISSED"
}'
