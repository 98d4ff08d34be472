#!/bin/sh
# Served-console idle benchmark: the CPU a headless door uses while it waits at the menu for a
# remote caller's key with onel-console attached to its socket, from /proc (the viewer's own CPU
# is shown beside it). Goal: at most 0.1% of one core for the door.
# Run after `make bench` (or name another build directory: bench/console-idle.sh DIR).
set -e
. "$(dirname "$0")/line-common.sh"
need_console_probe
seconds=${SECONDS_IDLE:-10}
out=$("$console_probe" idle "$build" "$work" "$seconds")
awk -v dc="$(value idle_cpu_seconds)" -v vc="$(value viewer_cpu_seconds)" \
    -v w="$(value idle_wall_seconds)" 'BEGIN {
    door = 100 * dc / w; viewer = 100 * vc / w
    printf "console idle: door %.3f%% of one core (%.4f s CPU in %.1f s); onel-console %.3f%%\n",
        door, dc, w, viewer
    printf "console idle: goal: the door at most 0.1%% of one core: %s\n", (door <= 0.1) ? "met" : "MISSED"
}'
