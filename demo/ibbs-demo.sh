#!/bin/sh
# Two BBSes on loopback sharing one wall through an InterBBS data echo: each system has its door
# folder (ONEL.DAT, onel-ibbs.conf), a crashmail tosser with a *.msg area FSX_DAT and a binkd
# mailer. `make ibbs-demo` runs it whole: a scripted caller posts at A's door, one mail event on
# each side carries it to B's wall, a post at B goes the other way, and both walls are printed.
# Everything stays under the output folder (build/ibbs-demo unless given) to look at.
#
#   demo/ibbs-demo.sh [OUT]              the whole demonstration
#   demo/ibbs-demo.sh setup OUT          the two systems' folders and configuration only
#   demo/ibbs-demo.sh event OUT a|b      one mail event of a system (its binkd servers must run)
#   demo/ibbs-demo.sh post OUT a|b TEXT  a scripted caller posts TEXT at the system's door
#
# The programs come from build/ unless ONEL_BUILD_DIR names another build folder. Only the binkd
# servers this script starts are ended, by their own process ids.
set -e
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${ONEL_BUILD_DIR:-$root/build}" && pwd)
unset ONEL_BUILD_DIR

for program in crashmail binkd; do
    if ! command -v "$program" >/dev/null 2>&1 && [ ! -x "/usr/sbin/$program" ]; then
        echo "ibbs-demo: $program is missing: install it (apt-get install binkd crashmail)" >&2
        exit 2
    fi
done
PATH=$PATH:/usr/sbin

address() { [ "$1" = a ] && echo 21:1/1 || echo 21:1/2; }
other() { [ "$1" = a ] && echo b || echo a; }
name() { [ "$1" = a ] && echo "Gallop Station" || echo "Night Owl BBS"; }

# A TCP port nobody listens on, from the kernel.
free_port() {
    perl -MIO::Socket::INET -e \
        'my $s = IO::Socket::INET->new(Listen => 1, LocalAddr => "127.0.0.1", LocalPort => 0)
             or die "no free port: $!\n"; print $s->sockport, "\n"'
}

setup() {
    out=$1
    rm -rf "$out"
    mkdir -p "$out"
    out=$(cd "$out" && pwd)
    # The session password of the two mailers: made for this run, never a built-in one.
    password=$(od -An -N6 -tx1 /dev/urandom | tr -d ' \n')
    for s in a b; do
        free_port >"$out/$s.port"
    done
    for s in a b; do
        o=$(other $s)
        dir=$out/$s
        mkdir -p "$dir/bbs" "$dir/inbound" "$dir/outbound" "$dir/export" "$dir/tmp" \
            "$dir/binkd-tmp" "$dir/msg/FSX_DAT" "$dir/msg/BAD"
        cp "$root/demo/ONELLOGO.ANS" "$root/demo/ONELLOGO.ASC" "$root/demo/ONELHELP" "$dir/bbs/"
        cat >"$dir/bbs/onel-ibbs.conf" <<CONF
# onel-ibbs: the wall's link to the data echo FSX_DAT
area = FSX_DAT
address = $(address $s)
bbs = $(name $s)
inbound = ../export
area-path = ../msg/FSX_DAT
area-type = msg
origin = $(name $s) on loopback
log = onel-ibbs.log
CONF
        cat >"$dir/crashmail.prefs" <<CONF
SYSOP "Sysop $s"
LOGFILE "$dir/crashmail.log"
LOGLEVEL 3
DUPEFILE "$dir/crashmail.dupes" 200
DUPEMODE KILL
LOOPMODE LOG
INBOUND "$dir/inbound"
OUTBOUND "$dir/outbound"
TEMPDIR "$dir/tmp"
CREATEPKTDIR "$dir/tmp"
PACKETDIR "$dir/outbound"
STATSFILE "$dir/crashmail.stats"
CHECKSEENBY
AKA $(address $s).0
DOMAIN "fsxnet"
NODE $(address $o).0 "" ""
AREA "BAD" $(address $s).0 MSG "$dir/msg/BAD"
AREA "FSX_DAT" $(address $s).0 MSG "$dir/msg/FSX_DAT"
EXPORT $(address $o).0
CONF
        cat >"$dir/binkd.conf" <<CONF
domain fsxnet $dir/outbound 21
address $(address $s)@fsxnet
sysname "$(name $s)"
sysop "Sysop $s"
location "Loopback"
nodeinfo TCP,BINKP
iport $(cat "$out/$s.port")
log $dir/binkd.log
loglevel 4
conlog 0
inbound $dir/inbound
inbound-nonsecure $dir/inbound
temp-inbound $dir/binkd-tmp
pid-file $dir/binkd.pid
node $(address $o)@fsxnet 127.0.0.1:$(cat "$out/$o.port") $password
CONF
        chmod 600 "$dir/binkd.conf"
        "$build/onel-drop" drop "$dir/bbs/HLXDOOR.DA0" userName="Caller of $s" ansiFlag=1 \
            localFlag=1 pageLength=24 minutesLeft=60 >/dev/null
        # Joining the echo: the state file begins; what is on the wall by then stays local.
        "$build/onel-ibbs" -c "$dir/bbs/onel-ibbs.conf" export >/dev/null
    done
}

# One mail event: the door's posts out, the tosser scans them into the echo, the mailer polls
# the other system (sending what is queued, taking what it holds), the tosser tosses the
# inbound and the new one-liners go onto the wall.
event() {
    dir=$1/$2
    o=$(other "$2")
    "$build/onel-ibbs" -c "$dir/bbs/onel-ibbs.conf" export
    crashmail SETTINGS "$dir/crashmail.prefs" TOSSDIR "$dir/export" NOSECURITY >/dev/null
    binkd -p -P "$(address "$o")" "$dir/binkd.conf" >/dev/null 2>&1
    crashmail SETTINGS "$dir/crashmail.prefs" TOSS >/dev/null
    "$build/onel-ibbs" -c "$dir/bbs/onel-ibbs.conf" import
}

# A caller at the door in local mode, typing through a pseudo-terminal: E, the text, N, Q.
post() {
    dir=$1/$2/bbs
    (
        sleep 2
        printf 'e'
        sleep 1
        printf '%s\r' "$3"
        sleep 1
        printf 'n'
        sleep 1
        printf 'q'
        sleep 2
    ) | (cd "$dir" && HALCYONIX=. script -qfec "$build/onel" /dev/null >"$dir/door-screen.log" 2>&1)
}

show_wall() {
    echo "== the wall of system $2 ($(name "$2")), newest first"
    "$build/onel-ibbs" -c "$1/$2/bbs/onel-ibbs.conf" list
}

case "$1" in
setup)
    setup "$2"
    exit 0
    ;;
event)
    event "$2" "$3"
    exit 0
    ;;
post)
    post "$2" "$3" "$4"
    exit 0
    ;;
esac

out=${1:-$build/ibbs-demo}
setup "$out"
out=$(cd "$out" && pwd)
servers=""
stop_servers() {
    for pid in $servers; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
}
trap stop_servers EXIT
trap 'exit 130' INT TERM HUP
for s in a b; do
    binkd -s "$out/$s/binkd.conf" >"$out/$s/binkd-server.out" 2>&1 &
    servers="$servers $!"
done
sleep 1

echo "== a caller at system a's door posts"
post "$out" a "Hello from Gallop Station, anyone out there?"
echo "== mail event at a, then at b"
event "$out" a
event "$out" b
echo "== a caller at system b's door answers"
post "$out" b "Loud and clear from the Night Owl!"
echo "== mail event at b, then at a"
event "$out" b
event "$out" a
show_wall "$out" a
show_wall "$out" b
echo "== everything is under $out"
