#!/usr/bin/env bash
# Videos cleaned by Brisdal.exe under Wine, in copy and in overwrite mode,
# come out byte for byte as the native program writes them: the same plan,
# and the Windows copy with its patches gives the same file. A video larger
# than the photo limit is cleaned too.
# Usage: movie.sh <Brisdal.exe> <scratch-dir>
set -uo pipefail
exe=$(realpath "$1")
dir=$2
here=$(cd "$(dirname "$0")/../.." && pwd)
native=${BRISDAL_NATIVE:-$here/build/native/brisdal}
export WINEDEBUG=-all WINEPREFIX=${WINEPREFIX:-$HOME/.wine-brisdal}
rm -rf "$dir" && mkdir -p "$dir/w" "$dir/n" && cd "$dir"
fail=0
bad() { echo "FAIL $*"; fail=1; }
[ -x "$native" ] || { echo "FAIL no native program at $native (build the native preset first)"; exit 1; }

run() { script -qec "stty cols 2000; exec wine '$exe' $1" /dev/null | tr -d '\r' >/dev/null; }

src=(-f lavfi -i testsrc=size=64x64:rate=10:duration=1 -f lavfi -i sine=duration=1)
ffmpeg -v error -y "${src[@]}" -c:v libx264 -preset ultrafast -c:a aac -shortest -movflags use_metadata_tags \
    -metadata "com.apple.quicktime.location.ISO6709=+52.5200+013.4050+034.000/" \
    -metadata "com.apple.quicktime.content.identifier=5E2C1A8B" -metadata creation_time=2024-05-01T08:00:00Z w/phone.mov
ffmpeg -v error -y "${src[@]}" -c:v libx264 -preset ultrafast -c:a aac -shortest -metadata "location=+52.5200+013.4050/" \
    -movflags +faststart w/android.mp4
# The photo limit's worth of padding behind a movie, as a hole.
cp w/phone.mov w/long.mov
python3 - w/long.mov <<'EOF'
import os, struct, sys
with open(sys.argv[1], "r+b") as f:
    f.seek(0, os.SEEK_END)
    pad = 256 << 20
    f.write(struct.pack(">I4sQ", 1, b"skip", pad))
    f.truncate(f.tell() - 16 + pad)
EOF
cp w/* n/

run "--cli w/phone.mov w/android.mp4 w/long.mov"
"$native" --cli n/phone.mov n/android.mp4 n/long.mov >/dev/null
for f in phone_clean.mov android_clean.mp4 long_clean.mov; do
    [ -f "w/$f" ] || { bad "copy $f not written"; continue; }
    cmp -s "w/$f" "n/$f" || bad "copy $f differs from the native one"
done
run "--cli --überschreiben w/phone.mov w/android.mp4"
"$native" --cli --überschreiben n/phone.mov n/android.mp4 >/dev/null
for f in phone.mov android.mp4; do
    cmp -s "w/$f" "n/$f" || bad "overwritten $f differs from the native one"
    cmp -s "w/$f" "n/${f%.*}_clean.${f##*.}" || bad "overwritten $f differs from its copy"
done
ls w | grep >/dev/null brisdal-tmp && bad "scratch files left: $(ls w)"
[ "$fail" = 0 ] && echo "wine movie: copies and replacements as the native program writes them"
exit "$fail"
