#!/bin/sh
# Runs every fuzz target of a build directory for FUZZ_RUNS executions each (a million by
# default), the targets side by side (FUZZ_JOBS at a time, 3 by default), each with its own corpus
# kept in the build directory, the seeds of fuzz/seeds/<target> and the libFuzzer flags of
# fuzz/<target>.options (its [libfuzzer] section, "name = value" a line); then prints each target's
# executions in total and per second of its run. The targets keep their files in memory; what
# libFuzzer puts in the temporary directory goes to /dev/shm when it is there (TMPDIR wins). A crash stops the run with exit code 1; the
# reproducer is left in the build directory, named after the target, and the target's log beside
# it (<target>.log).
set -eu
here="$(cd "$(dirname "$0")" && pwd)"
seeds="$here/seeds"
build=${1:?usage: fuzz/run.sh BUILD_DIR}
runs=${FUZZ_RUNS:-1000000}
jobs=${FUZZ_JOBS:-3}
build=$(cd "$build" && pwd)
if [ -z "${TMPDIR:-}" ] && [ -d /dev/shm ] && [ -w /dev/shm ]; then
    TMPDIR=/dev/shm
    export TMPDIR
fi

fuzz_one() {
    target=$1
    name=$(basename "$target")
    corpus="$build/corpus/$name"
    mkdir -p "$corpus"
    set -- "$corpus"
    if [ -d "$seeds/$name" ]; then
        set -- "$corpus" "$seeds/$name"
    fi
    flags=""
    if [ -f "$here/$name.options" ]; then
        flags=$(sed -n '/^\[libfuzzer\]/,/^\[/s/^\([a-z_]*\) *= *\([^ ]*\) *$/-\1=\2/p' \
            "$here/$name.options")
    fi
    start=$(date +%s)
    status=0
    # shellcheck disable=SC2086 # the flags are words of their own
    "$target" -runs="$runs" -print_final_stats=1 -artifact_prefix="$build/$name-" $flags "$@" \
        >"$build/$name.log" 2>&1 || status=$?
    echo $(($(date +%s) - start)) >"$build/$name.seconds"
    if [ "$status" = 0 ]; then
        echo "$name: done"
    else
        echo "$name: FAILED, see $build/$name.log" >&2
        return 1
    fi
}

targets=""
for target in "$build"/*_fuzz; do
    [ -x "$target" ] && targets="$targets $target"
done
if [ -z "$targets" ]; then
    echo "no fuzz targets in $build" >&2
    exit 1
fi
echo "fuzzing$(for t in $targets; do printf ' %s' "$(basename "$t")"; done): $runs executions each"
rm -f "$build"/*_fuzz.failed
running=0
for target in $targets; do
    (fuzz_one "$target" || touch "$target.failed") &
    running=$((running + 1))
    if [ "$running" -ge "$jobs" ]; then
        wait
        running=0
    fi
done
wait
failed=0
for target in $targets; do
    [ -f "$target.failed" ] && failed=1
done

printf '%-16s %12s %12s %10s\n' target executions "exec/s" seconds
for target in $targets; do
    name=$(basename "$target")
    log="$build/$name.log"
    [ -f "$log" ] || continue
    total=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    seconds=$(cat "$build/$name.seconds" 2>/dev/null || echo 0)
    # Whole seconds of wall time, the run's start-up and seed corpus included.
    rate=$(awk -v t="${total:-0}" -v s="$seconds" 'BEGIN { if (s > 0) printf "%d", t / s; else print "-" }')
    printf '%-16s %12s %12s %10s\n' "$name" "${total:-?}" "${rate:-?}" "$seconds"
done
exit "$failed"
