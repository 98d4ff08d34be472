#!/bin/sh
# onel-ibbs as make install leaves it, into a scratch DESTDIR with PREFIX /usr: the program and
# its manual page, the page rendered by man without a warning, and every settings key and
# command of onel-ibbs --help in the page.
# Usage: manual_test.sh BUILD_DIR
set -e
build=$1
dest=$(mktemp -d)
trap 'rm -rf "$dest"' EXIT
fail() {
    echo "FAILED: $*" >&2
    exit 1
}

DESTDIR="$dest" cmake --install "$build" --prefix /usr >/dev/null
[ -x "$dest/usr/bin/onel-ibbs" ] || fail "usr/bin/onel-ibbs is not installed as a program"
page="$dest/usr/share/man/man1/onel-ibbs.1"
[ -f "$page" ] || fail "usr/share/man/man1/onel-ibbs.1 is not installed"
MANWIDTH=200 man --warnings -l "$page" 2>"$dest/warnings" | col -b >"$dest/page.txt"
[ -s "$dest/page.txt" ] || fail "man renders nothing"
[ ! -s "$dest/warnings" ] || fail "man warns: $(cat "$dest/warnings")"
"$dest/usr/bin/onel-ibbs" --help >"$dest/help.txt" || fail "onel-ibbs --help"
keys=$(sed -n '/^settings:/,$p' "$dest/help.txt" | sed 's/^settings://')
[ -n "$keys" ] || fail "no settings in onel-ibbs --help"
for word in $keys export import list; do
    grep -qE -- "^ +$word( |$)" "$dest/page.txt" || fail "the manual page lacks $word"
done
echo "onel-ibbs installed and documented: $(echo $keys | wc -w) settings"
