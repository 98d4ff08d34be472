#!/bin/sh
# Display line benchmark: a 1 MB ANSI help file shown to a caller over loopback by the headless
# door, in MB/s, against libvterm alone parsing the same bytes into an 80x25 screen in 4 KiB
# chunks. Goal: at least 2 times libvterm's MB/s.
# Each round measures the door and then libvterm, so that the two meet the same conditions on a
# shared machine; the figure is the median of the rounds' ratios (ROUNDS, 15 unless told). The
# best round of each side is shown as well.
# CHARSET=utf8 measures a caller on a UTF-8 terminal instead: the line has ,utf8, and libvterm
# parses the UTF-8 the door sends for the file, as such a terminal does.
# Run after `make bench` (or name another build directory: bench/line-display.sh DIR).
set -e
. "$(dirname "$0")/line-common.sh"
rounds=${ROUNDS:-15}
case ${CHARSET:-cp437} in
cp437) line_option= vterm_mode= ;;
utf8) line_option=,utf8 vterm_mode=utf8 ;;
*)
    echo "CHARSET is cp437 or utf8" >&2
    exit 2
    ;;
esac
rm -f "$work/ONELHELP"
"$probe" make-ansi "$work/ONELHELP.ANS" 1048576
bytes=$(wc -c <"$work/ONELHELP.ANS")
results=
for _ in $(seq "$rounds"); do
    start_door ONEL_COM1=listen:127.0.0.1:0$line_option
    out=$("$probe" display "$port")
    door_seconds=$(value door_seconds)
    door_bytes=$(value door_bytes)
    stop_door
    out=$("$probe" vterm "$work/ONELHELP.ANS" $vterm_mode)
    vterm_seconds=$(value vterm_seconds)
    echo "display: round: door $door_seconds s, libvterm $vterm_seconds s"
    results="$results $door_seconds:$vterm_seconds"
done
echo "$results" | tr ' ' '\n' | grep : | awk -F: -v b="$bytes" -v wire="$door_bytes" -v charset="${CHARSET:-cp437}" '
{ door[NR] = $1; vterm[NR] = $2; ratio[NR] = $2 / $1 }
END {
    n = NR
    for (i = 1; i <= n; i++)
        for (j = i + 1; j <= n; j++)
            if (ratio[j] < ratio[i]) { t = ratio[i]; ratio[i] = ratio[j]; ratio[j] = t }
    median = (n % 2) ? ratio[(n + 1) / 2] : (ratio[n / 2] + ratio[n / 2 + 1]) / 2
    bd = door[1]; bv = vterm[1]
    for (i = 2; i <= n; i++) { if (door[i] < bd) bd = door[i]; if (vterm[i] < bv) bv = vterm[i] }
    printf "display: %s caller: %d bytes (%d on the wire), %d rounds: best door %.1f MB/s (%.4f s), best libvterm %.1f MB/s (%.4f s)\n",
        charset, b, wire, n, b / bd / 1e6, bd, b / bv / 1e6, bv
    printf "display: ratio door/libvterm per round %.2f..%.2f, median %.2f; goal: at least 2: %s\n",
        ratio[1], ratio[n], median, (median >= 2) ? "met" : "MISSED"
}'
