#!/usr/bin/env bash
# Real JPEG files with junk bytes between two segments, as damaged files in
# the wild have them: libjpeg passes over them ("Corrupt JPEG data: N
# extraneous bytes before marker") and shows the picture, so the program
# must clean such a file, not refuse it. Built from a file cjpeg wrote and
# exiftool tagged; read back by djpeg (the pixels of the undamaged file) and
# exiftool (none of the metadata).
# Usage: jpeg_junk.sh <brisdal binary> <scratch dir>
. "$(dirname "$0")/lib/preamble.sh" "$@"
set -e

"$im" -size 96x64 gradient:teal-yellow -swirl 90 pic.ppm
cjpeg -quality 85 pic.ppm >plain.jpg
# RGB without a colour transform: cjpeg writes the Adobe segment for it.
cjpeg -quality 85 -rgb pic.ppm >rgb.jpg
for f in plain rgb; do
    cp $f.jpg $f.tagged.jpg
    exiftool -q -q -overwrite_original -GPSLatitude=52.5163 -GPSLatitudeRef=N -GPSLongitude=13.3777 \
        -GPSLongitudeRef=E -Make=Kamerawerk -Model="KW 100" -Artist="Erika Mustermann" $f.tagged.jpg
    [ -n "$(exiftool -s -s -s -GPSLatitude $f.tagged.jpg)" ] || die "exiftool did not tag $f.jpg"
    djpeg -ppm $f.tagged.jpg >$f.want.ppm
done
grep -aq 'Adobe' rgb.tagged.jpg || die "cjpeg wrote no Adobe segment"

# Junk of 1, 5, 14 and 16 bytes (the start of the planted text) in front of
# the first quantisation table, the EXIF segment and the frame header; and
# an Adobe segment whose length falls 2 bytes short, which leaves its last
# two bytes standing as junk.
python3 - <<'PY'
import struct
text = b"Max Mustermann, GPS 52.5200 N 13.4050 E"
data = open("plain.tagged.jpg", "rb").read()
for name, marker in (("dqt", b"\xff\xdb"), ("app1", b"\xff\xe1"), ("sof", b"\xff\xc0")):
    at = data.index(marker)
    for n in (1, 5, 14, 16):
        open(f"junk_{name}_{n}.jpg", "wb").write(data[:at] + text[:n] + data[at:])
rgb = open("rgb.tagged.jpg", "rb").read()
at = rgb.index(b"\xff\xee\x00\x0eAdobe")
length = struct.unpack(">H", rgb[at + 2:at + 4])[0]
open("adobe_short.jpg", "wb").write(rgb[:at + 2] + struct.pack(">H", length - 2) + rgb[at + 4:])
PY

for f in junk_*.jpg adobe_short.jpg; do
    name=${f%.jpg}
    base=plain
    [ "$name" = adobe_short ] && base=rgb
    set +e
    djpeg -ppm "$f" >"$name.before.ppm" 2>"$name.warn"
    code=$?
    set -e
    [ "$code" -eq 2 ] && grep -q 'extraneous bytes before marker' "$name.warn" || die "djpeg did not warn about $f"
    cmp -s "$name.before.ppm" "$base.want.ppm" || die "djpeg shows $f unlike the undamaged file"

    out=$("$bin" --cli "$f")
    case "$out" in
    "$f — entfernt: GPS-Standort, Kameramodell, Besitzername, "*"versteckte Daten"*"Gespeichert als ${name}_clean.jpg") ;;
    *) die "$f: line '$out'" ;;
    esac
    cleaned=${name}_clean.jpg
    djpeg -ppm "$cleaned" >"$name.after.ppm" 2>"$name.after.warn" || die "djpeg cannot read $cleaned"
    [ ! -s "$name.after.warn" ] || die "djpeg warns about $cleaned: $(cat "$name.after.warn")"
    cmp -s "$name.after.ppm" "$base.want.ppm" || die "$cleaned: pixels differ"
    named=$(exiftool -s -G1 -GPSLatitude -GPSLongitude -Make -Model -Artist "$cleaned")
    [ -z "$named" ] || die "$cleaned still has: $named"
    grep -aq 'Max Muster' "$cleaned" && die "$cleaned still holds the junk"
    # Check-only names what the copy removed.
    checked=$("$bin" --cli --prüfen "$f")
    [ "${checked#*enthalten: }" = "$(echo "${out#*entfernt: }" | sed 's/\. Gespeichert als .*//')" ] ||
        die "$f: check-only '$checked' against '$out'"
done

# A file cut off inside its junk stays refused and untouched.
head -c "$(($(grep -abo 'Max Mustermann' junk_sof_16.jpg | head -1 | cut -d: -f1) + 10))" junk_sof_16.jpg >cut.jpg
set +e
out=$("$bin" --cli cut.jpg)
set -e
[ "$out" = "cut.jpg — Datei ist unvollständig und wurde nicht angefasst" ] || die "cut line: '$out'"
[ ! -e cut_clean.jpg ] || die "cut file produced a copy"

echo "jpeg_junk: ok"
