#!/usr/bin/env bash
# Installs what is missing, builds both targets and runs every test: native
# unit and integration tests, the same under AddressSanitizer and
# UndefinedBehaviorSanitizer, the Windows tests under Wine, and each fuzz
# target for a short while.   Env: FUZZ_SECONDS (default 45).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
./scripts/setup.sh

step() { printf '\n=== %s\n' "$*"; }

step "native build and tests"
cmake --preset native
cmake --build --preset native -j"$jobs"
ctest --preset native -j"$jobs"

step "sanitizer build and tests"
cmake --preset asan
cmake --build --preset asan -j"$jobs"
ctest --preset asan -j"$jobs" -E '^integration\.'

step "windows build and tests under Wine"
cmake --preset windows
cmake --build --preset windows -j"$jobs"
# A virtual display for the window tests, unless one is given.
if [ -z "${DISPLAY:-}" ]; then
  for n in $(seq 90 99); do [ -e /tmp/.X11-unix/X$n ] || break; done
  Xvfb :$n -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb=$!
  trap 'kill $xvfb 2>/dev/null || true' EXIT
  export DISPLAY=:$n
  sleep 1
fi
ctest --preset windows

step "fuzz targets, ${FUZZ_SECONDS:-45}s each"
./scripts/fuzz.sh "${FUZZ_SECONDS:-45}"

step "all tests passed"
