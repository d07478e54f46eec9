#!/usr/bin/env bash
# The native command-line tool as a user starts it: streams and exit codes.
# Usage: cli.sh <brisdal> <scratch-dir>
set -uo pipefail
bin=$1 dir=$2
rm -rf "$dir" && mkdir -p "$dir/Ordner ü" && cd "$dir"
fail=0
expect() { [ "$2" = "$3" ] || { echo "FAIL $1: want $(printf %q "$3") got $(printf %q "$2")"; fail=1; }; }

"$bin" >out 2>err; expect "no args rc" $? 2
expect "no args help on stdout" "$(wc -c <out)" 599
expect "no args stderr empty" "$(wc -c <err)" 0
"$bin" --HILFE >out 2>err; expect "help rc" $? 0
"$bin" --bogus x.jpg >out 2>err; expect "unknown rc" $? 2
expect "unknown stdout empty" "$(wc -c <out)" 0
expect "unknown message" "$(head -n 1 err)" "Unbekannte Option: --bogus"
expect "unknown help size" "$(wc -c <err)" $((599 + 28))
"$bin" "Ordner ü" >out 2>err; expect "empty folder rc" $? 0
expect "empty folder line" "$(cat out)" "Ordner ü — keine JPEG-, PNG-, WebP- oder HEIC-Bilder in diesem Ordner"
"$bin" --cli "Ordner ü" fehlt.webp >out 2>err; expect "missing rc" $? 1
expect "missing second" "$(sed -n 2p out)" "fehlt.webp — Datei wurde nicht gefunden und nicht verändert"
[ $fail -eq 0 ] && echo "native cli: ok"
exit $fail
