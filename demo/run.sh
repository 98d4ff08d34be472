#!/bin/sh
# Starts the door in demo/ for a look at the whole wall: local mode, the sample logo and help, and
# (when the drop-file tool is built) a named caller with ANSI colours. `make run` calls it; the
# door and the tool are taken from build/ unless ONEL_BUILD_DIR names another build folder.
set -e
demo=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${ONEL_BUILD_DIR:-$(dirname "$demo")/build}" && pwd)
cd "$demo"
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
