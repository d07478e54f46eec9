#!/usr/bin/env bash
# Real JPEG files: encoded by cjpeg, tagged by exiftool with every kind of
# metadata the cleaner removes (and an ICC profile and an orientation it
# keeps), cleaned by the program, then read back by the same independent tools.
# Usage: jpeg_real.sh <brisdal binary> <scratch dir>
. "$(dirname "$0")/lib/preamble.sh" "$@"
set -e

# --- pictures ---------------------------------------------------------------
"$im" -size 320x240 gradient:navy-orange -swirl 120 pic.ppm
# Restart markers every two MCU rows, so the scan carries them.
cjpeg -quality 85 -restart 2 pic.ppm >plain.jpg
cjpeg -quality 85 -progressive pic.ppm >progressive.jpg
"$im" -size 64x48 gradient:red-green thumb.ppm
cjpeg -quality 70 thumb.ppm >thumb.jpg

python3 "$makeicc" prof.icc "Brisdal test RGB"

tag() {
    exiftool -q -q -overwrite_original \
        -GPSLatitude=52.5163 -GPSLatitudeRef=N -GPSLongitude=13.3777 -GPSLongitudeRef=E -GPSAltitude=34 \
        -Make=Kamerawerk -Model="KW 100" \
        -SerialNumber=SN-1234567 -InternalSerialNumber=ISN-99 \
        -LensMake=Optikhaus -LensModel="50mm F1.8" -LensSerialNumber=L-777 \
        -OwnerName="Erika Mustermann" -Artist="Erika Mustermann" -Copyright="Erika Mustermann" \
        -Software="Bildbearbeiter 3.1" \
        -DateTimeOriginal="2024:05:01 10:11:12" -CreateDate="2024:05:01 10:11:12" -ModifyDate="2024:05:02 08:00:00" \
        -OffsetTimeOriginal="+02:00" -SubSecTimeOriginal=123 \
        -ImageUniqueID=0123456789abcdef0123456789abcdef \
        -ImageDescription="Urlaub am See" -UserComment="Nur für die Familie" \
        -ExposureTime=1/250 -FNumber=4.0 -ISO=200 \
        -XMP-dc:Creator="Erika Mustermann" -XMP-xmp:CreatorTool="Bildbearbeiter 3.1" \
        -XMP-xmpMM:DocumentID=xmp.did:1234 -XMP-exif:GPSLatitude=52.5163 -XMP-exif:GPSLatitudeRef=N \
        -IPTC:By-line="Erika Mustermann" -IPTC:City=Berlin -IPTC:Caption-Abstract="Urlaub" \
        -Comment="geheimer Kommentar" \
        "-ThumbnailImage<=thumb.jpg" "-ICC_Profile<=prof.icc" -Orientation#=6 \
        "$1"
}

cp plain.jpg tagged.jpg
tag tagged.jpg
printf 'appended after the end of image' >>tagged.jpg
cp progressive.jpg tagged_prog.jpg
tag tagged_prog.jpg

# The tagging must have worked, or the checks below prove nothing.
have=$(exiftool -s -s -s -Make -GPSLatitude -ThumbnailImage -Comment -IPTC:City -XMP-dc:Creator -Orientation# tagged.jpg | wc -l)
[ "$have" -eq 7 ] || die "exiftool did not write the test metadata ($have of 7)"
grep -aq 'appended after the end of image' tagged.jpg || die "no trailer in the input"

# --- check only -------------------------------------------------------------
labels="GPS-Standort, Kameramodell, Seriennummer, Objektivdaten, Besitzername, Software, Zeitstempel, Vorschaubild, Eindeutige Bildkennung, XMP-Daten, IPTC-Daten, Kommentar, Bildtext"
out=$("$bin" --cli --prüfen tagged.jpg)
want="tagged.jpg — enthalten: $labels, versteckte Daten am Dateiende. Ausrichtung vorhanden. Farbprofil vorhanden"
[ "$out" = "$want" ] || die "check-only line: got '$out', want '$want'"
[ ! -e tagged_clean.jpg ] || die "check-only wrote a file"

# --- clean ------------------------------------------------------------------
out=$("$bin" --cli tagged.jpg tagged_prog.jpg)
want="tagged.jpg — entfernt: $labels, versteckte Daten am Dateiende. Ausrichtung beibehalten. Farbprofil beibehalten. Gespeichert als tagged_clean.jpg
tagged_prog.jpg — entfernt: $labels. Ausrichtung beibehalten. Farbprofil beibehalten. Gespeichert als tagged_prog_clean.jpg"
[ "$out" = "$want" ] || die "result lines: got '$out', want '$want'"

for name in tagged tagged_prog; do
    in=$name.jpg
    cleaned=${name}_clean.jpg
    [ -s "$cleaned" ] || die "$cleaned not written"

    # Nothing of the removed kinds is left. -a -G1 lists every tag with its
    # group; the file itself, the JFIF header, the ICC profile, the frame and
    # the single IFD0 Orientation are all that may remain.
    exiftool -a -G1 -s -e "$cleaned" >"$name.tags"
    leftover=$(grep -Ev '^\[(ExifTool|System|File|JFIF|ICC_Profile|ICC-header|ICC-view|ICC-meas|ICC-chrome)\]' "$name.tags" |
        grep -Ev '^\[IFD0\] +Orientation ' || true)
    [ -z "$leftover" ] || die "$cleaned still holds: $leftover"
    named=$(exiftool -s -G1 -GPSLatitude -Make -Model -SerialNumber -LensModel -OwnerName -Artist -Copyright -Software \
        -DateTimeOriginal -ImageUniqueID -ImageDescription -UserComment -ThumbnailImage -Comment -By-line -City \
        -Creator -DocumentID -XMPToolkit "$cleaned")
    [ -z "$named" ] || die "$cleaned still has: $named"
    grep -aq 'appended after the end of image' "$cleaned" && die "$cleaned still has the trailer"
    [ "$(tail -c 2 "$cleaned" | od -An -tx1 | tr -d ' \n')" = "ffd9" ] || die "$cleaned does not end at the end of image"

    # Kept: the colour profile byte for byte, the orientation, the pixels.
    exiftool -b -ICC_Profile "$cleaned" >"$name.icc"
    cmp -s prof.icc "$name.icc" || die "$cleaned: ICC profile changed"
    [ "$(exiftool -s -s -s -n -Orientation "$cleaned")" = "6" ] || die "$cleaned: orientation is not 6"
    djpeg -ppm "$in" >"$name.before.ppm"
    djpeg -ppm "$cleaned" >"$name.after.ppm"
    cmp -s "$name.before.ppm" "$name.after.ppm" || die "$cleaned: pixels differ"
done

# The restart markers of the scan came through.
python3 - tagged_clean.jpg <<'PY' || die "restart markers lost"
import sys
data = open(sys.argv[1], "rb").read()
sys.exit(0 if sum(data.count(bytes([0xFF, 0xD0 + k])) for k in range(8)) > 0 else 1)
PY

# Cleaning a cleaned file changes nothing.
"$bin" --cli tagged_clean.jpg >/dev/null
cmp -s tagged_clean.jpg tagged_clean_clean.jpg || die "cleaning twice changed the file"

# A file without metadata comes out byte for byte as it went in.
out=$("$bin" --cli plain.jpg)
[ "$out" = "plain.jpg — keine sensiblen Metadaten gefunden. Gespeichert als plain_clean.jpg" ] ||
    die "plain line: got '$out'"
cmp -s plain.jpg plain_clean.jpg || die "plain file changed"

# In place: the original is replaced.
cp tagged.jpg inplace.jpg
out=$("$bin" --cli --überschreiben inplace.jpg)
[ "$out" = "inplace.jpg — entfernt: $labels, versteckte Daten am Dateiende. Ausrichtung beibehalten. Farbprofil beibehalten. Original ersetzt" ] ||
    die "overwrite line: got '$out'"
cmp -s inplace.jpg tagged_clean.jpg || die "in-place result differs from the copy"

# Faults decoders read past, built from the plain file: a comment behind the
# scan with a fill byte in front of the end of image (... ff fe ... ff ff d9),
# and a stray 0xFF 0x12 inside the scan data, which djpeg skips with a
# warning up to the next restart marker. Both must be cleaned, not refused.
python3 - plain.jpg <<'PY'
import struct, sys
data = open(sys.argv[1], "rb").read()
assert data[-2:] == b"\xff\xd9"
text = b"geheimer Kommentar hinterm Bild"
com = b"\xff\xfe" + struct.pack(">H", 2 + len(text)) + text
open("comment.size", "w").write(str(len(com)))
open("late_comment.jpg", "wb").write(data[:-2] + com + b"\xff\xff\xd9")
sos = data.index(b"\xff\xda")
scan = sos + 2 + struct.unpack(">H", data[sos + 2:sos + 4])[0]
at = scan + (len(data) - scan) // 2
while data[at - 1] == 0xFF or data[at] in (0x00, 0xFF):
    at += 1
open("stray.jpg", "wb").write(data[:at] + b"\xff\x12" + data[at:-2] + com + b"\xff\xd9")
PY
djpeg -ppm late_comment.jpg >late_comment.before.ppm || die "djpeg cannot read late_comment.jpg"
set +e
djpeg -ppm stray.jpg >stray.before.ppm 2>stray.warn
code=$?
set -e
[ "$code" -eq 2 ] && grep -q 'Corrupt JPEG data' stray.warn || die "djpeg did not warn about stray.jpg ($code)"
out=$("$bin" --cli --prüfen late_comment.jpg stray.jpg || true)
want="late_comment.jpg — enthalten: Kommentar
stray.jpg — enthalten: Kommentar"
[ "$out" = "$want" ] || die "faults check-only: got '$out', want '$want'"
out=$("$bin" --cli late_comment.jpg stray.jpg || true)
want="late_comment.jpg — entfernt: Kommentar. Gespeichert als late_comment_clean.jpg
stray.jpg — entfernt: Kommentar. Gespeichert als stray_clean.jpg"
[ "$out" = "$want" ] || die "faults lines: got '$out', want '$want'"
for name in late_comment stray; do
    cleaned=${name}_clean.jpg
    [ "$(stat -c %s "$cleaned")" -eq $(($(stat -c %s "$name.jpg") - $(cat comment.size))) ] ||
        die "$cleaned: not exactly the comment removed"
    [ -z "$(exiftool -s -Comment "$cleaned")" ] || die "$cleaned still has its comment"
    djpeg -ppm "$cleaned" >"$name.after.ppm" 2>/dev/null || [ "$name" = stray ] || die "djpeg cannot read $cleaned"
    cmp -s "$name.before.ppm" "$name.after.ppm" || die "$cleaned: pixels differ"
    "$bin" --cli "$cleaned" >/dev/null
    cmp -s "$cleaned" "${name}_clean_clean.jpg" || die "$cleaned: cleaning twice changed the file"
done

# A cut-off file is refused and left alone.
head -c 5000 tagged.jpg >cut.jpg
cp cut.jpg cut.orig
set +e
out=$("$bin" --cli cut.jpg)
code=$?
set -e
[ "$code" -eq 1 ] || die "cut file: exit code $code"
[ "$out" = "cut.jpg — Datei ist unvollständig und wurde nicht angefasst" ] || die "cut line: got '$out'"
cmp -s cut.jpg cut.orig || die "cut file touched"
[ ! -e cut_clean.jpg ] || die "cut file produced a copy"

echo "jpeg_real: ok"
