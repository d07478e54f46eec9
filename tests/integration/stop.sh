#!/usr/bin/env bash
# Ctrl+C (SIGINT) and SIGTERM during a batch of large files, copies and
# replacements: the tool ends with exit code 1 and says so, no scratch file
# is left, every line printed names a file that is in place and cleaned, and
# every file without a line is as it was. A second signal ends the tool at
# once; the next run clears what that left. A signal the caller set to be
# ignored stays ignored.
# Usage: stop.sh <brisdal> <scratch-dir>
. "$(dirname "$0")/lib/preamble.sh" "$@"
mkdir ref
set -m  # background jobs take SIGINT as a foreground program does

# 60 photos of 2 MB: SOI, a comment the cleaner removes, a scan of one
# letter per photo, EOI.
n=60
names=$(seq -f 'f%02g' 0 $((n - 1)))
i=0
for f in $names; do
  letter=$(printf "\\$(printf %o $((65 + i % 26)))")
  { printf '\xff\xd8\xff\xfe\x00\x07gps%02d' $i; printf '\xff\xda\x00\x08\x01\x01\x00\x00\x3f\x00'
    head -c 2000000 /dev/zero | tr '\0' "$letter"; printf '\xff\xd9'; } >"ref/$f.jpg"
  i=$((i + 1))
done
mkdir ref/clean && cp ref/*.jpg ref/clean/
"$bin" --überschreiben ref/clean >/dev/null || { echo "FAIL cleaning the references"; exit 1; }
cmp -s ref/f00.jpg ref/clean/f00.jpg && { echo "FAIL cleaning changed nothing"; exit 1; }

fresh() { rm -rf w && mkdir w && cp ref/*.jpg w/; }
# The batch waits before f10.jpg until it is stopped, so a signal sent once a
# few lines stand always finds it at work, however fast or loaded the machine.
hold=f10.jpg
# Starts the tool on w in the background; sets pid.
start() { BRISDAL_TEST_HOLD=$hold "$bin" "$@" w >out 2>err & pid=$!; }
# Waits until the tool has printed $1 lines (or has ended); the bound is only
# against a hang.
lines() { for _ in $(seq 30000); do [ "$(wc -l <out)" -ge "$1" ] && return; kill -0 $pid 2>/dev/null || return; sleep 0.01; done; }
# Checks w after a run that printed the lines in out ($1: what).
check() {
  local what=$1 f
  [ -z "$(find w -name '*.brisdal-tmp')" ] || bad "$what: scratch files left: $(find w -name '*.brisdal-tmp' | head -3)"
  for f in $names; do
    if grep -q "^$f.jpg — " out; then
      if [ "$mode" = --überschreiben ]; then
        cmp -s "w/$f.jpg" "ref/clean/$f.jpg" || bad "$what: $f.jpg has a line but is not the cleaned file"
      else
        cmp -s "w/${f}_clean.jpg" "ref/clean/$f.jpg" || bad "$what: ${f}_clean.jpg has a line but is not the cleaned file"
        cmp -s "w/$f.jpg" "ref/$f.jpg" || bad "$what: the original $f.jpg changed"
      fi
    else
      cmp -s "w/$f.jpg" "ref/$f.jpg" || bad "$what: $f.jpg has no line but changed"
      [ -e "w/${f}_clean.jpg" ] && bad "$what: ${f}_clean.jpg exists without a line"
    fi
  done
  [ "$(ls w | grep -cv '^f[0-9][0-9]\(_clean\)\?\.jpg$')" = 0 ] || bad "$what: other files left: $(ls w | grep -v '^f[0-9][0-9]\(_clean\)\?\.jpg$' | head -3)"
}

for mode in --überschreiben --cli; do
  for sig in INT TERM; do
    what="SIG$sig $mode"
    fresh
    start "$mode"
    lines 3
    kill -$sig $pid
    wait $pid
    rc=$?
    [ $rc = 1 ] || bad "$what: exit code $rc"
    [ "$(cat err)" = "Abgebrochen. Die übrigen Dateien wurden nicht verändert." ] || bad "$what: stderr: $(cat err)"
    got=$(wc -l <out)
    [ "$got" -ge 3 ] && [ "$got" -le 10 ] || bad "$what: $got lines, the stop came too late or too early"
    grep -vq ' — entfernt: Kommentar\. ' out && bad "$what: a line that is not a cleaned file: $(grep -v ' — entfernt' out | head -1)"
    check "$what"
    echo "$what: stopped after $got of $n files"
  done
done

# Two signals: the second ends the tool at once (or the first has finished
# stopping by then). The next run clears what is left and finishes the work.
mode=--überschreiben
fresh
start $mode
lines 2
kill -INT $pid
kill -INT $pid
wait $pid
rc=$?
[ $rc = 1 ] || [ $rc = 130 ] || bad "second signal: exit code $rc"
"$bin" $mode w >out 2>err || bad "run after the second signal failed"
[ "$(wc -l <out)" = $n ] || bad "run after the second signal: $(wc -l <out) lines"
check "run after the second signal"
for f in $names; do cmp -s "w/$f.jpg" "ref/clean/$f.jpg" || bad "after the second signal: $f.jpg not cleaned"; done

# Ignored by the caller: the run goes on to the end.
fresh
(trap '' INT; exec "$bin" --cli w >out 2>err) &
pid=$!
lines 2
kill -INT $pid
wait $pid
rc=$?
[ $rc = 0 ] || bad "ignored SIGINT: exit code $rc"
[ "$(wc -l <out)" = $n ] || bad "ignored SIGINT: $(wc -l <out) lines"

# Some hundred megabytes: kept only to look into a failure.
[ $fail -eq 0 ] && rm -rf ref w && echo "stop: ok"
exit $fail
