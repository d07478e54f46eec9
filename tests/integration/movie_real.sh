#!/usr/bin/env bash
# Videos written by ffmpeg (H.264 and, where the encoder is there, HEVC
# 10-bit; Apple-style keyed lists, Android's location entry, subtitles and
# chapters; the movie box in front and at the end) and tagged by exiftool
# (XMP, user data, rotation) are cleaned by the native program and read back
# by independent tools: ffmpeg must find every packet with the same bytes and
# times and decode without an error, the rotation must be the same, exiftool
# must find no location, device, name or date, only a Live Photo's content
# identifier, mediainfo must read the file, and a second cleaning must change
# nothing.
# Usage: movie_real.sh <brisdal> <scratch-dir>
set -euo pipefail
bin=$1
dir=$2
here=$(cd "$(dirname "$0")/../.." && pwd)
rm -rf "$dir"
mkdir -p "$dir"
cd "$dir"

failed=0
fail() {
    echo "FAIL: $*" >&2
    failed=1
}
command -v ffmpeg >/dev/null || { echo "ffmpeg missing (scripts/setup.sh installs it)"; exit 1; }

planted="Max Mustermann, GPS 52.5200 N 13.4050 E"
id="5E2C1A8B-0D7F-4C35-9A4E-1B2C3D4E5F60"
src=(-f lavfi -i testsrc=size=64x64:rate=10:duration=1 -f lavfi -i sine=frequency=440:duration=1)
enc=(-c:v libx264 -preset ultrafast -c:a aac -shortest)
ff() { ffmpeg -v error -y "$@"; }

printf '1\n00:00:00,000 --> 00:00:00,800\nHallo Welt\n' >sub.srt
printf ';FFMETADATA1\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=500\ntitle=Anfang\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=500\nEND=1000\ntitle=Ende\n' >chapters.txt

# A phone's clip as an iPhone tags it: a keyed list with location, device,
# date and the Live Photo identifier, turned by 90 degrees, movie box at the end.
ff "${src[@]}" "${enc[@]}" -movflags use_metadata_tags \
    -metadata "com.apple.quicktime.location.ISO6709=+52.5200+013.4050+034.000/" \
    -metadata "com.apple.quicktime.make=Apple" -metadata "com.apple.quicktime.model=iPhone 15 Pro" \
    -metadata "com.apple.quicktime.software=17.4" -metadata "com.apple.quicktime.author=$planted" \
    -metadata "com.apple.quicktime.creationdate=2024-05-01T10:00:00+0200" \
    -metadata "com.apple.quicktime.content.identifier=$id" -metadata creation_time=2024-05-01T08:00:00Z apple.mov
exiftool -q -overwrite_original -Rotation=90 apple.mov
# Android: the location entry of user data, a title, fast start.
ff "${src[@]}" "${enc[@]}" -metadata "location=+52.5200+013.4050/" -metadata "title=$planted" \
    -metadata creation_time=2024-05-01T08:00:00Z -movflags +faststart android.mp4
# Subtitles and chapters, the user's own text, in an M4V and a 3GP.
ff "${src[@]}" -i sub.srt -i chapters.txt -map 0 -map 1 -map 2 -map_metadata 3 -map_chapters 3 "${enc[@]}" \
    -c:s mov_text -metadata "artist=$planted" -metadata creation_time=2024-05-01T08:00:00Z film.m4v
ff "${src[@]}" -c:v mpeg4 -c:a aac -ar 16000 -ac 1 -shortest -metadata "title=$planted" clip.3gp
files=(apple.mov android.mp4 film.m4v clip.3gp)
if ffmpeg -hide_banner -encoders 2>/dev/null | grep libx265 >/dev/null; then
    ff "${src[@]}" -c:v libx265 -x265-params log-level=error -pix_fmt yuv420p10le -tag:v hvc1 -c:a aac -shortest \
        -color_primaries bt2020 -color_trc smpte2084 -colorspace bt2020nc -metadata "location=+52.5200+013.4050/" \
        -metadata creation_time=2024-05-01T08:00:00Z hdr.mp4
    files+=(hdr.mp4)
fi
# exiftool's own writing: XMP, QuickTime user data, a rotation.
cp android.mp4 tagged.mp4
exiftool -q -overwrite_original -XMP-dc:Creator="$planted" -XMP-exif:GPSLatitude=52.52 \
    -UserData:Artist="$planted" -UserData:Make=Canon -UserData:Model="EOS R5" -Rotation=270 tagged.mp4
# In a MOV exiftool puts XMP into user data, and writes keyed tags itself.
cp apple.mov tagged.mov
exiftool -q -overwrite_original -XMP-dc:Creator="$planted" -XMP-dc:Description="$planted" \
    -Keys:Artist="$planted" -Keys:GPSCoordinates="52.52, 13.405, 34" -UserData:Comment="$planted" tagged.mov
files+=(tagged.mp4 tagged.mov)

# What a cleaned file may still show: structure, timing, codecs, zero dates.
sensitive='GPS|Location|Make|Model|Software|Encoder|Author|Artist|Creator|Title|Comment|Description|Copyright|CreationDate|DateTimeOriginal|XMP|Firmware|Serial|CompressorName|VendorID|HandlerDescription'

packets() { ffmpeg -v error -i "$1" -map 0 -c copy -f framemd5 - | grep -v '^#software'; }
rotation() { ffprobe -v error -select_streams v:0 -show_entries stream_side_data=rotation -of csv=p=0 "$1"; }

for f in "${files[@]}"; do
    stem=${f%.*} ext=${f##*.}
    out="$stem"_clean."$ext"
    line=$("$bin" --cli "$f") || fail "$f: exit code $?"
    [ -f "$out" ] || { fail "$f: no copy ($line)"; continue; }
    case $line in *"entfernt: "*) ;; *) fail "$f: $line" ;; esac
    [ "$(stat -c %s "$f")" = "$(stat -c %s "$out")" ] || fail "$f: length changed"
    packets "$f" >"$stem.want"
    packets "$out" >"$stem.got"
    cmp -s "$stem.want" "$stem.got" || fail "$f: packets differ: $(diff "$stem.want" "$stem.got" | head -4)"
    [ "$(rotation "$f")" = "$(rotation "$out")" ] || fail "$f: rotation $(rotation "$f") became $(rotation "$out")"
    errors=$(ffmpeg -v error -i "$out" -f null - 2>&1 | head -3)
    [ -z "$errors" ] || fail "$f: decoding the copy: $errors"
    tags=$(exiftool -ee -a -G1 -s "$out" | grep -v '^\[System\]')
    shown=$(grep -E "$sensitive" <<<"$tags" | grep -v -E 'HandlerType|PurchaseFileFormat|MatrixStructure' || true)
    [ -z "$shown" ] || fail "$f: exiftool still shows: $shown"
    grep -E 'Date' <<<"$tags" | grep -v '0000:00:00 00:00:00' | grep >/dev/null . && fail "$f: a date left: $(grep Date <<<"$tags" | grep -v 0000: | head -2)"
    grep -aqF "$planted" "$out" && fail "$f: the planted text survived"
    grep -aqF "52.5200" "$out" && fail "$f: the location survived"
    mediainfo "$out" >/dev/null 2>&1 || fail "$f: mediainfo cannot read the copy"
    again=$("$bin" --cli "$out")
    case $again in "$out — keine sensiblen Metadaten gefunden"*) ;; *) fail "$f: second cleaning: $again" ;; esac
    cmp -s "$out" "$stem"_clean_clean."$ext" || fail "$f: the second cleaning changed bytes"
done

# The Live Photo identifier reads the same after cleaning.
[ "$(exiftool -s3 -Keys:ContentIdentifier apple_clean.mov)" = "$id" ] || fail "apple.mov: content identifier lost"
# A Live Photo's photo beside it: a JPEG whose Apple maker note holds the same
# identifier (tag 0x0011, which this exiftool calls MediaGroupUUID and later
# ones ContentIdentifier) beside an acceleration vector; the camera's name in
# the main directory. After cleaning both halves show the same identifier,
# and nothing else of the maker note stays.
ff -f lavfi -i testsrc=size=64x64 -frames:v 1 plain.jpg
python3 - plain.jpg live.jpg "$id" <<'PY'
import struct, sys
src, dst, ident = sys.argv[1], sys.argv[2], sys.argv[3].encode() + b"\0"
ents = [(0x0008, 10, 3, struct.pack(">6i", 1, 100, -98, 100, 3, 100)), (0x0011, 2, len(ident), ident)]
head = b"Apple iOS\0\0\x01MM" + struct.pack(">H", len(ents))
at, dirs, vals = len(head) + 12 * len(ents) + 4, b"", b""
for tag, typ, count, value in ents:
    dirs += struct.pack(">HHII", tag, typ, count, at + len(vals))
    vals += value + b"\0" * (len(value) % 2)
note = head + dirs + b"\0\0\0\0" + vals
make, model = b"Apple\0", b"iPhone 15 Pro\0"
data_at = 8 + 2 + 12 * 4 + 4
exif_at = data_at + len(make) + len(model)
note_at = exif_at + 2 + 12 + 4
t = b"MM\0\x2a" + struct.pack(">IH", 8, 4)
t += struct.pack(">HHII", 0x010F, 2, len(make), data_at) + struct.pack(">HHII", 0x0110, 2, len(model), data_at + len(make))
t += struct.pack(">HHIHH", 0x0112, 3, 1, 6, 0) + struct.pack(">HHII", 0x8769, 4, 1, exif_at) + b"\0" * 4 + make + model
t += struct.pack(">HHHII", 1, 0x927C, 7, len(note), note_at) + b"\0" * 4 + note
exif = b"Exif\0\0" + t
jpeg = open(src, "rb").read()
open(dst, "wb").write(jpeg[:2] + b"\xff\xe1" + struct.pack(">H", len(exif) + 2) + exif + jpeg[2:])
PY
liveID() { exiftool -s3 -MakerNotes:MediaGroupUUID -MakerNotes:ContentIdentifier "$1"; }
[ "$(liveID live.jpg)" = "$id" ] || fail "live.jpg: the fixture's identifier reads as '$(liveID live.jpg)'"
line=$("$bin" --cli live.jpg)
# ffmpeg names itself in a comment.
[ "$line" = "live.jpg — entfernt: Kameramodell, Herstellerdaten, Kommentar. Ausrichtung beibehalten. Gespeichert als live_clean.jpg" ] ||
    fail "live.jpg: $line"
[ "$(liveID live_clean.jpg)" = "$(exiftool -s3 -Keys:ContentIdentifier apple_clean.mov)" ] ||
    fail "the Live Photo's halves no longer pair: '$(liveID live_clean.jpg)'"
left=$(exiftool -a -G1 -s -MakerNotes:all -IFD0:Make -IFD0:Model live_clean.jpg | grep -v -E 'MediaGroupUUID|ContentIdentifier' || true)
[ -z "$left" ] || fail "live_clean.jpg still holds: $left"
djpeg plain.jpg | cmp -s - <(djpeg live_clean.jpg) || fail "live_clean.jpg: pixels differ"
again=$("$bin" --cli live_clean.jpg)
[ "$again" = "live_clean.jpg — keine sensiblen Metadaten gefunden. Ausrichtung beibehalten. Gespeichert als live_clean_clean.jpg" ] ||
    fail "live_clean.jpg: $again"
cmp -s live_clean.jpg live_clean_clean.jpg || fail "live_clean.jpg: the second cleaning changed bytes"
# The rotation is named as kept; check-only names the same and writes nothing.
case $("$bin" --cli apple.mov) in *". Ausrichtung beibehalten"*) ;; *) fail "apple.mov: rotation not named" ;; esac
check=$("$bin" --cli --prüfen android.mp4)
case $check in "android.mp4 — enthalten: GPS-Standort"*) ;; *) fail "check-only: $check" ;; esac
# Subtitles and chapters stay.
[ "$(ffprobe -v error -show_chapters -of csv=p=0 film_clean.m4v | wc -l)" = 2 ] || fail "film.m4v: chapters lost"
ffmpeg -v error -i film_clean.m4v -map 0:s -f srt - | grep >/dev/null "Hallo Welt" || fail "film.m4v: subtitle lost"
# Overwriting replaces the original with the same bytes as the copy.
cp android.mp4 over.mp4
"$bin" --cli --überschreiben over.mp4 >/dev/null
cmp -s over.mp4 android_clean.mp4 || fail "overwrite differs from the copy"

# Refusals: a fragmented file, and one cut short in its media data, stay as
# they are and say why.
ff "${src[@]}" "${enc[@]}" -movflags frag_keyframe+empty_moov fragmented.mp4
head -c $(( $(stat -c %s android.mp4) - 2000 )) android.mp4 >cut.mp4
for f in fragmented.mp4 cut.mp4; do
    cp "$f" "$f.orig"
    line=$("$bin" --cli --überschreiben "$f") && fail "$f: exit code 0"
    cmp -s "$f" "$f.orig" || fail "$f: changed"
    case $f:$line in
        "fragmented.mp4:fragmented.mp4 — keine gültige Videodatei") ;;
        "cut.mp4:cut.mp4 — Datei ist unvollständig und wurde nicht angefasst") ;;
        *) fail "$f: $line" ;;
    esac
done

# Boxes no tool here writes (a face-region and a sensor track, a timecode
# track, content credentials, camera user data, a keyed list), as the fuzz
# seeds build them, with the movie box in front and at the end.
python3 "$here/fuzz/seeds_movie.py" built >/dev/null
for f in front end; do
    cp "built/seed_$f" "built_$f.mov"
    "$bin" --cli "built_$f.mov" >/dev/null
    out="built_${f}_clean.mov"
    streams() { ffprobe -v error -show_entries stream=codec_tag_string -of csv=p=0 "$1" 2>/dev/null | tr -s ',\n ' ' '; }
    [ "$(streams "built_$f.mov")" = "avc1 mebx gpmd tmcd " ] || fail "built_$f.mov: the fixture reads as $(streams "built_$f.mov")"
    [ "$(streams "$out")" = "avc1 tmcd " ] || fail "built_$f.mov: after cleaning the streams are $(streams "$out")"
    tc=$(ffprobe -v error -show_entries stream_tags=timecode -of csv=p=0 "$out" 2>/dev/null | tr -d ',\n')
    [ "$tc" = "00:00:00:0" ] || fail "built_$f.mov: the timecode starts at $tc"
    shown=$(exiftool -ee -a -G1 -s "$out" | grep -v '^\[System\]' | grep -E "$sensitive" |
        grep -v -E 'HandlerType|MatrixStructure' || true)
    [ -z "$shown" ] || fail "built_$f.mov: exiftool still shows: $shown"
    [ "$(exiftool -s3 -Keys:ContentIdentifier "$out")" = 5E2C1A8B ] || fail "built_$f.mov: content identifier lost"
    "$bin" --cli "$out" >/dev/null
    cmp -s "$out" "built_${f}_clean_clean.mov" || fail "built_$f.mov: the second cleaning changed bytes"
done

[ "$failed" = 0 ] || exit 1
echo "movie_real: ${#files[@]} videos cleaned and read back"
