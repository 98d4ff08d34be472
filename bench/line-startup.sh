#!/bin/sh
# Start-up line benchmark: from exec to the first byte on the line (an inherited socket, fd:3) and
# the peak resident memory of the run, median of 20 starts, against echo writing one line to the
# same kind of socket. Goals: under 5 ms to the first byte, under 8 MiB resident.
# Run after `make bench` (or name another build directory: bench/line-startup.sh DIR).
set -e
. "$(dirname "$0")/line-common.sh"
runs=20
median() {
    sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'
}
door_times=
door_rss=
ref_times=
ref_rss=
for _ in $(seq "$runs"); do
    out=$(cd "$work" && HALCYONIX="$work" ONEL_CONSOLE=none ONEL_COM1=fd:3 \
        "$probe" startup "$build/onel")
    door_times="$door_times $(value first_byte_us)"
    door_rss="$door_rss $(value peak_rss_kib)"
    out=$("$probe" startup-reference)
    ref_times="$ref_times $(value first_byte_us)"
    ref_rss="$ref_rss $(value peak_rss_kib)"
done
dt=$(echo $door_times | tr ' ' '\n' | median)
dr=$(echo $door_rss | tr ' ' '\n' | median)
rt=$(echo $ref_times | tr ' ' '\n' | median)
rr=$(echo $ref_rss | tr ' ' '\n' | median)
awk -v dt="$dt" -v dr="$dr" -v rt="$rt" -v rr="$rr" 'BEGIN {
    printf "start-up: first byte after %.2f ms (echo %.2f ms), ratio %.2f; goal under 5 ms: %s\n",
        dt / 1000, rt / 1000, dt / rt, (dt < 5000) ? "met" : "MISSED"
    printf "start-up: peak resident %.2f MiB (echo %.2f MiB), ratio %.2f; goal under 8 MiB: %s\n",
        dr / 1024, rr / 1024, dr / rr, (dr < 8192) ? "met" : "MISSED"
}'
