#!/usr/bin/env bash
# HDR photos in JPEG: a primary picture and a gain-map picture, both encoded
# by cjpeg and given private metadata by exiftool, assembled the way phones
# write them (Ultra HDR with hdrgm XMP, the ISO 21496-1 segments, Apple's gain
# map and HDR numbers, a motion photo's video behind it, a plain preview for
# contrast, and text planted where the HDR numbers go). The gain-map segments, the multi-picture index and the Apple
# maker note are written by hand here, as no tool here writes them. The
# cleaned files are read back by exiftool and djpeg.
# Usage: jpeg_hdr.sh <brisdal binary> <scratch dir>
. "$(dirname "$0")/lib/preamble.sh" "$@"
set -e

# --- pictures ---------------------------------------------------------------
"$im" -size 160x120 gradient:navy-orange -swirl 90 pic.ppm
cjpeg -quality 85 pic.ppm >primary.jpg
"$im" -size 80x60 gradient:black-white -swirl 45 -colorspace Gray gain.pgm
cjpeg -quality 85 -grayscale gain.pgm >gainmap.jpg
python3 "$makeicc" prof.icc "Brisdal HDR test"

# Private metadata in both pictures, written by exiftool.
exiftool -q -q -overwrite_original \
    -GPSLatitude=52.5163 -GPSLatitudeRef=N -GPSLongitude=13.3777 -GPSLongitudeRef=E \
    -Make=Kamerawerk -Model="KW 100" -SerialNumber=SN-1234567 -Artist="Erika Mustermann" \
    -DateTimeOriginal="2024:05:01 10:11:12" -ImageUniqueID=0123456789abcdef0123456789abcdef \
    -Comment="geheimer Kommentar" "-ICC_Profile<=prof.icc" primary.jpg
exiftool -q -q -overwrite_original \
    -GPSLatitude=52.5163 -GPSLatitudeRef=N -Make=Kamerawerk -Model="KW 100" \
    -DateTimeOriginal="2024:05:01 10:11:12" -Comment="Kommentar in der Gain-Map" gainmap.jpg
[ "$(exiftool -s -s -s -Make -GPSLatitude -Comment gainmap.jpg | wc -l)" -eq 3 ] || die "exiftool did not tag the gain map"

# --- assembly ---------------------------------------------------------------
python3 - <<'PY'
import struct

def seg(marker, payload):
    return b"\xff" + bytes([marker]) + struct.pack(">H", len(payload) + 2) + payload

def split(jpeg):
    """SOI, the header segments in front of the first table, and the rest."""
    assert jpeg[:2] == b"\xff\xd8"
    pos, heads = 2, []
    while jpeg[pos + 1] >= 0xE0 and jpeg[pos + 1] != 0xFF:  # APPn and COM
        n = struct.unpack(">H", jpeg[pos + 2:pos + 4])[0]
        heads.append(jpeg[pos:pos + 2 + n])
        pos += 2 + n
    return heads, jpeg[pos:]

def xmp(packet):
    return seg(0xE1, b"http://ns.adobe.com/xap/1.0/\0" + packet.encode())

def rdf(inner, ns=""):
    return ('<?xpacket begin="" id="W5M0MpCehiHzreSzNTczkc9d"?><x:xmpmeta xmlns:x="adobe:ns:meta/" '
            'x:xmptk="Phone Camera 9.1"><rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">'
            '<rdf:Description rdf:about="" xmlns:dc="http://purl.org/dc/elements/1.1/" '
            'xmlns:xmpMM="http://ns.adobe.com/xap/1.0/mm/" xmlns:exif="http://ns.adobe.com/exif/1.0/" ' + ns +
            ' xmpMM:DocumentID="xmp.did:erika-0001" exif:GPSLatitude="52,30.978N" ' + inner +
            '<dc:creator><rdf:Seq><rdf:li>Erika Mustermann</rdf:li></rdf:Seq></dc:creator>'
            '</rdf:Description></rdf:RDF></x:xmpmeta><?xpacket end="w"?>')

HDRGM = 'xmlns:hdrgm="http://ns.adobe.com/hdr-gain-map/1.0/"'
CONTAINER = ('xmlns:Container="http://ns.google.com/photos/1.0/container/" '
             'xmlns:Item="http://ns.google.com/photos/1.0/container/item/" '
             'xmlns:GCamera="http://ns.google.com/photos/1.0/camera/"')

def primary_xmp(gain_length, video):
    items = ('<rdf:li rdf:parseType="Resource"><Container:Item Item:Semantic="Primary" Item:Mime="image/jpeg"/></rdf:li>'
             '<rdf:li rdf:parseType="Resource"><Container:Item Item:Semantic="GainMap" Item:Mime="image/jpeg" '
             'Item:Length="%d"/></rdf:li>' % gain_length)
    if video:
        items += ('<rdf:li rdf:parseType="Resource"><Container:Item Item:Semantic="MotionPhoto" '
                  'Item:Mime="video/mp4" Item:Length="%d" Item:Padding="0"/></rdf:li>' % len(VIDEO))
    return xmp(rdf('hdrgm:Version="1.0" GCamera:MotionPhoto="%d"><Container:Directory><rdf:Seq>%s'
                   '</rdf:Seq></Container:Directory>' % (1 if video else 0, items), HDRGM + " " + CONTAINER))

GAIN_XMP = xmp(rdf('hdrgm:Version="1.0" hdrgm:GainMapMin="0" hdrgm:Gamma="1" hdrgm:OffsetSDR="0.015625" '
                   'hdrgm:OffsetHDR="0.015625" hdrgm:HDRCapacityMin="0" hdrgm:HDRCapacityMax="2.3" '
                   'hdrgm:BaseRenditionIsHDR="False"><hdrgm:GainMapMax><rdf:Seq><rdf:li>2.3</rdf:li>'
                   '<rdf:li>2.25</rdf:li><rdf:li>2.2</rdf:li></rdf:Seq></hdrgm:GainMapMax>', HDRGM))
APPLE_XMP = xmp(rdf('><HDRGainMap:HDRGainMapVersion>131072</HDRGainMap:HDRGainMapVersion>'
                    '<HDRGainMap:HDRGainMapHeadroom>3.272299</HDRGainMap:HDRGainMapHeadroom>'
                    '<apdi:AuxiliaryImageType>urn:com:apple:photo:2020:aux:hdrgainmap</apdi:AuxiliaryImageType>'
                    '<apdi:NativeFormat>1278226488</apdi:NativeFormat><apdi:StoredFormat>1278226488</apdi:StoredFormat>',
                    'xmlns:HDRGainMap="http://ns.apple.com/HDRGainMap/1.0/" '
                    'xmlns:apdi="http://ns.apple.com/pixeldatainfo/1.0/"').replace(' >', '>'))

URN = b"urn:iso:std:iso:ts:21496:-1\0"
ISO_VERSION = seg(0xE2, URN + b"\0\0\0\0")
# One channel, common denominator: denominator, base and alternate headroom,
# gain-map min, max, gamma, base and alternate offset.
ISO_METADATA = seg(0xE2, URN + b"\0\0\0\0" + bytes([0x08]) +
                   struct.pack(">III", 100000, 0, 230000) + struct.pack(">iiIii", 0, 230000, 100000, 1562, 1562))

VIDEO = b"\0\0\0\x18ftypmp42\0\0\0\0isommp42" + b"moov-video-of-the-moment" * 40

MARKER = b"Max Mustermann, GPS 52.5200 N 13.4050 E"

def planted(n):
    return (MARKER * (n // len(MARKER) + 1))[:n]

def apple_exif(numbers=None):
    """A big-endian EXIF as an iPhone writes it: Make, Model and a date, the
    EXIF directory with the maker note; the note holds a run time and an
    acceleration vector beside HDRHeadroom (0x0021) and HDRGain (0x0030).
    `numbers`: 16 bytes in place of the two."""
    headroom, gain = struct.pack(">ii", 1234567, 1000000), struct.pack(">ii", 33, 1000)
    if numbers:
        headroom, gain = numbers[:8], numbers[8:]
    ents = [(0x0001, 9, 1, struct.pack(">i", 14)),
            (0x0008, 10, 3, struct.pack(">6i", 1, 100, -98, 100, 3, 100)),
            (0x0021, 10, 1, headroom),
            (0x0030, 10, 1, gain)]
    head = b"Apple iOS\0\0\x01MM" + struct.pack(">H", len(ents))
    at = len(head) + 12 * len(ents) + 4
    dirs, vals = b"", b""
    for tag, typ, count, value in ents:
        if len(value) <= 4:
            dirs += struct.pack(">HHI", tag, typ, count) + value.ljust(4, b"\0")
        else:
            dirs += struct.pack(">HHII", tag, typ, count, at + len(vals))
            vals += value
    note = head + dirs + b"\0\0\0\0" + vals
    make, model, date = b"Apple\0", b"iPhone 15 Pro\0", b"2024:05:01 10:11:12\0"
    # main directory at 8: Make, Model, Orientation 6, EXIF pointer
    main_at, n_main = 8, 4
    data_at = main_at + 2 + 12 * n_main + 4
    exif_at = data_at + len(make) + len(model)
    n_exif = 2
    date_at = exif_at + 2 + 12 * n_exif + 4
    note_at = date_at + len(date)
    t = b"MM\0\x2a" + struct.pack(">I", main_at)
    t += struct.pack(">H", n_main)
    t += struct.pack(">HHII", 0x010F, 2, len(make), data_at)
    t += struct.pack(">HHII", 0x0110, 2, len(model), data_at + len(make))
    t += struct.pack(">HHIHH", 0x0112, 3, 1, 6, 0)
    t += struct.pack(">HHII", 0x8769, 4, 1, exif_at) + b"\0\0\0\0" + make + model
    t += struct.pack(">H", n_exif)
    t += struct.pack(">HHII", 0x9003, 2, len(date), date_at)
    t += struct.pack(">HHII", 0x927C, 7, len(note), note_at) + b"\0\0\0\0" + date + note
    return seg(0xE1, b"Exif\0\0" + t)

def with_heads(jpeg, drop_exif, extra):
    heads, rest = split(jpeg)
    if drop_exif:
        heads = [h for h in heads if not (h[1] == 0xE1 and h[4:8] == b"Exif")]
    return b"\xff\xd8" + b"".join(heads) + b"".join(extra) + rest

def mpf(entries):
    """MPF APP2, big-endian: version, count, entries (attribute, size, offset)."""
    n = len(entries)
    t = b"MM\0\x2a" + struct.pack(">I", 8) + struct.pack(">H", 3)
    t += struct.pack(">HHI", 0xB000, 7, 4) + b"0100"
    t += struct.pack(">HHII", 0xB001, 4, 1, n)
    t += struct.pack(">HHII", 0xB002, 7, 16 * n, 50) + b"\0\0\0\0"
    for attribute, size, offset in entries:
        t += struct.pack(">IIIHH", attribute, size, offset, 0, 0)
    return seg(0xE2, b"MPF\0" + t)

def multi(name, primary_heads, pictures, tail=b"", drop_exif=False):
    primary = open("primary.jpg", "rb").read()
    n = 1 + len(pictures)
    placeholder = mpf([(0, 0, 0)] * n)
    first = with_heads(primary, drop_exif, primary_heads + [placeholder])
    base = first.index(placeholder) + 8
    entries, at = [(0x20030000, len(first), 0)], len(first)
    for p in pictures:
        entries.append((0, len(p), at - base))
        at += len(p)
    first = first.replace(placeholder, mpf(entries))
    data = first + b"".join(pictures) + tail
    open(name + ".jpg", "wb").write(data)
    # Where the gain map lies, for the checks below.
    open(name + ".gainmap", "w").write("%d %d\n" % (len(first), len(pictures[0])))

gain = open("gainmap.jpg", "rb").read()
ultra_gain = with_heads(gain, False, [GAIN_XMP])
iso_gain = with_heads(gain, False, [GAIN_XMP, ISO_METADATA])
apple_gain = with_heads(gain, False, [APPLE_XMP])
preview = open("primary.jpg", "rb").read()

multi("ultrahdr", [primary_xmp(len(ultra_gain), False)], [ultra_gain])
multi("iso", [primary_xmp(len(iso_gain), False), ISO_VERSION], [iso_gain])
multi("motion", [primary_xmp(len(ultra_gain), True)], [ultra_gain], VIDEO)
multi("apple", [apple_exif()], [apple_gain], drop_exif=True)
multi("preview", [], [preview])
# The marker where the HDR numbers go: as the 136 bytes of a three-channel
# ISO segment's numbers, behind the ISO version, in place of Apple's two
# numbers; the gain map's XMP still describes it.
planted_gain = with_heads(gain, False, [GAIN_XMP, seg(0xE2, URN + b"\0\0\0\0" + bytes([0x80]) + planted(136))])
multi("planted", [primary_xmp(len(planted_gain), False), seg(0xE2, URN + b"\0\0\0\0" + MARKER),
                  apple_exif(planted(16))], [planted_gain], drop_exif=True)
for name, picture in (("ultrahdr", ultra_gain), ("motion", ultra_gain), ("iso", iso_gain), ("apple", apple_gain)):
    open(name + ".in.gainmap.jpg", "wb").write(picture)
PY

# The fixtures hold what they should: exiftool finds the gain map through the
# index, and the metadata to be removed.
for name in ultrahdr iso motion apple; do
    exiftool -b -MPImage2 "$name.jpg" >"$name.mp2"
    read -r at len <"$name.gainmap"
    dd if="$name.jpg" iflag=skip_bytes,count_bytes skip="$at" count="$len" status=none | cmp -s - "$name.mp2" ||
        die "$name: fixture index is wrong"
done
[ "$(exiftool -s -s -s -XMP-hdrgm:GainMapMax ultrahdr.mp2)" = "2.3, 2.25, 2.2" ] || die "fixture gain-map XMP unread"
[ "$(exiftool -s -s -s -n -HDRHeadroom -HDRGain apple.jpg | tr '\n' ' ')" = "1.234567 0.033 " ] ||
    die "fixture Apple numbers unread: $(exiftool -s -s -s -n -HDRHeadroom -HDRGain apple.jpg)"
djpeg -pnm gainmap.jpg >gainmap.pgm

# --- check only, then clean -------------------------------------------------
out=$("$bin" --cli --prüfen ultrahdr.jpg)
want="ultrahdr.jpg — enthalten: GPS-Standort, Kameramodell, Seriennummer, Besitzername, Zeitstempel, Eindeutige Bildkennung, XMP-Daten, Kommentar. Farbprofil vorhanden. HDR vorhanden"
[ "$out" = "$want" ] || die "check-only line: got '$out', want '$want'"

out=$("$bin" --cli ultrahdr.jpg iso.jpg motion.jpg apple.jpg preview.jpg)
grep -q "^ultrahdr.jpg — entfernt: .*Kommentar. Farbprofil beibehalten. HDR beibehalten. Gespeichert als ultrahdr_clean.jpg$" <<<"$out" ||
    die "ultrahdr line: $out"
grep -q "^iso.jpg — entfernt: .*. Farbprofil beibehalten. HDR beibehalten. Gespeichert als iso_clean.jpg$" <<<"$out" ||
    die "iso line: $out"
grep -q "^motion.jpg — entfernt: .*versteckte Daten am Dateiende. Farbprofil beibehalten. HDR beibehalten. " <<<"$out" ||
    die "motion line: $out"
grep -q "^apple.jpg — entfernt: .*Herstellerdaten.*Ausrichtung beibehalten. Farbprofil beibehalten. HDR beibehalten. " <<<"$out" ||
    die "apple line: $out"
grep -q "^preview.jpg — entfernt: .*Vorschaubild.*versteckte Daten am Dateiende. Farbprofil beibehalten. Gespeichert" <<<"$out" ||
    die "preview line: $out"
grep -q "preview.jpg.*HDR" <<<"$out" && die "preview named as HDR: $out"

# Text planted where the HDR numbers go never comes through; the gain map
# stays, described by its XMP, and both parts decode as before.
out=$("$bin" --cli planted.jpg)
grep -q "^planted.jpg — entfernt: .*Herstellerdaten.*HDR beibehalten. Gespeichert als planted_clean.jpg$" <<<"$out" ||
    die "planted line: $out"
grep -aq -e "Max Muster" -e "GPS 52.5200" -e "13.4050 E" planted_clean.jpg && die "planted text survived"
exiftool -b -MPImage2 planted_clean.jpg >planted.out.gainmap.jpg
[ "$(exiftool -s -s -s -XMP-hdrgm:GainMapMax planted.out.gainmap.jpg)" = "2.3, 2.25, 2.2" ] ||
    die "planted: gain map no longer described"
djpeg -pnm planted.out.gainmap.jpg | cmp -s gainmap.pgm - || die "planted: gain-map pixels differ"
djpeg -ppm planted.jpg >planted.before.ppm
djpeg -ppm planted_clean.jpg | cmp -s planted.before.ppm - || die "planted: primary pixels differ"

# Private tags that must be gone from every part.
private='GPS|Make|Model|Serial|Artist|Creator|Date|UniqueID|DocumentID|Comment|Owner|Software|XMPToolkit|MotionPhoto|RunTime|AccelerationVector|MakerNoteVersion'

for name in ultrahdr iso motion apple; do
    cleaned=${name}_clean.jpg
    [ -s "$cleaned" ] || die "$cleaned not written"
    # The gain map exiftool finds through the rewritten index is the part
    # behind the primary, and decodes to the input gain map's pixels.
    exiftool -b -MPImage2 "$cleaned" >"$name.out.gainmap.jpg"
    len=$(exiftool -s -s -s -MPImageLength "$cleaned" | tail -n 1)
    [ "$len" -eq "$(stat -c %s "$name.out.gainmap.jpg")" ] || die "$cleaned: index length $len"
    tail -c "$len" "$cleaned" | cmp -s - "$name.out.gainmap.jpg" || die "$cleaned: gain map is not what the index points at"
    [ "$(exiftool -s -s -s -NumberOfImages "$cleaned")" = 2 ] || die "$cleaned: not two pictures in the index"
    djpeg -pnm "$name.out.gainmap.jpg" >"$name.out.gainmap.pgm" || die "$name: djpeg cannot read the gain map"
    cmp -s gainmap.pgm "$name.out.gainmap.pgm" || die "$name: gain-map pixels differ"
    djpeg -ppm "$name.jpg" >"$name.before.ppm"
    djpeg -ppm "$cleaned" >"$name.after.ppm"
    cmp -s "$name.before.ppm" "$name.after.ppm" || die "$cleaned: primary pixels differ"
    # Nothing after the gain map.
    [ "$(tail -c 2 "$cleaned" | od -An -tx1 | tr -d ' \n')" = "ffd9" ] || die "$cleaned does not end with the gain map"
    grep -aq ftyp "$cleaned" && die "$cleaned still holds the video"

    # Nothing private in either part.
    for part in "$cleaned" "$name.out.gainmap.jpg"; do
        # The colour profile is kept on purpose; its header names a date.
        leaked=$(exiftool -a -G1 -s -e "$part" | grep -Ev '^\[(ExifTool|System|File|ICC[-_a-z]*)\]' | grep -E "$private" || true)
        [ -z "$leaked" ] || die "$part still holds: $leaked"
        grep -aq -e Erika -e Kamerawerk -e 'iPhone' -e '2024:05' "$part" && die "$part still holds private text"
    done
    # The gain map's metadata: the same as the input's, and no other groups.
    exiftool -a -G1 -s -XMP:all -APP2:all "$name.in.gainmap.jpg" | grep -E 'hdrgm|HDRGainMap|apdi' | sort >"$name.want.meta"
    exiftool -a -G1 -s -XMP:all -APP2:all "$name.out.gainmap.jpg" | sort >"$name.got.meta"
    diff "$name.want.meta" "$name.got.meta" >/dev/null || die "$name: gain-map XMP differs: $(diff "$name.want.meta" "$name.got.meta")"
    others=$(exiftool -a -G1 -s -e "$name.out.gainmap.jpg" | grep -Ev '^\[(ExifTool|System|File|JFIF|XMP-x|XMP-rdf|XMP-hdrgm|XMP-HDRGainMap|XMP-apdi)\]' || true)
    [ -z "$others" ] || die "$name: gain map still holds: $others"
    # Cleaning a cleaned file changes nothing.
    "$bin" --cli "$cleaned" >"$name.again"
    cmp -s "$cleaned" "${name}_clean_clean.jpg" || die "$cleaned: cleaning twice changed the file"
    grep -q "keine sensiblen Metadaten gefunden\..* HDR beibehalten" "$name.again" || die "$name second clean: $(cat "$name.again")"
done

# The primary's XMP: the version and a directory of two items, the gain map's
# length as written.
for name in ultrahdr iso motion; do
    cleaned=${name}_clean.jpg
    [ "$(exiftool -s -s -s -XMP-hdrgm:Version "$cleaned")" = "1.0" ] || die "$cleaned: no hdrgm:Version"
    items=$(exiftool -a -s -s -s -XMP-Container:DirectoryItemSemantic "$cleaned" | tr '\n' ' ')
    [ "$items" = "Primary GainMap " ] || die "$cleaned: directory $items"
    length=$(exiftool -a -s -s -s -XMP-Container:DirectoryItemLength "$cleaned")
    [ "$length" = "$(stat -c %s "$name.out.gainmap.jpg")" ] || die "$cleaned: directory length $length"
done
# ISO 21496-1: the segments unchanged in both parts.
python3 - iso.jpg iso_clean.jpg <<'PY' || die "ISO segments changed"
import sys
a, b = (open(p, "rb").read() for p in sys.argv[1:])
urn = b"urn:iso:std:iso:ts:21496:-1\0"
def iso_segments(data):
    out, at = [], data.find(urn)
    while at >= 0:
        n = int.from_bytes(data[at - 2:at], "big")
        out.append(data[at - 4:at - 2 + n])
        at = data.find(urn, at + 1)
    return out
sys.exit(0 if iso_segments(a) == iso_segments(b) and len(iso_segments(a)) == 2 else 1)
PY
# Apple: the two numbers as they were, nothing else of the maker note.
[ "$(exiftool -s -s -s -n -HDRHeadroom -HDRGain apple_clean.jpg | tr '\n' ' ')" = "1.234567 0.033 " ] ||
    die "Apple numbers: $(exiftool -a -G1 -s -n -HDRHeadroom -HDRGain apple_clean.jpg)"
[ "$(exiftool -s -s -s -n -Orientation apple_clean.jpg)" = 6 ] || die "apple: orientation lost"
apple=$(exiftool -a -G1 -s apple_clean.jpg | grep '^\[Apple\]' | awk '{print $2}' | sort | tr '\n' ' ')
[ "$apple" = "HDRGain HDRHeadroom " ] || die "apple maker note holds: $apple"

# A preview listed in the index is no gain map: it goes, as the index does.
[ -z "$(exiftool -s -s -s -MPImage2 preview_clean.jpg)" ] || die "preview still listed"
[ "$(stat -c %s preview_clean.jpg)" -lt "$(($(stat -c %s preview.jpg) / 2))" ] || die "preview kept"
[ -z "$(exiftool -s -XMP:all -MPF:all preview_clean.jpg)" ] || die "preview_clean keeps XMP or MPF"

echo "jpeg_hdr: ok"
