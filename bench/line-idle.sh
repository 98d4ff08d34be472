#!/bin/sh
# Idle line benchmark: the CPU a door uses while it waits at the menu for a remote caller's key,
# from /proc, against the busy poll of a line the DOS original did (one core). Goal: at most 0.1%
# of one core. Run after `make build` (or name another build directory: bench/line-idle.sh DIR).
set -e
. "$(dirname "$0")/line-common.sh"
seconds=10
start_door
out=$("$probe" idle "$port" "$door_pid" "$seconds")
door_cpu=$(value idle_cpu_seconds)
door_wall=$(value idle_wall_seconds)
stop_door
out=$("$probe" idle-reference "$seconds")
ref_cpu=$(value reference_cpu_seconds)
ref_wall=$(value reference_wall_seconds)
awk -v dc="$door_cpu" -v dw="$door_wall" -v rc="$ref_cpu" -v rw="$ref_wall" 'BEGIN {
    door = 100 * dc / dw; ref = 100 * rc / rw
    printf "idle: door %.3f%% of one core (%.4f s CPU in %.1f s); busy poll %.1f%%\n", door, dc, dw, ref
    printf "idle: ratio door/busy poll %.5f; goal: at most 0.1%% of one core: %s\n", door / ref,
        (door <= 0.1) ? "met" : "MISSED"
}'
