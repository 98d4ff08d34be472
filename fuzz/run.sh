#!/bin/sh
# Runs every fuzz target of a build directory for a short while (FUZZ_SECONDS, 60 by default),
# each with its own corpus kept in the build directory and the seeds of fuzz/seeds/<target>.
# A crash stops the run with the target's exit code; the reproducer is left in the build
# directory, named after the target.
set -eu
seeds="$(cd "$(dirname "$0")" && pwd)/seeds"
build=${1:?usage: fuzz/run.sh BUILD_DIR}
seconds=${FUZZ_SECONDS:-60}
build=$(cd "$build" && pwd)
found=0
for target in "$build"/*_fuzz; do
    [ -x "$target" ] || continue
    found=1
    name=$(basename "$target")
    corpus="$build/corpus/$name"
    mkdir -p "$corpus"
    echo "fuzzing $name for ${seconds}s"
    set -- "$corpus"
    if [ -d "$seeds/$name" ]; then
        set -- "$corpus" "$seeds/$name"
    fi
    "$target" -max_total_time="$seconds" -artifact_prefix="$build/$name-" "$@"
done
if [ "$found" = 0 ]; then
    echo "no fuzz targets in $build" >&2
    exit 1
fi
