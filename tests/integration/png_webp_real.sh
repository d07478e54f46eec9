#!/usr/bin/env bash
# PNG and WebP files written by real tools, cleaned by the native program and
# read back by independent readers: exiftool must find nothing of what was
# removed, the ICC profile must come back byte for byte, the orientation must
# read back where it is carried, and the decoders must see identical pixels.
# Usage: png_webp_real.sh <brisdal> <scratch-dir>
. "$(dirname "$0")/lib/preamble.sh" "$@"

python3 "$makeicc" prof.icc "Test RGB"

# Tags an independent reader may still report after cleaning: image geometry
# and colour, the profile, and the orientation we carry.
allowed='^\[(ExifTool|System|File|Composite|ICC-header|ICC_Profile|ICC-view|ICC-meas|PNG-pHYs)\]|^\[(PNG|RIFF)\] +(ImageWidth|ImageHeight|BitDepth|ColorType|Compression|Filter|Interlace|Gamma|WhitePoint[XY]|Red[XY]|Green[XY]|Blue[XY]|ProfileName|Palette|BackgroundColor|SRGBRendering|VP8Version|HorizontalScale|VerticalScale|WebP_Flags|ImageFeatures|AlphaPreprocessing|AlphaFiltering|AlphaCompression|AnimationLoopCount|Duration) |^\[IFD0\] +Orientation '
onlyKept() {  # <label> <file>
    local extra
    extra=$(et -a -G1 -s "$2" | grep -v -E "$allowed")
    [ -z "$extra" ] || { echo "FAIL $1: still readable: $extra"; fail=1; }
}
pixels() { "$im" "$1" -depth 8 rgba:- 2>/dev/null | sha256sum; }
webpPixels() { dwebp -quiet "$1" -pam -o - | sha256sum; }
iccSame() {  # <label> <file>
    et -b -ICC_Profile "$2" >icc.out
    cmp -s icc.out prof.icc || { echo "FAIL $1: ICC profile changed"; fail=1; }
}

"$im" -size 64x48 gradient:red-blue -depth 8 base.png || exit 1

# ---- PNG: text, compressed text, international text, XMP, EXIF, time, profile ----
long=$(printf 'hidden note %.0s' $(seq 1 40))
et -o meta.png "-ICC_Profile<=prof.icc" -PNG:Author=Alice -PNG:Software=Editor "-PNG:Title-de=Überschrift" \
    -XMP-dc:Creator=Bob -EXIF:Orientation=6 -n -EXIF:Make=Cam -EXIF:GPSLatitude=52.5 -EXIF:GPSLatitudeRef=N \
    "-PNG:ModifyDate=2024:01:02 03:04:05" base.png
et -z -o zmeta.png "-PNG:Comment=$long" base.png
for kind in tEXt iTXt eXIf tIME; do
    exiftool -v1 meta.png | grep >/dev/null "PNG $kind" || { echo "FAIL fixture: meta.png has no $kind"; fail=1; }
done
exiftool -v1 zmeta.png | grep >/dev/null "PNG zTXt" || { echo "FAIL fixture: zmeta.png has no zTXt"; fail=1; }
cat meta.png >trail.png && printf 'appended secret' >>trail.png

"$bin" --cli meta.png zmeta.png trail.png >out 2>err; expect "png rc" $? 0
expect "png line" "$(sed -n 1p out)" "meta.png — entfernt: GPS-Standort, Kameramodell, Besitzername, Software, Zeitstempel, XMP-Daten, Bildtext. Ausrichtung beibehalten. Farbprofil beibehalten. Gespeichert als meta_clean.png"
expect "zTXt line" "$(sed -n 2p out)" "zmeta.png — entfernt: Zeitstempel, Bildtext. Gespeichert als zmeta_clean.png"
expect "trailer line" "$(sed -n 3p out)" "trail.png — entfernt: GPS-Standort, Kameramodell, Besitzername, Software, Zeitstempel, XMP-Daten, Bildtext, versteckte Daten am Dateiende. Ausrichtung beibehalten. Farbprofil beibehalten. Gespeichert als trail_clean.png"
onlyKept "png" meta_clean.png
onlyKept "zTXt png" zmeta_clean.png
iccSame "png" meta_clean.png
expect "png orientation" "$(et -n -s3 -Orientation meta_clean.png)" 6
expect "png pixels" "$(pixels meta_clean.png)" "$(pixels meta.png)"
expect "zTXt pixels" "$(pixels zmeta_clean.png)" "$(pixels zmeta.png)"
cmp -s meta_clean.png trail_clean.png || { echo "FAIL trailer: output differs from the file without it"; fail=1; }
expect "png validates" "$(exiftool -validate -warning -a -s3 meta_clean.png)" OK

# Cleaning the output again changes nothing and reports only what is kept.
"$bin" --cli meta_clean.png >out 2>err; expect "png again rc" $? 0
expect "png again line" "$(cat out)" "meta_clean.png — keine sensiblen Metadaten gefunden. Ausrichtung beibehalten. Farbprofil beibehalten. Gespeichert als meta_clean_clean.png"
cmp -s meta_clean.png meta_clean_clean.png || { echo "FAIL png again: bytes changed"; fail=1; }

# Nothing to remove: the file comes out byte for byte.
"$im" -size 16x16 xc:teal -define png:exclude-chunks=date,time,tEXt,zTXt,iTXt plain.png
"$bin" --cli plain.png >out 2>err
expect "plain line" "$(cat out)" "plain.png — keine sensiblen Metadaten gefunden. Gespeichert als plain_clean.png"
cmp -s plain.png plain_clean.png || { echo "FAIL plain png: bytes changed"; fail=1; }

# Check-only names what is there and writes nothing.
"$bin" --prüfen meta.png >out 2>err
expect "png check line" "$(cat out)" "meta.png — enthalten: GPS-Standort, Kameramodell, Besitzername, Software, Zeitstempel, XMP-Daten, Bildtext. Ausrichtung vorhanden. Farbprofil vorhanden"

# ---- WebP: extended lossy file with ICCP, EXIF and XMP ----
cwebp -quiet base.png -o base.webp || exit 1
cwebp -quiet -lossless base.png -o lossless.webp || exit 1
et -b -EXIF meta.png >exif.bin
et -b -XMP meta.png >meta.xmp
webpmux -set icc prof.icc base.webp -o s1.webp 2>/dev/null &&
    webpmux -set exif exif.bin s1.webp -o s2.webp 2>/dev/null &&
    webpmux -set xmp meta.xmp s2.webp -o meta.webp 2>/dev/null || exit 1
# Orientation 1 (upright, nothing to carry) in a lossless file.
et -o up.exif -EXIF:Orientation=1 -n -EXIF:Model=Phone "-EXIF:DateTimeOriginal=2024:05:01 10:00:00"
webpmux -set exif up.exif lossless.webp -o upright.webp 2>/dev/null || exit 1
# Stray bytes after the last chunk.
cat base.webp >stray.webp && printf 'abc' >>stray.webp

"$bin" --cli meta.webp upright.webp stray.webp base.webp >out 2>err; expect "webp rc" $? 0
expect "webp line" "$(sed -n 1p out)" "meta.webp — entfernt: GPS-Standort, Kameramodell, Besitzername, XMP-Daten. Ausrichtung beibehalten. Farbprofil beibehalten. Gespeichert als meta_clean.webp"
expect "upright line" "$(sed -n 2p out)" "upright.webp — entfernt: Kameramodell, Zeitstempel. Gespeichert als upright_clean.webp"
expect "stray line" "$(sed -n 3p out)" "stray.webp — entfernt: versteckte Daten am Dateiende. Gespeichert als stray_clean.webp"
expect "simple line" "$(sed -n 4p out)" "base.webp — keine sensiblen Metadaten gefunden. Gespeichert als base_clean.webp"
for f in meta upright stray; do onlyKept "webp $f" ${f}_clean.webp; done
iccSame "webp" meta_clean.webp
expect "webp orientation" "$(et -n -s3 -Orientation meta_clean.webp)" 6
expect "upright orientation" "$(et -n -s3 -Orientation upright_clean.webp)" ""
expect "webp features" "$(webpmux -info meta_clean.webp | sed -n 2p)" "Features present: ICC profile EXIF metadata"
expect "webp pixels" "$(webpPixels meta_clean.webp)" "$(webpPixels meta.webp)"
expect "lossless pixels" "$(webpPixels upright_clean.webp)" "$(webpPixels upright.webp)"
expect "im webp pixels" "$(pixels meta_clean.webp)" "$(pixels meta.webp)"
cmp -s base.webp base_clean.webp || { echo "FAIL simple webp: bytes changed"; fail=1; }
cmp -s base.webp stray_clean.webp || { echo "FAIL stray webp: output differs from the file without them"; fail=1; }
expect "webp validates" "$(exiftool -validate -warning -a -s3 meta_clean.webp)" OK

"$bin" --cli meta_clean.webp >out 2>err
expect "webp again line" "$(cat out)" "meta_clean.webp — keine sensiblen Metadaten gefunden. Ausrichtung beibehalten. Farbprofil beibehalten. Gespeichert als meta_clean_clean.webp"
cmp -s meta_clean.webp meta_clean_clean.webp || { echo "FAIL webp again: bytes changed"; fail=1; }

# ---- WebP: RIFF INFO text in a LIST chunk, and a long trailer ----
# No tool here writes INFO into WebP, so the chunk is built by hand: in the
# extended file between the profile and the image, in the simple one last.
python3 - <<'PY' || exit 1
from riff import chunk, insert

info = b"INFO" + b"".join(chunk(k, v) for k, v in [
    (b"IART", b"Erika Mustermann\0"), (b"ICOP", b"(c) Erika Mustermann\0"), (b"ICMT", b"nur fuer die Familie\0"),
    (b"INAM", b"Am See\0"), (b"ICRD", b"2024-05-01\0"), (b"ISFT", b"Bildbearbeiter 3.1\0")])
insert("meta.webp", "info_ext.webp", b"VP8 ", chunk(b"LIST", info))
insert("base.webp", "info.webp", None, chunk(b"LIST", info))
PY
for f in info_ext info; do
    expect "fixture $f" "$(et -s3 -RIFF:Artist -RIFF:Comment -RIFF:Title -RIFF:Software $f.webp | wc -l)" 4
done
cat base.webp >longtrail.webp && printf 'appended secret data after the image' >>longtrail.webp
listed="Besitzername, Software, Zeitstempel, Kommentar, Bildtext"
"$bin" --prüfen info_ext.webp info.webp longtrail.webp >out 2>err; expect "info check rc" $? 0
expect "info check" "$(cat out)" "info_ext.webp — enthalten: GPS-Standort, Kameramodell, Besitzername, Software, Zeitstempel, XMP-Daten, Kommentar, Bildtext. Ausrichtung vorhanden. Farbprofil vorhanden
info.webp — enthalten: $listed
longtrail.webp — enthalten: versteckte Daten am Dateiende"
"$bin" --cli info_ext.webp info.webp longtrail.webp >out 2>err; expect "info rc" $? 0
expect "info lines" "$(cat out)" "info_ext.webp — entfernt: GPS-Standort, Kameramodell, Besitzername, Software, Zeitstempel, XMP-Daten, Kommentar, Bildtext. Ausrichtung beibehalten. Farbprofil beibehalten. Gespeichert als info_ext_clean.webp
info.webp — entfernt: $listed. Gespeichert als info_clean.webp
longtrail.webp — entfernt: versteckte Daten am Dateiende. Gespeichert als longtrail_clean.webp"
cmp -s info_ext_clean.webp meta_clean.webp || { echo "FAIL info_ext: output differs from the file without INFO"; fail=1; }
cmp -s info_clean.webp base.webp || { echo "FAIL info: output differs from the file without INFO"; fail=1; }
cmp -s longtrail_clean.webp base.webp || { echo "FAIL long trailer: output differs from the file without it"; fail=1; }
for f in info_ext info longtrail; do
    onlyKept "webp $f" ${f}_clean.webp
    info=$(webpinfo ${f}_clean.webp)
    grep -qx 'No error detected.' <<<"$info" && ! grep -qi warning <<<"$info" || { echo "FAIL webpinfo ${f}_clean.webp: $info"; fail=1; }
    expect "$f pixels" "$(webpPixels ${f}_clean.webp)" "$(webpPixels $f.webp)"
    "$bin" --cli ${f}_clean.webp >out 2>err
    cmp -s ${f}_clean.webp ${f}_clean_clean.webp || { echo "FAIL $f again: bytes changed"; fail=1; }
done

# ---- WebP: only the chunks of the picture stay ----
# Bare INFO texts, a content-credentials manifest and chunks nobody knows, at
# the top level and inside the frames of an animation img2webp wrote. No tool
# here writes them, so they are put in by hand; the cleaned files must be the
# files as they were before, byte for byte.
"$im" -size 64x48 gradient:green-yellow -depth 8 second.png
img2webp -lossy base.png -d 80 second.png -o anim.webp 2>/dev/null || exit 1
python3 - <<'PY' || exit 1
import struct
from riff import chunk, chunks, insert, write

manifest = struct.pack(">I", 60) + b"jumb" + struct.pack(">I", 52) + b"jumdc2pa" + b"\0" * 12 + b"Erika Mustermann, 52.5N 13.4E"
bare = (chunk(b"IART", b"unknown\0") + chunk(b"ICOP", b"2010\0") + chunk(b"INAM", b"yosemite\0") +
        chunk(b"C2PA", manifest) + chunk(b"JUNK", b"private note"))
insert("meta.webp", "bare_ext.webp", b"VP8 ", bare)
insert("base.webp", "bare.webp", None, bare)
insert("base.webp", "junk.webp", None, chunk(b"abcd", b"private note"))

# Into each frame: a chunk nobody knows before the picture, XMP after it.
xmp = open("meta.xmp", "rb").read()
body = b""
for fourcc, data in chunks(open("anim.webp", "rb").read()[12:]):
    if fourcc == b"ANMF":
        data = data[:16] + chunk(b"JUNK", b"frame note") + data[16:] + chunk(b"XMP ", xmp)
    body += chunk(fourcc, data)
write("anim_meta.webp", body + bare)
PY
for f in bare_ext bare junk anim_meta; do
    exiftool -v1 $f.webp | grep >/dev/null "RIFF '\(JUNK\|abcd\)' chunk" || { echo "FAIL fixture: $f.webp lacks its extra chunks"; fail=1; }
done
"$bin" --prüfen bare_ext.webp bare.webp junk.webp anim_meta.webp >check 2>err; expect "keep-list check rc" $? 0
"$bin" --cli bare_ext.webp bare.webp junk.webp anim_meta.webp >out 2>err; expect "keep-list rc" $? 0
expect "keep-list lines" "$(cat out)" "bare_ext.webp — entfernt: GPS-Standort, Kameramodell, Besitzername, XMP-Daten, Inhaltsnachweise, Bildtext. Ausrichtung beibehalten. Farbprofil beibehalten. Gespeichert als bare_ext_clean.webp
bare.webp — entfernt: Besitzername, Inhaltsnachweise, Bildtext. Gespeichert als bare_clean.webp
junk.webp — entfernt: Aufnahmeeinstellungen. Gespeichert als junk_clean.webp
anim_meta.webp — entfernt: Besitzername, XMP-Daten, Inhaltsnachweise, Bildtext. Gespeichert als anim_meta_clean.webp"
# Check-only names exactly what the copies lost.
expect "keep-list check" "$(sed 's/enthalten: /entfernt: /; s/vorhanden/beibehalten/g' check)" \
    "$(sed 's/\. Gespeichert als .*//' out)"
cmp -s bare_ext_clean.webp meta_clean.webp || { echo "FAIL bare_ext: output differs from the file without its extras"; fail=1; }
cmp -s bare_clean.webp base.webp || { echo "FAIL bare: output differs from the file without its extras"; fail=1; }
cmp -s junk_clean.webp base.webp || { echo "FAIL junk: output differs from the file without its extra"; fail=1; }
cmp -s anim_meta_clean.webp anim.webp || { echo "FAIL anim_meta: output differs from the animation img2webp wrote"; fail=1; }
for f in bare_ext bare junk anim_meta; do
    # Only picture chunks, as two independent readers list them.
    extra=$(exiftool -v1 ${f}_clean.webp | grep "^RIFF '" | grep -v -E "^RIFF '(VP8 |VP8L|VP8X|ALPH|ANIM|ANMF|ICCP|EXIF)' chunk")
    [ -z "$extra" ] || { echo "FAIL webp $f: chunks left: $extra"; fail=1; }
    info=$(webpinfo ${f}_clean.webp)
    grep -qx 'No error detected.' <<<"$info" && ! grep -qi warning <<<"$info" || { echo "FAIL webpinfo ${f}_clean.webp: $info"; fail=1; }
    onlyKept "webp $f" ${f}_clean.webp
    "$bin" --cli ${f}_clean.webp >out 2>err
    cmp -s ${f}_clean.webp ${f}_clean_clean.webp || { echo "FAIL $f again: bytes changed"; fail=1; }
done
for f in bare_ext bare junk; do expect "$f pixels" "$(webpPixels ${f}_clean.webp)" "$(webpPixels $f.webp)"; done
for n in 1 2; do
    webpmux -get frame $n anim_meta_clean.webp -o frame_clean.webp >/dev/null 2>&1
    webpmux -get frame $n anim.webp -o frame.webp >/dev/null 2>&1
    expect "anim frame $n pixels" "$(webpPixels frame_clean.webp)" "$(webpPixels frame.webp)"
done

# ---- PNG: a GIF application block holding XMP goes; other GIF blocks and the HDR brightness chunks stay ----
python3 - <<'PY' || exit 1
import struct, zlib

def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

packet = (b'<?xpacket begin="" id="W5M0MpCehiHzreSzNTczkc9d"?><x:xmpmeta xmlns:x="adobe:ns:meta/">'
          b'<rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#"><rdf:Description '
          b'xmlns:dc="http://purl.org/dc/elements/1.1/" dc:creator="Erika Mustermann"/></rdf:RDF></x:xmpmeta>'
          b'<?xpacket end="w"?>')
trailer = b"\x01" + bytes(range(255, -1, -1)) + b"\x00"
loop = chunk(b"gIFx", b"NETSCAPE2.0\x03\x01\x00\x00")
hdr = chunk(b"cLLi", struct.pack(">II", 10000000, 4000000)) + chunk(b"mDCv", struct.pack(">8H2I", *([15000] * 8), 10000000, 1))
png = open("plain.png", "rb").read()
at = png.find(b"IDAT") - 4
open("gifx.png", "wb").write(png[:at] + chunk(b"gIFx", b"XMP DataXMP" + packet + trailer) + loop + hdr +
                             chunk(b"gIFx", b"ImageMagick" + packet) + png[at:])
open("gifx_kept.png", "wb").write(png[:at] + hdr + png[at:])
PY
expect "gIFx fixture" "$(et -a -s3 -GIFApplicationExtension gifx.png | wc -l)" 3
"$bin" --prüfen gifx.png >check 2>err
expect "gIFx check" "$(cat check)" "gifx.png — enthalten: Besitzername, Software, XMP-Daten"
"$bin" --cli gifx.png >out 2>err
expect "gIFx line" "$(cat out)" "gifx.png — entfernt: Besitzername, Software, XMP-Daten. Gespeichert als gifx_clean.png"
cmp -s gifx_clean.png gifx_kept.png || { echo "FAIL gIFx: output differs from the file with only the kept chunks"; fail=1; }
expect "gIFx kept chunks" "$(exiftool -v1 gifx_clean.png | sed -n "s/^PNG \([A-Za-z]\{4\}\) .*/\1/p" | tr '\n' ' ')" \
    "$(exiftool -v1 gifx_kept.png | sed -n "s/^PNG \([A-Za-z]\{4\}\) .*/\1/p" | tr '\n' ' ')"
grep -q -a -e xmpmeta -e Mustermann gifx_clean.png && { echo "FAIL gIFx: the packet is still there"; fail=1; }
expect "gIFx pixels" "$(pixels gifx_clean.png)" "$(pixels gifx.png)"
"$bin" --cli gifx_clean.png >out 2>err
cmp -s gifx_clean.png gifx_clean_clean.png || { echo "FAIL gIFx again: bytes changed"; fail=1; }

# ---- PNG: EXIF the way ImageMagick writes it, as text chunks named for the
# fields and as raw profiles, and a colour profile stored as text ----
"$im" base.png exif0.jpg
exiftool -q -o exif.jpg -n -EXIF:Make=Cam -EXIF:Model=X1 -EXIF:SerialNumber=123 -EXIF:GPSLatitude=52.52 \
    -EXIF:GPSLatitudeRef=N exif0.jpg
"$im" exif.jpg imkeys.png
exiftool -v1 imkeys.png | grep >/dev/null "exif:Model" || { echo "FAIL fixture: imkeys.png has no exif:Model text"; fail=1; }
python3 - <<'PY'
import struct, zlib
def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
def raw(name, data):
    h = data.hex()
    return ("\n%s\n%8d" % (name, len(data))).encode() + b"".join(b"\n" + h[i:i + 72].encode() for i in range(0, len(h), 72)) + b"\n"
icc = open("prof.icc", "rb").read()
app1 = open("exif.jpg", "rb").read()
at = app1.find(b"Exif\0\0")
exif = app1[at:at + struct.unpack(">H", app1[at - 2:at])[0] - 2]
png = open("plain.png", "rb").read()
end = png.find(b"IEND") - 4
open("rawprof.png", "wb").write(png[:end] + chunk(b"zTXt", b"Raw profile type icc\0\0" + zlib.compress(raw("icc", icc))) +
                                chunk(b"zTXt", b"Raw profile type exif\0\0" + zlib.compress(raw("exif", exif))) + png[end:])
PY
"$bin" --cli imkeys.png rawprof.png >out 2>err; expect "raw profiles rc" $? 0
expect "exif keys line" "$(sed -n 1p out)" "imkeys.png — entfernt: GPS-Standort, Kameramodell, Seriennummer, Zeitstempel. Gespeichert als imkeys_clean.png"
expect "raw profile line" "$(sed -n 2p out)" "rawprof.png — entfernt: GPS-Standort, Kameramodell, Seriennummer. Farbprofil beibehalten. Gespeichert als rawprof_clean.png"
onlyKept "exif keys" imkeys_clean.png
onlyKept "raw profiles" rawprof_clean.png
iccSame "raw icc" rawprof_clean.png
expect "raw profile pixels" "$(pixels rawprof_clean.png)" "$(pixels rawprof.png)"
expect "exif keys pixels" "$(pixels imkeys_clean.png)" "$(pixels imkeys.png)"
"$bin" --cli rawprof_clean.png >out 2>err
cmp -s rawprof_clean.png rawprof_clean_clean.png || { echo "FAIL raw profile again: bytes changed"; fail=1; }

# ---- WebP: text inside the kinds that are kept ----
# Behind a cwebp frame's tokens inside its chunk, behind the animation
# header, in a second canvas header and a profile of text behind the
# picture: all of it goes, and the pictures read back the same.
python3 - <<'PY' || exit 1
import struct
from riff import chunk, chunks, write
text = b"Max Mustermann, GPS 52.5200 N 13.4050 E"

def rebuilt(src, change):
    return b"".join(change(f, d) for f, d in chunks(open(src, "rb").read()[12:]))

write("tail.webp", rebuilt("meta.webp", lambda f, d: chunk(f, d + text if f == b"VP8 " else d) +
                           (chunk(b"VP8X", text) + chunk(b"ICCP", text) if f == b"VP8 " else b"")))
write("anim_tail.webp", rebuilt("anim.webp", lambda f, d: chunk(f, d[:6] + text if f == b"ANIM" else d)))
PY
"$bin" --cli tail.webp anim_tail.webp >out 2>err; expect "kept-kind rc" $? 0
expect "kept-kind lines" "$(cat out)" "tail.webp — entfernt: GPS-Standort, Kameramodell, Besitzername, XMP-Daten. Ausrichtung beibehalten. Farbprofil beibehalten. Gespeichert als tail_clean.webp
anim_tail.webp — entfernt: Aufnahmeeinstellungen. Gespeichert als anim_tail_clean.webp"
for f in tail anim_tail; do
    grep -q -a Mustermann ${f}_clean.webp && { echo "FAIL $f: the text is still there"; fail=1; }
    info=$(webpinfo ${f}_clean.webp)
    grep -qx 'No error detected.' <<<"$info" || { echo "FAIL webpinfo ${f}_clean.webp: $info"; fail=1; }
done
expect "tail pixels" "$(webpPixels tail_clean.webp)" "$(webpPixels meta.webp)"
expect "anim tail frames" "$(webpmux -info anim_tail_clean.webp | tail -n +2)" "$(webpmux -info anim.webp | tail -n +2)"

[ $fail -eq 0 ] && echo "png/webp real files: ok"
exit $fail
