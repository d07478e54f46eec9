#!/usr/bin/env bash
# The native command-line tool as a user starts it: streams, exit codes, and
# a folder named through a link.
# Usage: cli.sh <brisdal> <scratch-dir>
. "$(dirname "$0")/lib/preamble.sh" "$@"
mkdir "Ordner ü"

"$bin" >out 2>err; expect "no args rc" $? 2
expect "no args help on stdout" "$(wc -c <out)" 599
expect "no args stderr empty" "$(wc -c <err)" 0
"$bin" --HILFE >out 2>err; expect "help rc" $? 0
"$bin" --bogus x.jpg >out 2>err; expect "unknown rc" $? 2
expect "unknown stdout empty" "$(wc -c <out)" 0
expect "unknown message" "$(head -n 1 err)" "Unbekannte Option: --bogus"
expect "unknown help size" "$(wc -c <err)" $((599 + 28))
"$bin" "Ordner ü" >out 2>err; expect "empty folder rc" $? 0
expect "empty folder line" "$(cat out)" "Ordner ü — keine Fotos oder Videos (JPEG, PNG, WebP, HEIC, MOV, MP4) in diesem Ordner"
"$bin" --cli "Ordner ü" fehlt.webp >out 2>err; expect "missing rc" $? 1
expect "missing second" "$(sed -n 2p out)" "fehlt.webp — Datei wurde nicht gefunden und nicht verändert"

# A link to a folder, named itself, is walked like the folder; the links
# inside it are not followed.
mkdir -p Echt/unten
"$here/scripts/make-sample.sh" Echt/foto.jpg >/dev/null
cp Echt/foto.jpg Echt/unten/tief.jpg
ln -s foto.jpg Echt/verweis.jpg
ln -s unten Echt/abzweig
ln -s Echt Bilder
"$bin" --prüfen Bilder >out 2>err; expect "folder link rc" $? 0
expect "folder link lines" "$(sed 's/ — .*//' out | tr '\n' ' ')" "foto.jpg tief.jpg "
"$bin" --cli Bilder/ >out 2>err; expect "folder link copies rc" $? 0
expect "folder link copies" "$(cd Echt && find . -name '*_clean.jpg' | LC_ALL=C sort | tr '\n' ' ')" \
  "./foto_clean.jpg ./unten/tief_clean.jpg "
[ $fail -eq 0 ] && echo "native cli: ok"
exit $fail
