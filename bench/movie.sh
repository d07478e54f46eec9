#!/usr/bin/env bash
# Large videos: the command-line tool in copy and in overwrite mode beside a
# durable copy of the same file (bench/durable_copy.cpp: read, write a
# scratch file, flush it, rename it, flush the folder), an ffmpeg remux
# without metadata (as it runs, and with its file flushed) and exiftool
# removing all tags. The videos are made here
# by ffmpeg (uncompressed 1080p pictures, so that a few seconds make a
# gigabyte, with a phone's keyed list and location), one per size.
#
# Every timed run works on the same input, or for overwriting on a fresh copy
# of it made beforehand (not timed); outputs are removed between runs. The
# tools take turns, each figure is the median of the rounds, and the peak
# resident memory comes from /usr/bin/time. The figure that matters is the
# tool's time over the durable copy's: the cleaner writes its patches over
# the system's copy of the file, so it should stay close to 1.
#
# Usage: bench/movie.sh [sizes in MB ...]   (default: 1024 4096)
# Environment: RUNS (rounds, default 3), WORK (default build/bench-movie),
#   BRISDAL, DURABLE (default build/native/brisdal, build/native/bench/durable_copy).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(1024 4096)
runs=${RUNS:-3}
work=${WORK:-build/bench-movie}
brisdal=${BRISDAL:-build/native/brisdal}
durable=${DURABLE:-build/native/bench/durable_copy}
[ -x "$brisdal" ] && [ -x "$durable" ] || cmake --build --preset native -j"$(nproc)" --target brisdal durable_copy >/dev/null
mkdir -p "$work"
work=$(cd "$work" && pwd)

# A 1080p frame of 4:2:2 pictures (UYVY) is 4,147,200 bytes.
make_video() {
  local mb=$1 out=$2
  [ -f "$out" ] && return
  local frames=$(( mb * 1048576 / 4147200 + 1 ))
  ffmpeg -v error -y -f lavfi -i "testsrc2=size=1920x1080:rate=30" -f lavfi -i "sine=frequency=440" \
    -frames:v "$frames" -c:v rawvideo -pix_fmt uyvy422 -c:a pcm_s16le -shortest -movflags use_metadata_tags \
    -metadata "com.apple.quicktime.location.ISO6709=+52.5200+013.4050+034.000/" \
    -metadata "com.apple.quicktime.make=Apple" -metadata creation_time=2024-05-01T08:00:00Z "$out"
}

median() { sort -n | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2}'; }

# Runs one command under /usr/bin/time; appends "seconds peak-KB" to $1.
timed() {
  local log=$1
  shift
  /usr/bin/time -f "%e %M" -o "$work/time.txt" "$@" >/dev/null 2>&1 || { echo "failed: $*" >&2; exit 1; }
  cat "$work/time.txt" >>"$log"
}

printf '%-8s %-22s %10s %10s %12s\n' size tool seconds ratio peak-MB
for mb in "${sizes[@]}"; do
  in="$work/video_$mb.mov"
  make_video "$mb" "$in"
  bytes=$(stat -c %s "$in")
  tools=(durable copy overwrite remux remux-flushed exiftool)
  for t in "${tools[@]}"; do : >"$work/$t.log"; done
  for round in $(seq "$runs"); do
    # Each round starts with the next tool.
    for k in $(seq 0 $(( ${#tools[@]} - 1 ))); do
      t=${tools[$(( (k + round) % ${#tools[@]} ))]}
      rm -f "$work"/video_"$mb"_* "$work"/over.mov "$work"/remux.mov "$work"/tags.mov
      case $t in
        durable) timed "$work/$t.log" "$durable" "$in" ;;
        copy) timed "$work/$t.log" "$brisdal" --cli "$in" ;;
        overwrite)
          cp "$in" "$work/over.mov" && sync
          timed "$work/$t.log" "$brisdal" --cli --überschreiben "$work/over.mov" ;;
        remux) timed "$work/$t.log" ffmpeg -v error -y -i "$in" -map 0 -c copy -map_metadata -1 "$work/remux.mov" ;;
        # The remux as durable as the others: its file flushed to disk.
        remux-flushed)
          timed "$work/$t.log" sh -c 'ffmpeg -v error -y -i "$1" -map 0 -c copy -map_metadata -1 "$2" && sync "$2"' \
            sh "$in" "$work/remux.mov" ;;
        exiftool)
          cp "$in" "$work/tags.mov" && sync
          timed "$work/$t.log" exiftool -q -api LargeFileSupport=1 -all= -overwrite_original "$work/tags.mov" ;;
      esac
    done
  done
  base=$(cut -d' ' -f1 "$work/durable.log" | median)
  for t in "${tools[@]}"; do
    s=$(cut -d' ' -f1 "$work/$t.log" | median)
    m=$(cut -d' ' -f2 "$work/$t.log" | median)
    printf '%-8s %-22s %10.2f %10.2f %12.1f\n' "$((bytes / 1048576))MB" "$t" "$s" "$(echo "$s / $base" | bc -l)" "$(echo "$m / 1024" | bc -l)"
  done
  rm -f "$work"/video_"$mb"_* "$work"/over.mov "$work"/remux.mov "$work"/tags.mov
done
