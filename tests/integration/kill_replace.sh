#!/usr/bin/env bash
# The tool killed (SIGKILL) at each system call while it replaces originals:
# strace makes the Nth call of one kind kill the process, for every kind and
# every N until a run gets through. After each kill every name holds its
# original or its cleaned file (a link still leads to it), and a second run
# leaves the cleaned files and nothing else.
# Usage: kill_replace.sh <brisdal> <scratch-dir>
. "$(dirname "$0")/lib/preamble.sh" "$@"
command -v strace >/dev/null || { echo "FAIL strace is missing (scripts/setup.sh installs it)"; exit 1; }
mkdir ref
"$here/scripts/make-sample.sh" ref/a.jpg >/dev/null
# The same photo with other bytes, so that a name holding another's file shows.
for n in b c; do
  exiftool -q -Artist="Fotograf $n" -o "ref/$n.jpg" ref/a.jpg
done
mkdir ref/clean
for n in a b c; do
  cp "ref/$n.jpg" "ref/clean/$n.jpg"
  "$bin" --überschreiben "ref/clean/$n.jpg" >/dev/null || { echo "FAIL cleaning $n"; exit 1; }
  cmp -s "ref/$n.jpg" "ref/clean/$n.jpg" && { echo "FAIL $n unchanged by cleaning"; exit 1; }
done

# A fresh tree: a folder of two photos, and a third one reached through a link.
fresh() {
  rm -rf w && mkdir -p w/fotos w/echt
  cp ref/a.jpg ref/b.jpg w/fotos/ && cp ref/c.jpg w/echt/
  ln -s ../echt/c.jpg w/fotos/link.jpg
  chmod 600 w/fotos/a.jpg
}
# Each name holds its original or its cleaned file ($1: "either" or "clean").
check() {
  local what=$1 state=$2 n f
  for n in a b c; do
    f=w/fotos/$n.jpg
    [ $n = c ] && f=w/echt/c.jpg
    if [ ! -f "$f" ]; then echo "FAIL $what: $f is gone"; fail=1; continue; fi
    if cmp -s "$f" "ref/clean/$n.jpg"; then continue; fi
    if [ "$state" = either ] && cmp -s "$f" "ref/$n.jpg"; then continue; fi
    echo "FAIL $what: $f holds neither its original nor its cleaned file"; fail=1
  done
  [ "$(readlink w/fotos/link.jpg)" = ../echt/c.jpg ] || { echo "FAIL $what: the link is no link"; fail=1; }
  [ "$(stat -c %a w/fotos/a.jpg)" = 600 ] || { echo "FAIL $what: a.jpg lost its mode"; fail=1; }
}

# Every kind of call a whole replacement makes, from reading to the folder's flush.
calls=${CALLS:-"openat read newfstatat fstat lstat readlink getdents64 write fchown fchmod fsync close rename renameat2 unlink"}
kills=0
for call in $calls; do
  for ((n = 1; n < 400; n++)); do
    fresh
    # The shell's "Killed" goes where the tool's output goes.
    (cd w && strace -f -qq -o /dev/null -e trace="$call" -e inject="$call:signal=SIGKILL:when=$n" \
      "$bin" --überschreiben fotos fotos/link.jpg >/dev/null 2>&1; echo $? >../rc) 2>/dev/null
    rc=$(cat rc)
    [ $rc -ne 137 ] && break
    kills=$((kills + 1))
    check "killed at $call #$n" either
    (cd w && "$bin" --überschreiben fotos fotos/link.jpg >/dev/null 2>&1) ||
      { echo "FAIL second run after $call #$n"; fail=1; }
    check "second run after $call #$n" clean
    left=$(cd w && find . -mindepth 1 | LC_ALL=C sort | tr '\n' ' ')
    want="./echt ./echt/c.jpg ./fotos ./fotos/a.jpg ./fotos/b.jpg ./fotos/link.jpg "
    [ "$left" = "$want" ] || { echo "FAIL after $call #$n the second run left: $left"; fail=1; }
  done
  [ $rc -eq 0 ] || { echo "FAIL the run with no kill left for $call ended with $rc"; fail=1; }
done
[ $kills -gt 0 ] || { echo "FAIL no kill: strace injection did not work"; fail=1; }
[ $fail -eq 0 ] && echo "kill at every call: ok ($kills kills)"
exit $fail
