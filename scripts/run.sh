#!/usr/bin/env bash
# Installs what is missing, builds the command-line tool and cleans a photo:
# the ones given, or a generated sample photo with GPS and camera data.
#   scripts/run.sh [photo-or-folder ...]
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh >/dev/null
cmake --preset native >/dev/null
cmake --build --preset native --target brisdal >/dev/null
if [ $# -eq 0 ]; then
  rm -f build/sample/urlaub_clean*.jpg
  sample=$(./scripts/make-sample.sh build/sample/urlaub.jpg)
  set -- "$sample"
fi
exec ./build/native/brisdal --cli "$@"
