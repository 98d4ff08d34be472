#!/bin/sh
# Idle line benchmark: the CPU a door uses while it waits at the menu for a remote caller's key,
# and how often it wakes, from /proc/PID/schedstat, against the busy poll of a line the DOS
# original did (one core). Goal: at most 0.03% of one core and about one wake-up a second.
# Run after `make bench` (or name another build directory: bench/line-idle.sh DIR).
set -e
. "$(dirname "$0")/line-common.sh"
seconds=20
start_door
out=$("$probe" idle "$seconds" "$port:$door_pid")
door_cpu=$(value idle_cpu_seconds)
door_wall=$(value idle_wall_seconds)
door_wakeups=$(value idle_wakeups)
stop_door
out=$("$probe" idle-reference "$seconds")
ref_cpu=$(value reference_cpu_seconds)
ref_wall=$(value reference_wall_seconds)
awk -v dc="$door_cpu" -v dw="$door_wall" -v wk="$door_wakeups" -v rc="$ref_cpu" -v rw="$ref_wall" 'BEGIN {
    door = 100 * dc / dw; ref = 100 * rc / rw; rate = wk / dw
    printf "idle: door %.4f%% of one core (%.5f s CPU in %.1f s), %.2f wake-ups a second; busy poll %.1f%%\n",
        door, dc, dw, rate, ref
    printf "idle: goal: at most 0.03%% of one core: %s; about one wake-up a second (at most 2): %s\n",
        (door <= 0.03) ? "met" : "MISSED", (rate <= 2) ? "met" : "MISSED"
}'
