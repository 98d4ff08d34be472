#!/bin/sh
# Idle keyboard benchmark: a program blocked in a keyboard-polling loop with nothing arriving must
# use under 1% of one core over 10 seconds, and a key typed then must be seen in under 5 ms.
# Run after `make bench` (or name another build directory: bench/idle-keyboard.sh build-mine).
set -e
cd "$(dirname "$0")/.."
build=${1:-build}
for program in onel-bench-keys onel-idle-probe; do
    if [ ! -x "$build/$program" ]; then
        echo "$build/$program is missing: run make bench first" >&2
        exit 2
    fi
done
exec "$build/onel-bench-keys" "$build/onel-idle-probe"
