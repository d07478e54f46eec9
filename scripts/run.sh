#!/usr/bin/env bash
# Installs what is missing, builds the command-line tool and cleans a photo:
# the ones given, or a generated sample photo with GPS and camera data.
#   scripts/run.sh [photo-or-folder ...]
# Prints only the tool's result lines: the set-up and build output goes to
# build/setup.log and build/run.log, whose end is shown only when a step fails.
set -euo pipefail
# Paths are the caller's: made absolute before the script moves to the project.
args=()
for a in "$@"; do
  case "$a" in
    -*) args+=("$a") ;;
    *) args+=("$(realpath -m -- "$a")") ;;
  esac
done
set -- "${args[@]+"${args[@]}"}"
cd "$(dirname "$0")/.."
. scripts/quiet.sh
./scripts/setup.sh >/dev/null
log=build/run.log
: >"$log"
quiet "$log" cmake --preset native
quiet "$log" cmake --build --preset native --target brisdal
if [ $# -eq 0 ]; then
  rm -f build/sample/urlaub_clean*.jpg
  quiet "$log" ./scripts/make-sample.sh build/sample/urlaub.jpg
  set -- build/sample/urlaub.jpg
fi
exec ./build/native/brisdal --cli "$@"
