#!/bin/sh
# The install rules `make install` runs, into a scratch DESTDIR with PREFIX /usr: onel, onel-drop
# and onel-console in place and stripped, the demo's logo and help file as samples under
# share/onel, the manual page rendered by man without a warning, and the README's switches,
# machine variables, their -- arguments, line options and exit codes all in the page and in
# onel --help.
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
page="$dest/usr/share/man/man1/onel.1"
[ -f "$page" ] || fail "usr/share/man/man1/onel.1 is not installed"

MANWIDTH=200 man --warnings -l "$page" 2>"$dest/warnings" | col -b >"$dest/page.txt"
[ -s "$dest/page.txt" ] || fail "man renders nothing"
[ ! -s "$dest/warnings" ] || fail "man warns: $(cat "$dest/warnings")"
grep -q "^NAME" "$dest/page.txt" || fail "no NAME section"
"$dest/usr/bin/onel" --help >"$dest/help.txt" || fail "onel --help"

viewerPage="$dest/usr/share/man/man1/onel-console.1"
[ -f "$viewerPage" ] || fail "usr/share/man/man1/onel-console.1 is not installed"
MANWIDTH=200 man --warnings -l "$viewerPage" 2>"$dest/warnings" | col -b >"$dest/viewer.txt"
[ ! -s "$dest/warnings" ] || fail "man warns on onel-console.1: $(cat "$dest/warnings")"
"$dest/usr/bin/onel-console" --help >"$dest/viewer-help.txt" || fail "onel-console --help"
for word in $(grep -o -- '--[a-z]*' "$dest/viewer-help.txt" | sort -u); do
    grep -qF -- "$word" "$dest/viewer.txt" || fail "the onel-console page lacks $word"
done

readme="$source/README.md"
switches=$(sed -n 's/^| `\(\/[A-Z?]\).*/\1/p' "$readme")
variables=$(grep '^| `ONEL_' "$readme" | grep -o 'ONEL_[A-Z0-9_]*' | sort -u)
options=$(grep '^| `ONEL_COM1`' "$readme" | grep -o '`,[a-z0-9=]*' | tr -d '`')
arguments=$(sed -n '/^### Machine settings/,/^### Local screen/p' "$readme" | grep -o -- '`--[a-z0-9-]*=' |
    tr -d '`' | sort -u)
codes=$(sed -n '/^### Exit codes/,/^###/p' "$readme" | sed -n 's/^| \([0-9][0-9, .]*\) |.*/\1/p' |
    tr -c '0-9\n' ' ')
[ -n "$switches" ] && [ -n "$variables" ] && [ -n "$options" ] && [ -n "$arguments" ] &&
    [ -n "$codes" ] ||
    fail "the README's tables were not found"
for word in $switches $variables $options $arguments; do
    grep -qF -- "$word" "$dest/page.txt" || fail "the manual page lacks $word"
    grep -qF -- "$word" "$dest/help.txt" || fail "onel --help lacks $word"
done
for code in $codes; do
    grep -Eq "^ +([0-9]+, )*$code( |,|$)" "$dest/page.txt" || fail "the manual page lacks exit code $code"
done
echo "installed and documented: $(echo $switches $variables $options $arguments | wc -w) names, exit codes $(echo $codes)"
