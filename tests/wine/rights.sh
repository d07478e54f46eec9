#!/usr/bin/env bash
# Under Wine, which keeps a file's access rights as its mode bits: neither a
# "_clean" copy nor a replacement ever has a bit its original lacks, for a
# private, a group-readable and a read-only photo.
# Usage: rights.sh <Brisdal.exe> <scratch-dir>
. "$(dirname "$0")/lib/preamble.sh" "$@"
"$here/scripts/make-sample.sh" ref.jpg >/dev/null
modes="600 640 444"
for m in $modes; do
  cp ref.jpg "kopie$m.jpg" && cp ref.jpg "ersetzt$m.jpg"
  chmod "$m" "kopie$m.jpg" "ersetzt$m.jpg"
done
wine "$exe" --cli kopie*.jpg >/dev/null 2>&1
wine "$exe" --cli --überschreiben ersetzt*.jpg >/dev/null 2>&1
for m in $modes; do
  for f in "kopie${m}_clean.jpg" "ersetzt$m.jpg"; do
    if [ ! -f "$f" ] || cmp -s "$f" ref.jpg; then echo "FAIL $f was not written"; fail=1; continue; fi
    got=$(stat -c %a "$f")
    # Wider is any bit the original does not have.
    (( 8#$got & ~8#$m )) && { echo "FAIL $f has mode $got, wider than its original's $m"; fail=1; }
  done
done
[ $fail -eq 0 ] && echo "modes never wider: ok"
exit $fail
