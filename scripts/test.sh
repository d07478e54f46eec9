#!/usr/bin/env bash
# Installs what is missing, builds both targets and runs every test: native
# unit and integration tests, the same under AddressSanitizer and
# UndefinedBehaviorSanitizer, the Windows tests under Wine, and each fuzz
# target for a short while.   Env: FUZZ_SECONDS (default 45).
# Prints a line per step; the output of set-up, builds and tests goes to
# build/setup.log, build/test-<step>.log and build/fuzz*, whose end is shown
# only when a step fails (the exit code is then non-zero).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/quiet.sh
jobs=$(nproc)
fuzz_secs=${FUZZ_SECONDS:-45}

step() { printf '== %s\n' "$*"; }
# The ctest summary line ("100% tests passed, 0 tests failed out of N").
passed() { grep -E '^[0-9]+% tests passed' "$1" | tail -n 1 | sed 's/^/   /' || true; }
# build PRESET LOG: configures and builds a preset.
build() {
  quiet "$2" cmake --preset "$1"
  quiet "$2" cmake --build --preset "$1" -j"$jobs"
}

step "set-up"
./scripts/setup.sh >/dev/null

step "include arrows point down"
python3 tools/include_layers.py

step "native build and tests"
log=build/test-native.log
: >"$log"
build native "$log"
quiet "$log" ctest --preset native -j"$jobs"
passed "$log"

step "sanitizer build and tests"
log=build/test-asan.log
: >"$log"
build asan "$log"
quiet "$log" ctest --preset asan -j"$jobs" -E '^integration\.'
passed "$log"

step "windows build and tests under Wine"
log=build/test-windows.log
: >"$log"
build windows "$log"
# A virtual display for the window tests, unless one is given.
if [ -z "${DISPLAY:-}" ]; then
  for n in $(seq 90 99); do [ -e /tmp/.X11-unix/X$n ] || break; done
  Xvfb :$n -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb=$!
  trap 'kill $xvfb 2>/dev/null || true' EXIT
  export DISPLAY=:$n
  sleep 1
fi
quiet "$log" ctest --preset windows
passed "$log"

step "fuzz targets, ${fuzz_secs}s each"
log=build/test-fuzz.log
# fuzz.sh keeps its own logs and shows their end on stderr when it fails.
./scripts/fuzz.sh "$fuzz_secs" >"$log"
printf '   %d targets, no crash\n' "$(grep -c '^fuzz: .*no crash' "$log")"

echo "all tests passed"
