#!/bin/sh
# Sysop console idle benchmark: the status bar on its counters page (F2), whose minutes-left field
# the door rewrites while it waits. Two figures over 10 seconds each, from /proc/PID/schedstat:
# the door with its console in a pseudo-terminal waiting for a remote caller's key (goal: at most
# 0.1% of one core), and a local call waiting at the menu (goal: under 1%).
# Run after `make bench` (or name another build directory: bench/sysop-idle.sh DIR).
set -e
. "$(dirname "$0")/line-common.sh"
seconds=10
keys="$work/keys"
mkfifo "$keys"
exec 3<>"$keys" # held open: the console never sees the end of its input

# console_door OUTPUT LINE ARGUMENTS...: the door at a pseudo-terminal fed from the key fifo, COM1
# on LINE (none when empty); sets console_pid (script's) and door_pid (the door's own, script's
# child).
console_door() {
    output=$1
    line=$2
    shift 2
    (cd "$work" && exec env TERM=xterm-256color HALCYONIX="$work" XDG_RUNTIME_DIR="$work" \
        ONEL_CONSOLE=tty ${line:+ONEL_COM1=$line} script -qfec "exec $build/onel $*" /dev/null \
        <"$keys" >"$output" 2>&1) &
    console_pid=$!
    door_pid=
    for _ in $(seq 100); do
        door_pid=$(cat "/proc/$console_pid/task/$console_pid/children" 2>/dev/null | tr -d ' ')
        [ -n "$door_pid" ] && break
        sleep 0.05
    done
    [ -n "$door_pid" ] || { echo "the door did not start" >&2; exit 1; }
}

end_console_door() {
    kill "$door_pid" 2>/dev/null || true
    wait "$console_pid" 2>/dev/null || true
    door_pid=
}

nanos() { awk '{ print $1 }' "/proc/$door_pid/schedstat"; }

# measure: the door's CPU as a percentage of one core over $seconds.
measure() {
    before=$(nanos)
    sleep "$seconds"
    after=$(nanos)
    awk -v b="$before" -v a="$after" -v s="$seconds" 'BEGIN { printf "%.4f", 100 * (a - b) / 1e9 / s }'
}

# A remote caller at the menu, the sysop's bar on page 2.
console_door "$work/remote.out" listen:127.0.0.1:0
port=
for _ in $(seq 100); do
    port=$(sed -n 's/.*listening on 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$work/remote.out" | head -n 1)
    [ -n "$port" ] && break
    sleep 0.05
done
[ -n "$port" ] || { echo "the door did not listen:" >&2; cat "$work/remote.out" >&2; exit 1; }
"$probe" idle $((seconds + 4)) "$port:$door_pid" >/dev/null &
probe_pid=$!
sleep 1.5
printf '\033OQ' >&3 # F2
sleep 1
remote=$(measure)
wait "$probe_pid" 2>/dev/null || true
end_console_door

# A local call with a time limit waiting at the menu, the bar on page 2.
console_door "$work/local.out" "" /L /T:60
sleep 1.5
printf '\033OQ' >&3
sleep 1
local_call=$(measure)
printf 'q' >&3
end_console_door

awk -v r="$remote" -v l="$local_call" 'BEGIN {
    printf "bar on page 2, waiting for a remote key: %.3f%% of one core (goal at most 0.1%%): %s\n",
        r, (r <= 0.1) ? "met" : "MISSED"
    printf "bar on page 2, local call at the menu: %.3f%% of one core (goal under 1%%): %s\n",
        l, (l < 1) ? "met" : "MISSED"
    exit (r <= 0.1 && l < 1) ? 0 : 1
}'
