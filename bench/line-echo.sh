#!/bin/sh
# Echo line benchmark: the latency from a key sent over loopback to its echo at the posting
# prompt, p50 and p99 of 2000 keys, against a bare echo server that waits in poll(), measured by
# the same client in the same run, in turns of 100 keys. Three runs; the figure is the median
# run's. Goal: our p99 at most 1.5 times the reference's p99.
# Run after `make bench` (or name another build directory: bench/line-echo.sh DIR).
set -e
. "$(dirname "$0")/line-common.sh"
keys=${KEYS:-2000}
measure() {
    start_door
    out=$("$probe" echo "$port" "$keys")
    stop_door
}
ratio_runs echo measure door reference door "poll() echo server"
