#!/usr/bin/env bash
# `cmake --install` of the command-line tool into a staging root (DESTDIR), as
# a package build does: the program lands in <prefix>/bin, nothing else comes
# along, and the installed copy runs.
# Usage: install.sh <brisdal> <scratch-dir>
. "$(dirname "$0")/lib/preamble.sh" "$@"
build=$(dirname "$bin")
DESTDIR="$dir/root" cmake --install "$build" --prefix /usr/local >"$dir/log" 2>&1 || { cat "$dir/log"; echo "FAIL install"; exit 1; }
got=$(cd "$dir/root" && find . -type f | sort)
[ "$got" = "./usr/local/bin/brisdal" ] || { echo "FAIL installed files: $got"; exit 1; }
cmp -s "$bin" "$dir/root/usr/local/bin/brisdal" || { echo "FAIL installed program differs"; exit 1; }
"$dir/root/usr/local/bin/brisdal" --hilfe | sed -n 1p | grep >/dev/null -x 'Brisdal entfernt Standortdaten und Geräteinfos aus Bildern.' ||
  { echo "FAIL installed program does not run"; exit 1; }
echo "install: ok"
