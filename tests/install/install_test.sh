#!/bin/sh
# The install rules `make install` runs, into a scratch DESTDIR with PREFIX /usr: onel, onel-drop
# and onel-console in place and stripped, the demo's logo and help file as samples under
# share/onel, the three manual pages rendered by man without a warning at 80 and 200 columns, and
# each program's --help checked against its page both ways: onel's switches, settings with their
# -- forms, line options and exit codes; onel-console's options and exit codes; onel-drop's
# commands and fields.
# Usage: install_test.sh BUILD_DIR SOURCE_DIR
set -e
build=$1
source=$2
dest=$(mktemp -d)
trap 'rm -rf "$dest"' EXIT
fail() {
    echo "FAILED: $*" >&2
    exit 1
}

grep -q '^	DESTDIR="$(DESTDIR)" cmake --install build --prefix "$(PREFIX)" --strip$' "$source/Makefile" ||
    fail "make install does not run cmake --install with --strip"
DESTDIR="$dest" cmake --install "$build" --prefix /usr --strip >/dev/null
for file in usr/bin/onel usr/bin/onel-drop usr/bin/onel-console; do
    [ -x "$dest/$file" ] || fail "$file is not installed as a program"
    file "$dest/$file" | grep -q ', stripped' || fail "$file is not stripped: $(file -b "$dest/$file")"
done
for sample in ONELLOGO.ANS ONELLOGO.ASC ONELHELP; do
    cmp -s "$source/demo/$sample" "$dest/usr/share/onel/$sample" ||
        fail "usr/share/onel/$sample is not the demo's $sample"
done

# render NAME: installs' page NAME.1 rendered into $dest/NAME.txt (200 columns, one tag a line),
# failing on any warning of man at 80 or 200 columns.
render() {
    page="$dest/usr/share/man/man1/$1.1"
    [ -f "$page" ] || fail "usr/share/man/man1/$1.1 is not installed"
    cmp -s "$page" "$source/doc/$1.1" || fail "usr/share/man/man1/$1.1 is not doc/$1.1"
    for width in 80 200; do
        MANWIDTH=$width man --warnings -l "$page" 2>"$dest/warnings" | col -b >"$dest/$1.txt"
        [ -s "$dest/$1.txt" ] || fail "man renders nothing of $1.1"
        [ ! -s "$dest/warnings" ] || fail "man warns on $1.1 at $width columns: $(cat "$dest/warnings")"
    done
    grep -q "^NAME" "$dest/$1.txt" || fail "$1.1 has no NAME section"
}
# tags NAME SECTION: the tags of the .TP entries of that section of the page's source, one a
# line, without their font macros, quotes and escapes.
tags() {
    awk -v section="$2" '/^\.SH/ { sub(/^\.SH +"?/, ""); sub(/"$/, ""); current = $0 }
        previous == ".TP" && current == section { print } { previous = $0 }' "$source/doc/$1.1" |
        sed 's/^\.[A-Z]* //; s/"//g; s/\\-/-/g; s/\\f[A-Z]//g'
}
# entry NAME SECTION TAG: the source of the .TP entry of that section whose tag holds TAG.
entry() {
    awk -v section="$2" -v tag="$3" '/^\.SH/ { sub(/^\.SH +"?/, ""); sub(/"$/, ""); current = $0 }
        /^\.(TP|PP|SH|SS)/ { inside = 0 }
        previous == ".TP" && current == section && index($0, tag) { inside = 1 }
        inside { print } { previous = $0 }' "$source/doc/$1.1" | sed 's/\\-/-/g'
}
# same WHAT LIST_A NAME_A LIST_B NAME_B: every word of the one list is in the other, both ways.
same() {
    [ -n "$2" ] && [ -n "$4" ] || fail "no $1 found in $3 or $5"
    for word in $2; do
        echo "$4" | grep -qxF -- "$word" || fail "$5 lacks the $1 $word that $3 names"
    done
    for word in $4; do
        echo "$2" | grep -qxF -- "$word" || fail "$3 lacks the $1 $word that $5 names"
    done
}
# codes: the exit codes in the lines read, "3..8" spread out.
codes() {
    grep -o '[0-9][0-9]*\(\.\.[0-9][0-9]*\)\?' | sed 's/\.\./ /' |
        while read -r from to; do seq "$from" "${to:-$from}"; done | sort -nu
}
list() {
    tr ' ' '\n' | grep -v '^$' | sort -u
}

render onel
"$dest/usr/bin/onel" --help >"$dest/onel-help.txt" || fail "onel --help"
help="$dest/onel-help.txt"
names='ONEL_[A-Z0-9_]*\|HALCYONIX\|--[a-z][a-z0-9-]*=\?'
options=',[a-z][a-z0-9]*\(=[a-z][a-z]*\)\?'
same switch "$(sed -n 's/^  \(\/[A-Z?]\).*/\1/p' "$help" | list)" "onel --help" \
    "$(tags onel OPTIONS | grep -o '^/[A-Z?]' | list)" "onel(1) OPTIONS"
same setting "$(grep -o -- "$names" "$help" | list)" "onel --help" \
    "$( (tags onel OPTIONS; tags onel ENVIRONMENT) | grep -o -- "$names" | list)" \
    "onel(1) OPTIONS and ENVIRONMENT"
same "line option" "$(sed -n '/^  ONEL_COM1/,/^  ONEL_VIDEO/p' "$help" | grep -o "$options" | list)" \
    "onel --help" "$(entry onel ENVIRONMENT ONEL_COM1 | grep -o "$options" | list)" "onel(1) ONEL_COM1"
same "exit code" "$(sed -n '/^Exit codes/,/^$/s/^  \([0-9][0-9., ]*\)  .*/\1/p' "$help" | codes)" \
    "onel --help" "$(tags onel 'EXIT STATUS' | codes)" "onel(1) EXIT STATUS"

render onel-console
viewerHelp="$dest/viewer-help.txt"
"$dest/usr/bin/onel-console" --help >"$viewerHelp" || fail "onel-console --help"
same option "$(grep -o -- ' -[-a-z?]*' "$viewerHelp" | list)" "onel-console --help" \
    "$(tags onel-console OPTIONS | grep -o -- '-[-a-z?]*' | list)" "onel-console(1) OPTIONS"
same "exit code" "$(sed -n '/^Exit codes:/,$p' "$viewerHelp" | grep -o '[0-9] [a-z]' | codes)" \
    "onel-console --help" "$(tags onel-console 'EXIT STATUS' | codes)" "onel-console(1) EXIT STATUS"

render onel-drop
dropHelp="$dest/drop-help.txt"
"$dest/usr/bin/onel-drop" --help >"$dropHelp" || fail "onel-drop --help"
same command "$(sed -n 's/^\(usage:\)\{0,1\} *onel-drop \([a-z]*\) FILE.*/\2/p' "$dropHelp" | list)" \
    "onel-drop --help" \
    "$(sed -n '/^SYNOPSIS/,/^DESCRIPTION/s/^ *onel-drop \([a-z]*\) FILE.*/\1/p' "$dest/onel-drop.txt" | list)" \
    "onel-drop(1) SYNOPSIS"
same field "$(sed -n 's/^\(drop\|config\) fields://p' "$dropHelp" | list)" "onel-drop --help" \
    "$(sed -n "/^Field names are the records' own/,/^\.B onel\\\\-drop/p" "$source/doc/onel-drop.1" |
        sed -n 's/^\.BR\{0,1\} \([A-Za-z0-9]*\)\( [,.]\)\{0,1\}$/\1/p' | list)" "onel-drop(1) DESCRIPTION"
echo "installed, rendered and checked against --help: onel, onel-console, onel-drop"
