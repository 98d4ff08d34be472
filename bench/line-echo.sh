#!/bin/sh
# Echo line benchmark: the latency from a key sent over loopback to its echo at the posting
# prompt, p50 and p99 of 2000 keys, against a bare echo server that waits in poll(), measured by
# the same client in the same run, in turns of 100 keys. Three runs; the figure is the median
# run's. Goal: our p99 at most 1.5 times the reference's p99.
# Run after `make bench` (or name another build directory: bench/line-echo.sh DIR).
set -e
. "$(dirname "$0")/line-common.sh"
keys=2000
runs=
for run in 1 2 3; do
    start_door
    out=$("$probe" echo "$port" "$keys")
    stop_door
    line=$(awk -v d50="$(value door_p50_us)" -v d99="$(value door_p99_us)" \
        -v r50="$(value reference_p50_us)" -v r99="$(value reference_p99_us)" 'BEGIN {
        printf "%.3f %.1f %.1f %.1f %.1f", d99 / r99, d50, d99, r50, r99 }')
    echo "$line" | awk -v run="$run" '{
        printf "echo run %d: door p50 %.1f us, p99 %.1f us; poll() server p50 %.1f us, p99 %.1f us\n",
            run, $2, $3, $4, $5 }'
    runs="$runs$line
"
done
printf "%s" "$runs" | sort -n | sed -n 2p | awk '{
    printf "echo: median run: door p50 %.1f us, p99 %.1f us; poll() echo server p50 %.1f us, p99 %.1f us\n",
        $2, $3, $4, $5
    printf "echo: ratio p50 %.2f, p99 %.2f; goal: p99 ratio at most 1.5: %s\n", $2 / $4, $1,
        ($1 <= 1.5) ? "met" : "MISSED"
}'
