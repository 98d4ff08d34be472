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
measure() {
    out=$("$console_probe" latency "$build" "$work" "$keys")
}
ratio_runs console measure viewer frontend viewer "front end"
