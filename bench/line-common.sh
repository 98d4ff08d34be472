# Shared set-up of the line benchmarks, sourced by bench/line-*.sh: the build's programs, a door
# directory with a drop file for a remote ANSI caller on COM1, and a door started headless,
# listening on a free loopback port.
cd "$(dirname "$0")/.."
build=${1:-build}
for program in onel onel-drop onel-line-probe; do
    if [ ! -x "$build/$program" ]; then
        echo "$build/$program is missing: run make bench first" >&2
        exit 2
    fi
done
build=$(cd "$build" && pwd)
probe="$build/onel-line-probe"
work=$(mktemp -d /tmp/onel-bench-XXXXXX)
trap 'stop_door; rm -rf "$work"' EXIT
cp demo/ONELLOGO.ANS demo/ONELLOGO.ASC demo/ONELHELP "$work"/
"$build/onel-drop" drop "$work/HLXDOOR.DA0" userName="Bench Caller" comPort=1 ansiFlag=1 \
    localFlag=0 pageLength=24 minutesLeft=120

# launch_door NAME [VARIABLE=value ...] [COMMAND ...]: starts a headless door listening on a free
# loopback port, its messages in $work/NAME.err; sets door_pid. A command given runs the door
# (valgrind, say), after the variables.
launch_door() {
    door_name=$1
    shift
    (cd "$work" && exec env HALCYONIX="$work" ONEL_CONSOLE=none \
        ONEL_COM1=listen:127.0.0.1:0 "$@" "$build/onel" >/dev/null 2>"$work/$door_name.err") &
    door_pid=$!
}

# door_port NAME: sets port to the one door NAME says it listens on, once it says so.
door_port() {
    port=
    for _ in $(seq 200); do
        port=$(sed -n 's/.*listening on 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$work/$1.err")
        [ -n "$port" ] && break
        sleep 0.05
    done
    if [ -z "$port" ]; then
        echo "$1 did not listen:" >&2
        cat "$work/$1.err" >&2
        exit 1
    fi
}

# start_door [VARIABLE=value ...] [COMMAND ...]: launch_door and door_port of the one door.
start_door() {
    launch_door door "$@"
    door_port door
}

# need_console_probe: sets console_probe, or stops when it or onel-console is not built.
need_console_probe() {
    console_probe="$build/onel-console-probe"
    [ -x "$console_probe" ] && [ -x "$build/onel-console" ] || {
        echo "$build/onel-console-probe or onel-console is missing: run make bench first" >&2
        exit 2
    }
}

stop_door() {
    if [ -n "$door_pid" ]; then
        kill "$door_pid" 2>/dev/null || true
        wait "$door_pid" 2>/dev/null || true
        door_pid=
    fi
}

# ratio_runs NAME MEASURE FIRST SECOND FIRST_LABEL SECOND_LABEL: runs MEASURE (a command that sets
# out) three times and prints each run's p50 and p99 of FIRST against SECOND (the probe's figures
# FIRST_p50_us .. SECOND_p99_us), then the run of the median p99 ratio, whose goal is at most 1.5.
ratio_runs() {
    runs=
    for run in 1 2 3; do
        $2
        line=$(awk -v a50="$(value "$3_p50_us")" -v a99="$(value "$3_p99_us")" \
            -v b50="$(value "$4_p50_us")" -v b99="$(value "$4_p99_us")" 'BEGIN {
            printf "%.3f %.1f %.1f %.1f %.1f", a99 / b99, a50, a99, b50, b99 }')
        echo "$line" | awk -v name="$1" -v run="$run" -v a="$5" -v b="$6" '{
            printf "%s run %d: %s p50 %.1f us, p99 %.1f us; %s p50 %.1f us, p99 %.1f us\n",
                name, run, a, $2, $3, b, $4, $5 }'
        runs="$runs$line
"
    done
    printf "%s" "$runs" | sort -n | sed -n 2p | awk -v name="$1" -v a="$5" -v b="$6" '{
        printf "%s: median run: %s p50 %.1f us, p99 %.1f us; %s p50 %.1f us, p99 %.1f us\n",
            name, a, $2, $3, b, $4, $5
        printf "%s: ratio p50 %.2f, p99 %.2f; goal: p99 ratio at most 1.5: %s\n", name, $2 / $4,
            $1, ($1 <= 1.5) ? "met" : "MISSED"
    }'
}

# value NAME: the figure NAME from the probe output in $out.
value() {
    echo "$out" | sed -n "s/^$1 //p"
}
