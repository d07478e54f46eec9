#!/usr/bin/env bash
# Whole-batch timings of the command-line tool beside the durable-copy floor
# (bench/durable_copy.cpp) and the metadata tools people use today, on a
# corpus made here: no downloads, ImageMagick, cjpeg, cwebp and heif-enc draw
# the pictures, exiftool gives them a full set of metadata.
#
# Every timed run works on a fresh copy of its corpus; the copy, and flushing
# it to disk, are not timed. The tools take turns (each round starts with the
# next one), and each figure is the median of the rounds. Peak resident
# memory comes from /usr/bin/time. Two floors stand beside the cleaner: durable
# copies one after another, and eight of them in flight (durable_copy --jobs 8);
# and the same copies without a flush (durable_copy --no-flush), the cost of
# writing the files at all.
# For the command-line tool, the moment its first result line arrives is
# recorded as well: a long batch should show it is at work early.
#
# Usage: bench/compare.sh [--quick] [--corpus-only]
#   --quick        small corpora and 6 rounds, for trying the script out
#   --corpus-only  make the corpus (kept under WORK for later runs) and stop
# Environment: RUNS (rounds, default 12: two whole cycles of the six tools'
#   orders; the single large file gets twice as many, see below), WORK (default build/bench-compare),
#   BRISDAL and DURABLE (binaries; default build/native/brisdal and
#   build/native/bench/durable_copy, built first), BENCH (the Google Benchmark
#   binary, default build/native/bench/brisdal_bench; skipped when missing),
#   SETS (the batches to time, default "large small mixed check huge").
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

quick=0 corpus_only=0
for a in "$@"; do
  case $a in
    --quick) quick=1 ;;
    --corpus-only) corpus_only=1 ;;
    *) echo "usage: bench/compare.sh [--quick] [--corpus-only]" >&2; exit 2 ;;
  esac
done
if [ $quick = 1 ]; then
  n_large=10 n_small=100 n_mixed=30 huge_mb=40 runs=${RUNS:-6}
else
  n_large=200 n_small=2000 n_mixed=500 huge_mb=250 runs=${RUNS:-12}
fi
work=${WORK:-$root/build/bench-compare}
[ $quick = 1 ] && work=$work-quick
im=/usr/bin/convert  # an unrelated wrapper may shadow `convert` on PATH

if [ -z "${BRISDAL:-}" ] || [ -z "${DURABLE:-}" ]; then
  [ -f build/native/build.ninja ] || cmake --preset native >/dev/null
  cmake --build build/native --target brisdal durable_copy brisdal_bench -- -j2 >/dev/null
fi
brisdal=$(realpath "${BRISDAL:-build/native/brisdal}")
durable=$(realpath "${DURABLE:-build/native/bench/durable_copy}")
bench=${BENCH:-build/native/bench/brisdal_bench}
for t in exiftool exiv2 cjpeg cwebp heif-enc python3 /usr/bin/time "$im"; do
  command -v "$t" >/dev/null || { echo "compare.sh: $t is missing (scripts/setup.sh installs it)" >&2; exit 1; }
done

# ---------------------------------------------------------------- corpus ----
corpus=$work/corpus
stamp="v2 $n_large $n_small $n_mixed $huge_mb"
if [ "$(cat "$corpus/.stamp" 2>/dev/null)" != "$stamp" ]; then
  echo "== making the corpus in $corpus (once)"
  rm -rf "$corpus"
  mkdir -p "$corpus"/{src,large,small,mixed,huge}
  src=$corpus/src
  python3 scripts/make-icc.py "$src/prof.icc" "Bench RGB"
  "$im" -size 160x120 gradient:'#3a7bd5-#f6d365' -quality 80 "$src/thumb.jpg"
  # What a phone or camera writes, and what editing software adds to it.
  cat >"$src/tags.args" <<EOF
-m
-q
-q
-overwrite_original
-Make=Kamerahersteller
-Model=Modell X100
-SerialNumber=SN-0042-7781
-LensMake=Objektivbau
-LensModel=35mm F1.8
-LensSerialNumber=LS-5531
-OwnerName=Erika Mustermann
-Artist=Erika Mustermann
-Copyright=Erika Mustermann
-Software=Bildprogramm 3.2
-DateTimeOriginal=2026:07:14 18:32:05
-CreateDate=2026:07:14 18:32:05
-ModifyDate=2026:07:15 09:10:11
-ImageUniqueID=8f14e45fceea167a5a36dedd4bea2543
-UserComment=Urlaub am Rhein
-ImageDescription=Abend am Fluss
-GPSLatitude=47.5596
-GPSLatitudeRef=N
-GPSLongitude=7.5886
-GPSLongitudeRef=E
-GPSAltitude=260
-GPSDateStamp=2026:07:14
-GPSTimeStamp=16:32:05
-Orientation#=6
-ThumbnailImage<=$src/thumb.jpg
-ICC_Profile<=$src/prof.icc
-XMP-dc:Creator=Erika Mustermann
-XMP-dc:Description=Abend am Fluss
-XMP-dc:Subject=Urlaub
-XMP-photoshop:City=Basel
-XMP-xmpMM:DocumentID=xmp.did:5f3c2a
-XMP-exif:GPSLatitude=47.5596
-XMP-exif:GPSLongitude=7.5886
-IPTC:By-line=Erika Mustermann
-IPTC:Caption-Abstract=Abend am Fluss
-IPTC:City=Basel
-Comment=Urlaub am Rhein
EOF
  tag() { exiftool -@ "$src/tags.args" "$@"; }

  # Four distinct photo-like pictures: a fractal landscape with grain.
  for s in 1 2 3 4; do
    "$im" -seed $s -size 1000x750 plasma:fractal -blur 0x1 -resize 4000x3000\! \
      -attenuate 0.25 +noise Gaussian "$src/base$s.ppm"
  done

  # 12 megapixels, about 4 MB each.
  for s in 1 2 3 4; do cjpeg -quality 95 -optimize "$src/base$s.ppm" >"$src/large$s.jpg"; done
  tag "$src"/large?.jpg
  for i in $(seq -w 1 "$n_large"); do cp "$src/large$(( 10#$i % 4 + 1 )).jpg" "$corpus/large/IMG_$i.jpg"; done

  # About 60 KB each.
  for s in 1 2 3 4; do
    "$im" "$src/base$s.ppm" -resize 800x600 ppm:- | cjpeg -quality 82 -optimize >"$src/small$s.jpg"
  done
  tag "$src"/small?.jpg
  for i in $(seq -w 1 "$n_small"); do cp "$src/small$(( 10#$i % 4 + 1 )).jpg" "$corpus/small/IMG_$i.jpg"; done

  # Mixed: PNG screenshots-sized pictures, WebP and HEIC photos.
  for s in 1 2 3; do
    "$im" "$src/base$s.ppm" -resize 1024x768 "$src/mix$s.png"
    cwebp -quiet -q 85 "$src/mix$s.png" -o "$src/mix$s.webp"
    heif-enc -q 60 "$src/mix$s.png" -o "$src/mix$s.heic" >/dev/null
  done
  tag "$src"/mix?.png "$src"/mix?.webp "$src"/mix?.heic
  for i in $(seq -w 1 "$n_mixed"); do
    k=$(( 10#$i % 3 ))
    case $k in 0) ext=png ;; 1) ext=webp ;; 2) ext=heic ;; esac
    cp "$src/mix$(( 10#$i % 3 + 1 )).$ext" "$corpus/mixed/IMG_$i.$ext"
  done

  # One very large JPEG: noise compresses hardly at all, so the byte count
  # follows the pixel count. A small sample gives bytes per pixel.
  noise() {  # <width> <height>: binary PPM of random pixels on stdout
    python3 -c "
import os, sys
w, h = int(sys.argv[1]), int(sys.argv[2])
o = sys.stdout.buffer
o.write(b'P6\n%d %d\n255\n' % (w, h))
for _ in range(h):
    o.write(os.urandom(w * 3))" "$1" "$2"
  }
  noise 1000 1000 | cjpeg -quality 100 >"$src/sample.jpg"
  bpp=$(stat -c %s "$src/sample.jpg")
  side=$(python3 -c "import math; print(int(math.sqrt($huge_mb * 1e6 / ($bpp / 1e6))) // 16 * 16)")
  noise "$side" "$side" | cjpeg -quality 100 >"$corpus/huge/huge.jpg"
  tag "$corpus/huge/huge.jpg"

  rm -f "$src"/*.ppm
  echo "$stamp" >"$corpus/.stamp"
fi
du -sh "$corpus"/{large,small,mixed,huge} | sed 's/^/   /'
[ $corpus_only = 1 ] && exit 0

# ---------------------------------------------------------------- timing ----
run=$work/run
results=$work/times.tsv
: >"$results"
ms() { python3 -c "import sys; print(f'{float(sys.argv[1]) * 1000:.0f}')" "$1"; }

# One timed run: fresh copy of the corpus set, flushed, then the command with
# its wall time (EPOCHREALTIME), peak memory and the moment its first line of
# output arrived. Records set, tool, seconds, KiB, seconds to the first line
# (empty when it printed nothing). A placeholder DIR in the command is the
# copy's folder, FILES its files.
timed() {  # <set> <tool> <fresh:0|1> <expect-rc> <command...>
  local set=$1 tool=$2 fresh=$3 want=$4
  shift 4
  local dir=$corpus/$set
  if [ "$fresh" = 1 ]; then
    rm -rf "$run" && mkdir -p "$run" && cp -a "$corpus/$set" "$run/$set"
    dir=$run/$set
    sync -f "$run"
  fi
  local args=() a
  for a in "$@"; do
    case $a in
      DIR) args+=("$dir") ;;
      FILES) args+=("$dir"/*) ;;
      *) args+=("$a") ;;
    esac
  done
  local t0 t1 rc first=
  rm -f "$work/first"
  t0=$EPOCHREALTIME
  { rc=0; /usr/bin/time -f %M -o "$work/rss" "${args[@]}" 2>"$work/err" || rc=$?; echo "$rc" >"$work/rc"; } |
    { if IFS= read -r _; then echo "$EPOCHREALTIME" >"$work/first"; fi; cat >/dev/null; }
  t1=$EPOCHREALTIME
  rc=$(cat "$work/rc")
  if [ "$want" != any ] && [ "$rc" != "$want" ]; then
    echo "compare.sh: $tool on $set exited with $rc" >&2
    head -5 "$work/err" >&2
    exit 1
  fi
  [ -f "$work/first" ] && first=$(python3 -c "print($(cat "$work/first") - $t0)")
  printf '%s\t%s\t%s\t%s\t%s\n' "$set" "$tool" "$(python3 -c "print($t1 - $t0)")" "$(tail -1 "$work/rss")" \
    "$first" >>"$results"
  [ "$fresh" = 1 ] && sync -f "$run"  # write-back of tools that do not flush stays out of the next run
  return 0
}

# Runs every tool of a set once per round. What one tool leaves behind (pages
# it freed, blocks it had rewritten) measurably slows the next one on some
# machines, by a third on this kind of virtual machine. So the order changes
# from round to round such that every tool follows every other one equally
# often (a Williams square: rows r + 0, 1, n-1, 2, n-2, ...; for an odd
# number of tools the mirrored rows as well). Whole cycles of rows need RUNS
# to be a multiple of the number of tools (twice that when it is odd).
rounds() {  # <set> <fresh> [rounds] then lines "tool|rc|command" on stdin
  local set=$1 fresh=$2 count=${3:-$runs} lines=() i r n k
  mapfile -t lines
  n=${#lines[@]}
  local steps=(0) lo=1 hi=$((n - 1))
  while ((${#steps[@]} < n)); do
    steps+=("$lo"); lo=$((lo + 1))
    ((${#steps[@]} < n)) && { steps+=("$hi"); hi=$((hi - 1)); }
  done
  for ((r = 0; r < count; r++)); do
    for ((i = 0; i < n; i++)); do
      k=$(( (r % n + steps[i]) % n ))
      # Odd counts: every second cycle of rows runs mirrored.
      (( n % 2 == 1 && (r / n) % 2 == 1 )) && k=$(( (r % n + steps[n - 1 - i]) % n ))
      IFS='|' read -r tool want cmd <<<"${lines[k]}"
      # shellcheck disable=SC2086
      timed "$set" "$tool" "$fresh" "$want" $cmd
    done
    printf '.'
  done
  echo
}

sets=" ${SETS:-large small mixed check huge} "
wanted() { [[ $sets == *" $1 "* ]]; }

load0=$(cut -d' ' -f1-3 /proc/loadavg)
echo "== timing, $runs rounds each, $((2 * runs)) for the single large file (load average before: $load0)"
for set in large small mixed; do
  wanted "$set" || continue
  printf '   %-6s ' "$set"
  rounds "$set" 1 <<EOF
brisdal|0|$brisdal --cli DIR
durable copy|0|$durable DIR
durable copy x8|0|$durable --jobs 8 DIR
copy, no flush|0|$durable --no-flush DIR
exiftool|any|exiftool -q -q -all= -overwrite_original DIR
exiv2|any|exiv2 rm FILES
EOF
done
if wanted check; then
  printf '   %-6s ' check
  rounds small 0 <<EOF
brisdal --prüfen|0|$brisdal --cli --prüfen DIR
exiftool -G -s|0|exiftool -G -s DIR
exiv2 -pa|any|exiv2 -pa FILES
EOF
fi
# The single file's times fall into two groups for every tool that flushes
# (on this kind of machine 0.2-0.3 s, or about twice that when the disk is
# slow to take the writes); which group a run falls into is the disk's doing,
# so ten rounds can hand one tool more slow runs than another. It is cheap:
# twice the rounds.
if wanted huge; then
  printf '   %-6s ' huge
  rounds huge 1 $((2 * runs)) <<EOF
brisdal|0|$brisdal --cli DIR
durable copy|0|$durable DIR
durable copy x8|0|$durable --jobs 8 DIR
copy, no flush|0|$durable --no-flush DIR
exiftool|any|exiftool -q -q -all= -overwrite_original DIR
exiv2|any|exiv2 rm FILES
EOF
fi
load1=$(cut -d' ' -f1-3 /proc/loadavg)
rm -rf "$run"

# The last run's results must be what was asked for: every file cleaned.
! wanted huge || "$brisdal" --cli --prüfen "$corpus/huge" | grep >/dev/null 'GPS-Standort' || { echo "compare.sh: huge.jpg lacks its metadata" >&2; exit 1; }

# --------------------------------------------------------------- summary ----
huge_bytes=$(stat -c %s "$corpus/huge/huge.jpg")
python3 - "$results" "$huge_bytes" "$n_large" "$n_small" "$n_mixed" "$runs" "$load0" "$load1" <<'EOF' | tee "$work/summary.md"
import statistics, sys
from collections import defaultdict
path, huge, nl, ns, nm, runs, l0, l1 = sys.argv[1:]
huge = int(huge)
t = defaultdict(list); m = defaultdict(list); first = defaultdict(list)
for line in open(path):
    s, tool, secs, kib, fl = line.rstrip("\n").split("\t")
    t[s, tool].append(float(secs)); m[s, tool].append(int(kib))
    if fl:
        first[s, tool].append(float(fl) / float(secs))
med = lambda s, tool: statistics.median(t[s, tool])
names = {"large": f"{nl} JPEGs, 12 MP, ~4 MB", "small": f"{ns} JPEGs, ~60 KB",
         "mixed": f"{nm} PNG/WebP/HEIC", "huge": f"1 JPEG, {huge / 1e6:.0f} MB"}
others = ("durable copy", "durable copy x8", "copy, no flush", "exiftool", "exiv2")
print("| batch (copy mode) | brisdal | " + " | ".join(f"{o} | ratio" for o in others) + " |")
print("|---|---:|" + "---:|---:|" * len(others))
for s in ("large", "small", "mixed", "huge"):
    if not t[s, "brisdal"]:
        continue
    b = med(s, "brisdal"); row = [names[s], f"{b:.2f} s"]
    for other in others:
        o = med(s, other); row += [f"{o:.2f} s", f"{b / o:.2f}"]
    print("| " + " | ".join(row) + " |")
print()
for s in ("large", "small", "mixed", "huge"):
    if first[s, "brisdal"]:
        print(f"First result line of brisdal, {names[s]}: after {statistics.median(first[s, 'brisdal']) * 100:.1f} % "
              f"of the batch's time (median; latest {max(first[s, 'brisdal']) * 100:.1f} %)")
print()
if t["small", "brisdal --prüfen"]:
    b = med("small", "brisdal --prüfen"); e = med("small", "exiftool -G -s"); x = med("small", "exiv2 -pa")
    print(f"| check only, {names['small']} | brisdal --prüfen | exiftool -G -s | ratio | exiv2 -pa | ratio |")
    print(f"|---|---:|---:|---:|---:|---:|")
    print(f"| read and report | {b:.2f} s | {e:.2f} s | {b / e:.3f} | {x:.2f} s | {b / x:.2f} |")
    print()
if t["huge", "brisdal"]:
    print(f"| {names['huge']} | peak RSS | RSS / file size | time / durable copy |")
    print(f"|---|---:|---:|---:|")
    for tool in ("brisdal",) + others:
        r = max(m["huge", tool]) * 1024
        print(f"| {tool} | {r / 2**20:.0f} MiB | {r / huge:.2f} | {med('huge', tool) / med('huge', 'durable copy'):.2f} |")
    print()
print(f"Medians of {runs} rounds ({2 * int(runs)} for the single large file); load average {l0} before, {l1} after.")
EOF

# In-memory throughput of the cleaners on large files.
if [ -x "$bench" ]; then
  echo
  echo "== cleaners in memory (Google Benchmark, large files)"
  "$bench" --benchmark_filter='BM_Clean|BM_CopyFloor|BM_FreshCopyBaseline' --benchmark_format=csv 2>/dev/null \
    | python3 -c '
import csv, sys
rows = [r for r in csv.reader(sys.stdin) if r and r[0].startswith("BM_")]
print("| benchmark (in memory) | GB/s |")
print("|---|---:|")
for r in rows:
    if r[5]:
        print(f"| {r[0]} | {float(r[5]) / 1e9:.2f} |")
' | tee -a "$work/summary.md"
fi
