#!/bin/sh
# Served-console latency benchmark: a key typed at onel-console, attached to a headless door's
# socket, to the first output of the changed screen at onel-console, p50 and p99 of 2000 keys
# at the posting prompt, against the same key at a door's own terminal front end, measured in the
# same run in turns of 100 keys. Three runs; the figure is the median run's. Goal: the viewer's
# p99 at most 1.5 times the front end's.
# Run after `make bench` (or name another build directory: bench/console-latency.sh DIR).
set -e
. "$(dirname "$0")/line-common.sh"
need_console_probe
keys=${KEYS:-2000}
runs=
for run in 1 2 3; do
    out=$("$console_probe" latency "$build" "$work" "$keys")
    line=$(awk -v v50="$(value viewer_p50_us)" -v v99="$(value viewer_p99_us)" \
        -v f50="$(value frontend_p50_us)" -v f99="$(value frontend_p99_us)" 'BEGIN {
        printf "%.3f %.1f %.1f %.1f %.1f", v99 / f99, v50, v99, f50, f99 }')
    echo "$line" | awk -v run="$run" '{
        printf "console run %d: viewer p50 %.1f us, p99 %.1f us; front end p50 %.1f us, p99 %.1f us\n",
            run, $2, $3, $4, $5 }'
    runs="$runs$line
"
done
printf "%s" "$runs" | sort -n | sed -n 2p | awk '{
    printf "console: median run: viewer p50 %.1f us, p99 %.1f us; front end p50 %.1f us, p99 %.1f us\n",
        $2, $3, $4, $5
    printf "console: ratio p50 %.2f, p99 %.2f; goal: p99 ratio at most 1.5: %s\n", $2 / $4, $1,
        ($1 <= 1.5) ? "met" : "MISSED"
}'
