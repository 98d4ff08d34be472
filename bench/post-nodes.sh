#!/bin/sh
# Posting benchmark: 32 nodes (NODES=N for another count) post into one "ONEL.DAT" at the same
# moment, 100 posts each back to back, every node a headless door with its caller over loopback;
# the figure is p50 and p99 of the posts' times (from the answer to the last question to the menu
# after the post: its wait in the queue of waiting posts, or the file locked, read, journaled,
# written and closed). Three runs; the figure is the median run's. Goal: p99 under 3 ms at 32 nodes
# (a lock retried every millisecond gave 7, each node waiting for the lock in turn 7 to 17).
# WALLS=own gives each node a folder and an "ONEL.DAT" of its own: the same posts with no lock
# shared, the floor of the figure. Run after `make bench` (or name another build directory:
# bench/post-nodes.sh DIR).
set -e
. "$(dirname "$0")/line-common.sh"
trap 'for pid in $pids; do kill "$pid" 2>/dev/null || true; done; rm -rf "$work"' EXIT
pids=
nodes=${NODES:-32}
posts=${POSTS:-100}
runs=
for run in 1 2 3; do
    rm -f "$work/ONEL.DAT" "$work"/post-*.out
    pids=
    ports=
    shared=$work
    for node in $(seq "$nodes"); do
        if [ "${WALLS:-}" = own ]; then
            work="$shared/node-$node"
            rm -rf "$work"
            mkdir "$work"
            cp "$shared"/ONELLOGO.* "$shared/ONELHELP" "$shared/HLXDOOR.DA0" "$work"/
        fi
        start_door
        pids="$pids $door_pid"
        ports="$ports $port"
        door_pid=
    done
    work=$shared
    probes=
    for port in $ports; do
        "$probe" posts "$port" "$posts" >"$work/post-$port.out" &
        probes="$probes $!"
    done
    for pid in $probes; do
        wait "$pid"
    done
    for pid in $pids; do
        wait "$pid" 2>/dev/null || true
    done
    line=$(cat "$work"/post-*.out | sed -n 's/^post_us //p' | sort -n | awk '{ v[NR] = $1 }
        END { printf "%.1f %.1f %d", v[int((NR - 1) * 0.99) + 1], v[int((NR - 1) * 0.5) + 1], NR }')
    echo "$line" | awk -v run="$run" '{
        printf "posts run %d: %d posts, p50 %.0f us, p99 %.0f us\n", run, $3, $2, $1 }'
    runs="$runs$line
"
done
printf "%s" "$runs" | sort -n | sed -n 2p | awk -v nodes="$nodes" '{
    printf "posts: median run: %d nodes, p50 %.0f us, p99 %.0f us; goal: p99 under 3 ms: %s\n",
        nodes, $2, $1, ($1 < 3000) ? "met" : "MISSED"
}'
