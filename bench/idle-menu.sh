#!/bin/sh
# Idle menu benchmark: the door itself, started in a pseudo-terminal in an empty folder (local
# mode), waits at its menu prompt; over 10 seconds it must use under 1% of one core.
# Run after `make bench` (or name another build directory: bench/idle-menu.sh build-mine).
set -e
cd "$(dirname "$0")/.."
build=$(cd "${1:-build}" && pwd)
if [ ! -x "$build/onel" ]; then
    echo "$build/onel is missing: run make bench first" >&2
    exit 2
fi
work=$(mktemp -d)
door=""
script_pid=""
# Only what this script started is ended, by its own process id: the machine is shared.
cleanup() {
    status=$?
    [ -n "$door" ] && kill -TERM "$door" 2>/dev/null || true
    [ -n "$script_pid" ] && wait "$script_pid" 2>/dev/null || true
    exec 3>&-
    rm -rf "$work"
    exit "$status"
}
trap cleanup EXIT
cd "$work"
# script(1) gives the door a terminal; the shell it runs writes its own process id, which the door
# then keeps (exec). The door's input is a fifo this script holds open, so it stays silent.
mkfifo input
TERM=xterm-256color script -qfec "echo \$\$ >door.pid; exec '$build/onel'" /dev/null \
    <input >/dev/null 2>&1 &
script_pid=$!
exec 3>input
for _ in $(seq 50); do
    door=$(cat door.pid 2>/dev/null || true)
    [ -n "$door" ] && break
    sleep 0.1
done
[ -n "$door" ] || { echo "the door did not start" >&2; exit 2; }
sleep 1 # start-up and the first picture
ticks() { awk '{ print $14 + $15 }' "/proc/$door/stat"; }
before=$(ticks)
sleep 10
after=$(ticks)
awk -v b="$before" -v a="$after" -v hz="$(getconf CLK_TCK)" 'BEGIN {
    percent = 100 * (a - b) / hz / 10
    printf "idle at the menu: %.2f%% of one core over 10 s (limit 1%%): %s\n", percent,
        (percent < 1) ? "met" : "MISSED"
    exit (percent < 1) ? 0 : 1
}'
