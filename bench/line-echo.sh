#!/bin/sh
# Echo line benchmark: the latency from a key sent over loopback to its echo at the posting
# prompt, p50 and p99 of 2000 keys, against a bare echo server that waits in poll(), measured by
# the same client in the same run. Goal: our p99 at most 1.5 times the reference's p99.
# Run after `make build` (or name another build directory: bench/line-echo.sh DIR).
set -e
. "$(dirname "$0")/line-common.sh"
keys=2000
start_door
door_out=$("$probe" echo "$port" "$keys")
stop_door
ref_out=$("$probe" echo-reference "$keys")
out="$door_out
$ref_out"
awk -v d50="$(value door_p50_us)" -v d99="$(value door_p99_us)" \
    -v r50="$(value reference_p50_us)" -v r99="$(value reference_p99_us)" 'BEGIN {
    printf "echo: door p50 %.1f us, p99 %.1f us; poll() echo server p50 %.1f us, p99 %.1f us\n",
        d50, d99, r50, r99
    printf "echo: ratio p50 %.2f, p99 %.2f; goal: p99 ratio at most 1.5: %s\n", d50 / r50,
        d99 / r99, (d99 / r99 <= 1.5) ? "met" : "MISSED"
}'
