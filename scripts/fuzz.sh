#!/usr/bin/env bash
# Builds the libFuzzer targets and runs each for a while on a generated seed
# corpus.  Usage: scripts/fuzz.sh [seconds-per-target] [target ...]
# Seeds: fuzz/seeds_<name>.py writes small files into the folder it is given
# (for the target fuzz/<name>_fuzz.cpp). A crash ends the run with a failure.
set -euo pipefail
cd "$(dirname "$0")/.."
secs=${1:-60}
shift || true
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j"$(nproc)" >/dev/null
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for f in fuzz/*_fuzz.cpp; do targets+=("$(basename "$f" .cpp)"); done
fi
for t in "${targets[@]}"; do
  name=${t%_fuzz}
  corpus=build/fuzz/corpus/$name
  mkdir -p "$corpus"
  if [ -f "fuzz/seeds_$name.py" ]; then python3 "fuzz/seeds_$name.py" "$corpus"; fi
  dict=()
  [ -f "fuzz/$name.dict" ] && dict=(-dict="fuzz/$name.dict")
  echo "fuzz: $t for ${secs}s"
  (cd build/fuzz && ./"$t" -max_total_time="$secs" -max_len=65536 -rss_limit_mb=2048 -timeout=10 \
      -print_final_stats=1 "${dict[@]/#-dict=/-dict=../../}" "corpus/$name" 2>&1 | tail -n 12)
done
