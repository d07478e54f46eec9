#!/usr/bin/env bash
# Builds the libFuzzer targets and runs each for a while on a generated seed
# corpus.  Usage: scripts/fuzz.sh [seconds-per-target] [target ...]
# Seeds: fuzz/seeds_<name>.py writes small files into the folder it is given
# (for the target fuzz/<name>_fuzz.cpp). A crash ends the run with a failure.
# Prints a line per target; the build output goes to build/fuzz-build.log and
# each target's output to build/fuzz/logs/<target>.log, whose end is shown
# when it fails (a crash input is then left in build/fuzz/).
#
# Work or memory that grows faster than the input is a crash here, not a slow
# run. Each input is held to a heap of 4 bytes per input byte plus 3 MiB
# (fuzz/heap_watch.h); around that, libFuzzer stops the run when one
# allocation or the whole process goes past what that allows for the largest
# input, or when one input takes longer than a second. An input of 64 KiB is
# handled in milliseconds even under the sanitizers; the slowest honest one,
# a PNG that spends its whole text budget, takes about a third of a second.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/quiet.sh
secs=${1:-60}
shift || true
max_len=65536
# 4 bytes per input byte and 3 MiB: the numbers of fuzz/heap_watch.h.
malloc_limit_mb=$(( (4 * max_len + (3 << 20)) / (1 << 20) + 1 ))
# Freed memory stays mapped in the sanitizer's quarantine, held here to 64 MiB
# (its default of 256 MiB, with the shadow of what it holds, filled most of the
# limit in long runs); the rest is the fuzzer's own tables and the shadow.
quarantine_mb=64
rss_limit_mb=$(( malloc_limit_mb + quarantine_mb + 384 ))
timeout_secs=1
log=build/fuzz-build.log
mkdir -p build
: >"$log"
quiet "$log" cmake --preset fuzz
quiet "$log" cmake --build --preset fuzz -j"$(nproc)"
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for f in fuzz/*_fuzz.cpp; do targets+=("$(basename "$f" .cpp)"); done
fi
mkdir -p build/fuzz/logs
# One target, its exit code left in logs/<target>.rc.
run_one() {
  local t=$1 name=${1%_fuzz} rc=0
  local corpus=build/fuzz/corpus/$name
  mkdir -p "$corpus"
  if [ -f "fuzz/seeds_$name.py" ]; then python3 "fuzz/seeds_$name.py" "$corpus" >>"build/fuzz/logs/$t.seeds.log" 2>&1; fi
  local dict=()
  [ -f "fuzz/$name.dict" ] && dict=(-dict="fuzz/$name.dict")
  (cd build/fuzz && ASAN_OPTIONS="quarantine_size_mb=$quarantine_mb${ASAN_OPTIONS:+:$ASAN_OPTIONS}" ./"$t" -max_total_time="$secs" -max_len="$max_len" -malloc_limit_mb="$malloc_limit_mb" \
      -rss_limit_mb="$rss_limit_mb" -timeout="$timeout_secs" \
      -print_final_stats=1 "${dict[@]/#-dict=/-dict=../../}" "corpus/$name" >"logs/$t.log" 2>&1) || rc=$?
  echo "$rc" >"build/fuzz/logs/$t.rc"
}
# As many targets at once as there are cores: each fuzzer is one process on
# one core, and the time given is each target's own.
for t in "${targets[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$(nproc)" ]; do wait -n || true; done
  run_one "$t" &
done
wait
for t in "${targets[@]}"; do
  rc=$(cat "build/fuzz/logs/$t.rc" 2>/dev/null || echo 1)
  if [ "$rc" -ne 0 ]; then
    show_failure "build/fuzz/logs/$t.log" "$t failed (exit $rc) within ${secs}s"
    exit 1
  fi
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "build/fuzz/logs/$t.log")
  echo "fuzz: $t for ${secs}s: ${runs:-?} runs, no crash"
done
