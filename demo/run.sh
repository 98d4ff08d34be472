#!/bin/sh
# Starts the door in demo/ for a look at the whole wall, with the sample logo and help. `make run`
# calls it as it is: local mode and (when the drop-file tool is built) a named caller with ANSI
# colours. `demo/run.sh telnet [PORT]` (`make telnet`) waits instead for one telnet caller on
# 127.0.0.1 (port 2323 unless given), with a drop file for a remote ANSI caller on COM1 in a
# folder of its own that goes at the end, so only demo/ONEL.DAT (with its journal ONEL.JNL and the
# queue of waiting posts ONEL.QUE) stays behind. The door and the
# tool are taken from build/ unless ONEL_BUILD_DIR names another build folder.
set -e
demo=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${ONEL_BUILD_DIR:-$(dirname "$demo")/build}" && pwd)
unset ONEL_BUILD_DIR # not one of the door's machine variables
cd "$demo"

if [ "$1" = telnet ]; then
    port=${2:-2323}
    if [ ! -x "$build/onel-drop" ]; then
        echo "$build/onel-drop is missing: run make build first" >&2
        exit 2
    fi
    # A short folder of its own: the door cuts a longer HALCYONIX at 79 characters.
    bbs=$(mktemp -d /tmp/onel-demo-XXXXXX)
    trap 'rm -rf "$bbs"' EXIT
    trap 'exit 130' INT TERM HUP
    "$build/onel-drop" drop "$bbs/HLXDOOR.DA0" userName="Telnet Caller" comPort=1 ansiFlag=1 \
        localFlag=0 pageLength=24 minutesLeft=30
    echo "onel: in another terminal, type: telnet 127.0.0.1 $port"
    status=0
    HALCYONIX="$bbs" ONEL_COM1="listen:127.0.0.1:$port" "$build/onel" || status=$?
    exit "$status"
fi

rm -f HLXDOOR.DA0 # every run starts from the same caller
if [ -x "$build/onel-drop" ]; then
    "$build/onel-drop" drop HLXDOOR.DA0 userName="Demo Caller" ansiFlag=1 localFlag=1 \
        pageLength=24 minutesLeft=60
    # The door looks for the drop file in the folder HALCYONIX names; "." is demo/ here and stays
    # short, whereas a long absolute path would be cut at 79 characters.
    export HALCYONIX=.
else
    # Without the tool the door finds no drop file: a local call with no name and no ANSI.
    unset HALCYONIX
fi
exec "$build/onel" "$@"
