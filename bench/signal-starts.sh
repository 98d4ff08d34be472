#!/bin/sh
# Signals at start: STARTS (150) headless starts of the door, each sent SIGTERM at a random moment
# in the first MS (4) milliseconds after the exec; counts the starts that died by the signal's
# default action (no handler in place yet) instead of ending through the door's exit (255, or 64).
# Goal: none. Run after `make build` (or name another build directory, or a program:
# bench/signal-starts.sh DIR|PROGRAM).
set -e
cd "$(dirname "$0")/.."
target=${1:-build}
[ -d "$target" ] && target="$target/onel"
[ -x "$target" ] || {
    echo "$target is missing: run make build first" >&2
    exit 2
}
target=$(cd "$(dirname "$target")" && pwd)/$(basename "$target")
work=$(mktemp -d /tmp/onel-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT
STARTS=${STARTS:-150} MS=${MS:-4} python3 - "$target" "$work" <<'PYTHON'
import os, random, signal, subprocess, sys, time
program, work = sys.argv[1], sys.argv[2]
starts, window = int(os.environ["STARTS"]), float(os.environ["MS"]) / 1000
environment = {"PATH": "/usr/bin:/bin", "ONEL_CONSOLE": "none", "HALCYONIX": work,
               "ONEL_COM1": "listen:127.0.0.1:0"}
killed = 0
codes = {}
for _ in range(starts):
    door = subprocess.Popen([program], cwd=work, env=environment, stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    time.sleep(random.uniform(0, window))
    door.send_signal(signal.SIGTERM)
    code = door.wait()
    if code == -signal.SIGTERM:
        killed += 1
    else:
        codes[code] = codes.get(code, 0) + 1
print("signal starts: %d of %d starts died by SIGTERM's default action; the others ended with %s"
      % (killed, starts, ", ".join("%d (%d)" % item for item in sorted(codes.items())) or "-"))
print("signal starts: goal: none: %s" % ("met" if killed == 0 else "MISSED"))
PYTHON
