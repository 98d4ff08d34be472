#!/bin/sh
# Many idle doors: DOORS doors (200 unless told) each waiting at the menu for its remote caller,
# their CPU together from /proc/PID/schedstat. Goal: under 2% of one core.
# Run after `make bench` (or name another build directory: bench/line-idle-many.sh DIR).
set -e
. "$(dirname "$0")/line-common.sh"
doors=${DOORS:-200}
seconds=20
pids=
stop_all() {
    for pid in $pids; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    pids=
}
trap 'stop_all; rm -rf "$work"' EXIT
list=
for n in $(seq "$doors"); do
    launch_door "door$n"
    pids="$pids $door_pid"
    list="$list $door_pid:$n"
done
doorlist=
for entry in $list; do
    pid=${entry%%:*}
    n=${entry##*:}
    door_port "door$n"
    doorlist="$doorlist $port:$pid"
done
# shellcheck disable=SC2086
out=$("$probe" idle "$seconds" $doorlist)
stop_all
awk -v n="$(value idle_doors)" -v c="$(value idle_cpu_seconds)" -v w="$(value idle_wall_seconds)" \
    -v k="$(value idle_wakeups)" 'BEGIN {
    total = 100 * c / w
    printf "idle-many: %d doors at the menu: %.3f%% of one core together (%.4f s CPU in %.1f s), %.2f wake-ups a second each\n",
        n, total, c, w, k / w / n
    printf "idle-many: goal: under 2%% of one core: %s\n", (total < 2) ? "met" : "MISSED"
}'
