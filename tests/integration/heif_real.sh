#!/usr/bin/env bash
# Real HEIC and AVIF files from the system's encoders, with Exif and XMP
# written by exiftool or carried over by the encoder from a tagged JPEG, are
# cleaned by the native program and read back by independent tools: exiftool
# must find no GPS, camera, owner, date or XMP data but still orientation 6,
# heif-convert must decode the same pixels, and the file must differ from its
# input only inside its Exif and XMP items (checked against the item tables
# read here by a small reader of our own, not the cleaner's). The same files
# with content credentials and vendor boxes planted in them come out with
# only the top-level boxes a picture is read from and every picture item's
# bytes unchanged.
# Usage: heif_real.sh <brisdal> <scratch-dir>
. "$(dirname "$0")/lib/preamble.sh" "$@"
set -e
passed=0

cat >items.py <<'EOF'
"""Compares an original HEIF file with its cleaned copy.

Reads the box tree (entering "meta"), the item tables and the XMP "uuid"
boxes of the original, then checks: same length, every changed byte inside an
Exif item, an XMP item or an XMP "uuid" payload; Exif items hold the minimal
Exif block (or zeros), XMP items and payloads are zero.

With --thumbnail, for a file whose thumbnail was removed: the cleaned item
tables hold no thumbnail reference and no removed item, every kept item's
extents hold the same bytes as before, and after "meta" only the removed
items' data (now zero) and the metadata changed.
"""
import struct
import sys

import isobox
from isobox import box, num

XMP_UUID = bytes.fromhex("be7acfcb97a942e89c71999491e3afac")


def boxes(d, start, end, out):
    """Every box of d[start:end] into out, entering "meta"."""
    for kind, p, q, e in isobox.boxes(d, start, end):
        out.append((kind, p, q, e))
        if kind == b"meta":
            boxes(d, q + 4, e, out)


def items(d, s, e):
    version = d[s]
    count, p = (num(d, s + 4, 2) if version == 0 else num(d, s + 4, 4))
    table = {}
    for _ in range(count):
        size, kind = struct.unpack(">I4s", d[p:p + 8])
        if kind == b"infe":
            v = d[p + 8]
            q = p + 12
            item, q = num(d, q, 2 if v == 2 else 4)
            q += 2
            itype = d[q:q + 4]
            rest = d[q + 4:p + size].split(b"\0")
            ctype = rest[1] if itype == b"mime" and len(rest) > 2 else b""
            table[item] = (itype, ctype.lower())
        p += size
    return table


def locations(d, s, idat):
    version = d[s]
    off_size, len_size = d[s + 4] >> 4, d[s + 4] & 15
    base_size, idx_size = d[s + 5] >> 4, d[s + 5] & 15
    wide = version >= 2
    count, p = num(d, s + 6, 4 if wide else 2)
    out = []
    for _ in range(count):
        item, p = num(d, p, 4 if wide else 2)
        method = 0
        if version in (1, 2):
            method, p = num(d, p, 2)
            method &= 15
        _, p = num(d, p, 2)
        base, p = num(d, p, base_size)
        n, p = num(d, p, 2)
        for _ in range(n):
            if version in (1, 2):
                p += idx_size
            off, p = num(d, p, off_size)
            length, p = num(d, p, len_size)
            start = base + off + (idat if method == 1 else 0)
            out.append((item, start, start + length))
    return out


def garble(path, out):
    """Writes a copy whose Exif item holds no recognisable TIFF header."""
    d = bytearray(open(path, "rb").read())
    found = []
    boxes(d, 0, len(d), found)
    payload = {kind: p for kind, _, p, _ in found}
    table = items(d, payload[b"iinf"], None)
    for item, start, end in locations(d, payload[b"iloc"], payload.get(b"idat", 0)):
        if table.get(item, (b"",))[0].lower() == b"exif":
            d[start:end] = b"\x55" * (end - start)
    open(out, "wb").write(bytes(d))


def blanked(d, found, where):
    """What may be blanked besides the metadata items: the handler's name and
    the fields no reader uses, the item names, and the bytes of "mdat" that
    no item lists."""
    out = []
    listed = sorted((s, e) for _, s, e in where)
    for kind, start, payload, end in found:
        if kind == b"hdlr":
            out += [(payload + 4, payload + 8), (payload + 12, end)]
        elif kind == b"iinf":
            out.append((payload, end))
        elif kind == b"mdat":
            at = payload
            for s, e in listed:
                if s > at and s <= end:
                    out.append((at, min(s, end)))
                at = max(at, e)
            if at < end:
                out.append((at, end))
    return out


def main(orig, clean):
    d = open(orig, "rb").read()
    c = open(clean, "rb").read()
    found = []
    boxes(d, 0, len(d), found)
    iinf = iloc = None
    idat = 0
    allowed, exif, xmp = [], [], []
    for kind, start, payload, end in found:
        if kind == b"iinf":
            iinf = payload
        elif kind == b"iloc":
            iloc = payload
        elif kind == b"idat":
            idat = payload
        elif kind == b"uuid" and d[payload:payload + 16] == XMP_UUID:
            xmp.append((payload + 16, end))
    table = items(d, iinf, None)
    for item, start, end in locations(d, iloc, idat):
        itype, ctype = table.get(item, (b"", b""))
        if itype.lower() == b"exif":
            exif.append((start, end))
        elif itype == b"mime" and (b"xml" in ctype or b"xmp" in ctype):
            xmp.append((start, end))
    allowed = exif + xmp + blanked(d, found, locations(d, iloc, idat))
    if items(c, iinf, None) != table:
        sys.exit("the item table reads otherwise")
    if not exif or not xmp:
        sys.exit("fixture lacks Exif or XMP items: %r %r" % (exif, xmp))
    if len(c) != len(d):
        sys.exit("length %d, was %d" % (len(c), len(d)))
    changed = [i for i in range(len(d)) if d[i] != c[i]]
    outside = [i for i in changed if not any(s <= i < e for s, e in allowed)]
    if outside:
        sys.exit("%d bytes changed outside metadata, first at %d" % (len(outside), outside[0]))
    for s, e in exif:
        block = c[s:e]
        if block.strip(b"\0") and not block.startswith(bytes.fromhex("000000064578696600004949")):
            sys.exit("Exif item at %d holds %s" % (s, block[:16].hex()))
    for s, e in xmp:
        if c[s:e].strip(b"\0"):
            sys.exit("XMP at %d not zeroed" % s)
    print("%d bytes changed inside %d Exif and %d XMP extents" % (len(changed), len(exif), len(xmp)))


def references(d, s, e):
    wide = d[s] != 0
    p = s + 4
    out = []
    while e - p >= 8:
        size, kind = struct.unpack(">I4s", d[p:p + 8])
        frm, q = num(d, p + 8, 4 if wide else 2)
        n, q = num(d, q, 2)
        to = []
        for _ in range(n):
            t, q = num(d, q, 4 if wide else 2)
            to.append(t)
        out.append((kind, frm, to))
        p += size
    return out


def tables(d):
    found = []
    boxes(d, 0, len(d), found)
    first = {}
    for kind, start, payload, end in found:
        first.setdefault(kind, (start, payload, end))
    table = items(d, first[b"iinf"][1], None)
    idat = first[b"idat"][1] if b"idat" in first else 0
    where = {}
    for item, start, end in locations(d, first[b"iloc"][1], idat):
        where.setdefault(item, []).append((start, end))
    refs = references(d, first[b"iref"][1], first[b"iref"][2]) if b"iref" in first else []
    xmp = [(p + 16, e) for k, _, p, e in found if k == b"uuid" and d[p:p + 16] == XMP_UUID]
    return table, where, refs, first[b"meta"], xmp


def thumbnail(orig, clean):
    d = open(orig, "rb").read()
    c = open(clean, "rb").read()
    table, where, refs, meta, uuids = tables(d)
    ctable, cwhere, crefs, cmeta, _ = tables(c)
    thumbs = {f for kind, f, _ in refs if kind == b"thmb"}
    if not thumbs:
        sys.exit("fixture has no thumbnail")
    if any(kind == b"thmb" for kind, _, _ in crefs):
        sys.exit("a thumbnail reference is left")
    gone = set(table) - set(ctable)
    if not thumbs <= gone or set(cwhere) != set(where) - gone:
        sys.exit("items %s kept of %s, thumbnails %s" % (sorted(cwhere), sorted(where), sorted(thumbs)))
    if any(f in gone or set(to) & gone for _, f, to in crefs):
        sys.exit("a reference to a removed item is left")
    if len(c) != len(d) or cmeta[0] != meta[0] or cmeta[2] >= meta[2]:
        sys.exit("length %d, was %d; meta %r, was %r" % (len(c), len(d), cmeta, meta))
    if c[cmeta[2] + 4:cmeta[2] + 8] != b"free" or int.from_bytes(c[cmeta[2]:cmeta[2] + 4], "big") != meta[2] - cmeta[2]:
        sys.exit("no free box of the freed size after meta")
    metadata = {i for i, (t, ct) in table.items() if t.lower() == b"exif" or (t == b"mime" and b"xml" in ct)}
    for item in cwhere:
        if item in metadata:
            continue
        before = b"".join(d[s:e] for s, e in where[item])
        after = b"".join(c[s:e] for s, e in cwhere[item])
        if before != after:
            sys.exit("item %d holds other bytes" % item)
    allowed = [x for i in gone | metadata for x in where.get(i, [])] + uuids
    for item in gone:
        for s, e in where.get(item, []):
            if s >= meta[2] and c[s:e].strip(b"\0"):
                sys.exit("removed item %d still at %d" % (item, s))
    outside = [i for i in range(meta[2], len(d)) if d[i] != c[i] and not any(s <= i < e for s, e in allowed)]
    if outside:
        sys.exit("%d bytes after meta changed outside removed and metadata items, first at %d" % (len(outside), outside[0]))
    print("%d items kept, %s removed, meta %d bytes shorter" % (len(cwhere), sorted(gone), meta[2] - cmeta[2]))


KEPT = {b"ftyp", b"meta", b"mdat", b"moov", b"moof", b"free", b"skip"}
C2PA_UUID = bytes.fromhex("d8fec3d61b0e483c92975828877ec481")


def plant(path, out):
    """Writes a copy with boxes the picture is not read from: a content
    credentials uuid box, a vendor box and padding that holds a name before
    "mdat" (every file offset of the item table moved past them), a JUMBF
    box, an unknown uuid box and more such padding after it."""
    d = bytearray(open(path, "rb").read())
    found = []
    boxes(d, 0, len(d), found)
    at = next(s for kind, s, _, _ in found if kind == b"mdat")
    manifest = box(b"jumb", box(b"jumd", b"c2pa" + bytes(12) + b"\x03c2pa\0") +
                   box(b"json", b'{"author":"Hans Muster","where":"48.137,11.575"}'))
    before = (box(b"uuid", C2PA_UUID + bytes(4) + b"manifest\0" + bytes(8) + manifest) + box(b"vndr", b"SN4711 Hans Muster")
              + box(b"skip", b"Hans Muster"))
    after = manifest + box(b"uuid", bytes(range(16)) + b"Hans Muster") + box(b"free", bytes(7) + b"Hans Muster")
    iloc = next(p for kind, _, p, _ in found if kind == b"iloc")
    version = d[iloc]
    off_size, len_size = d[iloc + 4] >> 4, d[iloc + 4] & 15
    base_size, idx_size = d[iloc + 5] >> 4, d[iloc + 5] & 15
    wide = version >= 2
    count, p = num(d, iloc + 6, 4 if wide else 2)
    shift = len(before)

    def moved(p, size, extra):
        value = int.from_bytes(d[p:p + size], "big")
        if size and value + extra >= at:
            d[p:p + size] = (value + shift).to_bytes(size, "big")

    for _ in range(count):
        p += 4 if wide else 2
        method = 0
        if version in (1, 2):
            method, p = num(d, p, 2)
            method &= 15
        p += 2
        base, q = num(d, p, base_size)
        if method == 0:
            moved(p, base_size, 0)
        p = q
        n, p = num(d, p, 2)
        for _ in range(n):
            if version in (1, 2):
                p += idx_size
            if method == 0 and (base_size == 0 or base < at):
                moved(p, off_size, base)
            p += off_size + len_size
    open(out, "wb").write(bytes(d[:at]) + before + bytes(d[at:]) + after)


def kept(orig, clean):
    """Every top-level box of the cleaned file is one a picture is read
    from, and every item that is not Exif or XMP holds the bytes it held."""
    d = open(orig, "rb").read()
    c = open(clean, "rb").read()
    top = []
    p = 0
    while len(c) - p >= 8:
        size, kind = struct.unpack(">I4s", c[p:p + 8])
        size = struct.unpack(">Q", c[p + 8:p + 16])[0] if size == 1 else size or len(c) - p
        top.append(kind)
        p += size
    if set(top) - KEPT:
        sys.exit("top-level boxes left: %r" % sorted(set(top) - KEPT))
    table, where, _, _, _ = tables(d)
    ctable, cwhere, _, _, _ = tables(c)
    same = 0
    for item, extents in cwhere.items():
        itype, ctype = table.get(item, (b"", b""))
        if itype.lower() == b"exif" or (itype == b"mime" and b"xml" in ctype):
            continue
        if b"".join(d[s:e] for s, e in where[item]) != b"".join(c[s:e] for s, e in extents):
            sys.exit("item %d holds other bytes" % item)
        same += 1
    print("boxes %s; %d items hold their bytes" % (b" ".join(top).decode(), same))


MARKER = b"Max Mustermann, GPS 52.5200 N 13.4050 E"
CONTAINERS = {b"meta": 4, b"iprp": 0, b"ipco": 0, b"dinf": 0, b"moov": 0, b"trak": 0, b"mdia": 0}


def tree(d):
    """Every box, entering the containers a text is planted in."""
    out = []

    def walk(start, end):
        p = start
        while end - p >= 8:
            size, kind = struct.unpack(">I4s", d[p:p + 8])
            size = size or end - p
            out.append((kind, p, p + 8, p + size))
            if kind in CONTAINERS:
                walk(p + 8 + CONTAINERS[kind], p + size)
            elif kind == b"iinf":
                walk(p + 8 + (6 if d[p + 8] == 0 else 8), p + size)
            p += size

    walk(0, len(d))
    return out


def insert(d, pos, data, target):
    """Inserts `data` at `pos` inside the box that starts at `target`: that
    box and every box around it grow, and every file offset of "iloc" at or
    past `pos` moves with what it points at."""
    found = tree(d)
    t = next(b for b in found if b[1] == target)
    for kind, start, _, end in found:
        if start <= t[1] and end >= t[3]:
            d[start:start + 4] = (end - start + len(data)).to_bytes(4, "big")
    iloc = next(p for kind, _, p, _ in found if kind == b"iloc")
    version = d[iloc]
    off_size, len_size = d[iloc + 4] >> 4, d[iloc + 4] & 15
    base_size, idx_size = d[iloc + 5] >> 4, d[iloc + 5] & 15
    wide = version >= 2
    count, p = num(d, iloc + 6, 4 if wide else 2)
    for _ in range(count):
        p += 4 if wide else 2
        method = 0
        if version in (1, 2):
            method, p = num(d, p, 2)
            method &= 15
        p += 2
        base, q = num(d, p, base_size)
        base_at, p = p, q
        if method == 0 and base_size and base >= pos:
            d[base_at:base_at + base_size] = (base + len(data)).to_bytes(base_size, "big")
        n, p = num(d, p, 2)
        for _ in range(n):
            if version in (1, 2):
                p += idx_size
            off = int.from_bytes(d[p:p + off_size], "big")
            if method == 0 and off_size and base < pos <= base + off:
                d[p:p + off_size] = (off + len(data)).to_bytes(off_size, "big")
            p += off_size + len_size
    d[pos:pos] = data


def plant_text(path, out):
    """Writes a copy with the marker text in every place of the boxes kept
    that can hold it: the handler's name, the primary item's name, a data
    reference, an unknown property, padding and a uuid box among the
    properties (after the last one, so no position moves), bytes in "mdat"
    that no item lists, a second "mdat", a fragment, and a movie with an
    unknown box, a track handler's name and a track name."""
    d = bytearray(open(path, "rb").read())

    def first(kind):
        return next(b for b in tree(d) if b[0] == kind)

    _, s, p, e = first(b"hdlr")
    insert(d, e - 1, MARKER, s)
    _, s, p, e = first(b"infe")
    insert(d, p + 4 + (2 if d[p] == 2 else 4) + 2 + 4, MARKER, s)
    _, s, p, e = first(b"ipco")
    insert(d, e, box(b"vndr", MARKER) + box(b"free", MARKER) + box(b"uuid", bytes(16) + MARKER), s)
    _, s, p, e = first(b"iinf")
    url = box(b"url ", bytes(4) + b"file:///home/" + MARKER + b"\0")
    meta = first(b"meta")
    insert(d, s, box(b"dinf", box(b"dref", bytes(4) + (1).to_bytes(4, "big") + url)), meta[1])
    _, s, p, e = first(b"mdat")
    insert(d, e, MARKER, s)
    track = box(b"trak", box(b"mdia", box(b"hdlr", bytes(8) + b"vide" + bytes(12) + MARKER + b"\0"))
                + box(b"udta", box(b"name", MARKER)))
    d += box(b"mdat", MARKER) + box(b"moof", box(b"traf", MARKER)) + box(b"moov", box(b"vndr", MARKER) + track)
    open(out, "wb").write(bytes(d))


if sys.argv[1] == "--plant-text":
    plant_text(sys.argv[2], sys.argv[3])
elif sys.argv[1] == "--thumbnail":
    thumbnail(sys.argv[2], sys.argv[3])
elif sys.argv[1] == "--plant":
    plant(sys.argv[2], sys.argv[3])
elif sys.argv[1] == "--kept":
    kept(sys.argv[2], sys.argv[3])
elif sys.argv[1] == "--garble":
    garble(sys.argv[2], sys.argv[3])
else:
    main(sys.argv[1], sys.argv[2])
EOF

tags=(-GPSLatitude=48.137 -GPSLatitudeRef=N -GPSLongitude=11.575 -GPSLongitudeRef=E
      -Make=Kamerawerk "-Model=KW 7" -SerialNumber=SN4711 "-Artist=Hans Muster" "-Copyright=Hans Muster"
      "-DateTimeOriginal=2021:06:01 12:00:00" "-CreateDate=2021:06:01 12:00:00" -Orientation#=6
      "-XMP-dc:Creator=Hans Muster" "-XMP-dc:Rights=Hans Muster" "-XMP-photoshop:City=Musterstadt")
# What must be gone: GPS and XMP groups, and the camera, owner and date tags.
sensitive='^\[(GPS|XMP[^]]*)\]|\b(Make|Model|SerialNumber|Artist|Copyright|DateTimeOriginal|CreateDate|Creator|Rights|City)\b'

"$im" -size 96x64 gradient:red-blue -fill yellow -draw "circle 40,30 52,40" base.png
"$im" base.png -quality 90 tagged.jpg
exiftool -q -overwrite_original "${tags[@]}" tagged.jpg

heif-enc -q 80 base.png -o tool.heic >/dev/null
avifenc base.png tool.avif >/dev/null
exiftool -q -overwrite_original "${tags[@]}" tool.heic tool.avif
# The encoders carry the JPEG's Exif and XMP into items of their own layout.
heif-enc -q 80 tagged.jpg -o enc.heic >/dev/null
avifenc tagged.jpg enc.avif >/dev/null

# A cleaned file cleaned again comes out byte for byte the same.
cleans_to_itself() {
    local again=again.${1##*.}
    cp "$1" "$again"
    "$bin" --cli --überschreiben "$again" >/dev/null
    cmp -s "$1" "$again" || die "$1: second cleaning changed it"
    rm -f "$again"*
}

for f in tool.heic tool.avif enc.heic enc.avif; do
    stem=${f%.*}
    ext=${f##*.}
    exiftool -a -G1 -s "$f" | grep >/dev/null -E '^\[GPS\].*GPSLatitude' || die "$f: fixture has no GPS"
    exiftool -a -G1 -s "$f" | grep >/dev/null -E '^\[XMP' || die "$f: fixture has no XMP"
    [ "$(exiftool -n -s3 -Orientation "$f")" = 6 ] || die "$f: fixture orientation"

    line=$("$bin" --cli "$f")
    case $line in
    *"entfernt: "*"Ausrichtung beibehalten"*"Gespeichert als ${stem}_clean.$ext") ;;
    *) die "$f: $line" ;;
    esac
    out=${stem}_clean.$ext
    [ -f "$out" ] || die "$f: no $out"

    left=$(exiftool -a -G1 -s "$out" | grep -E "$sensitive" || true)
    [ -z "$left" ] || die "$out still holds: $left"
    [ "$(exiftool -n -s3 -Orientation "$out")" = 6 ] || die "$out: orientation lost"
    [ "$(heifPixels "$f")" = "$(heifPixels "$out")" ] || die "$out: pixels differ"
    python3 items.py "$f" "$out" || die "$out: bytes outside metadata"

    # A cleaned file cleans again without change.
    cleans_to_itself "$out"
    echo "ok: $f"
    passed=$((passed + 1))
done

# An Exif item without a TIFF structure cannot be rewritten safely: the file
# is skipped with the refusal text and nothing is written.
python3 items.py --garble tool.heic broken.heic
line=$("$bin" --cli broken.heic || true)
[ "$line" = "broken.heic — HEIC/HEIF kann nicht sicher bereinigt werden. Bitte das Bild zuerst als JPEG sichern, zum Beispiel in der Fotos-App" ] ||
    die "broken.heic: $line"
[ ! -e broken_clean.heic ] || die "broken.heic: a copy was written"
echo "ok: broken.heic skipped"
passed=$((passed + 1))

# Thumbnails: written by the encoder (a grid thumbnail with its own alpha
# grid for the picture with transparency), with Exif and XMP added to one.
# The AVIF encoder here needs 4:2:2 for a thumbnail.
"$im" base.png -alpha set -channel A -fx "0.3+0.5*i/w" +channel alpha.png
heif-enc -q 80 -t 32 base.png -o thumb.heic >/dev/null
heif-enc -q 80 -t 32 alpha.png -o thumba.heic >/dev/null
heif-enc -A -p chroma=422 -t 32 base.png -o thumb.avif >/dev/null
exiftool -q -overwrite_original "${tags[@]}" thumb.heic
for f in thumb.heic thumba.heic thumb.avif; do
    stem=${f%.*}
    ext=${f##*.}
    heif-info "$f" | grep >/dev/null 'thumbnail: 32x' || die "$f: fixture has no thumbnail"
    line=$("$bin" --cli "$f")
    case $line in
    *"entfernt: "*Vorschaubild*"Gespeichert als ${stem}_clean.$ext") ;;
    *) die "$f: $line" ;;
    esac
    out=${stem}_clean.$ext
    # Check-only names the same kinds.
    check=$("$bin" --cli --prüfen "$f")
    removed=${line#*entfernt: }
    held=${check#*enthalten: }
    [ "${held%%. *}" = "${removed%%. *}" ] || die "$f: check-only says $check"
    ! heif-info "$out" | grep >/dev/null thumbnail || die "$out: heif-info still lists a thumbnail"
    ! exiftool -a -G1 -s "$out" | grep >/dev/null '32x' || die "$out: exiftool still sees the thumbnail's size"
    left=$(exiftool -a -G1 -s "$out" | grep -E "$sensitive" || true)
    [ -z "$left" ] || die "$out still holds: $left"
    [ "$(heifPixels "$f")" = "$(heifPixels "$out")" ] || die "$out: pixels differ"
    python3 items.py --thumbnail "$f" "$out" || die "$out: item data"
    cleans_to_itself "$out"
    echo "ok: $f"
    passed=$((passed + 1))
done

# Bytes appended after the last box are left out: the output is the cleaned
# file without them, with and without a thumbnail to remove.
for f in thumb.heic tool.avif; do
    stem=${f%.*}
    ext=${f##*.}
    cp "$f" "trail_$f"
    printf 'TRAILERDATA' >>"trail_$f"
    line=$("$bin" --cli --prüfen "trail_$f")
    case $line in
    *"enthalten: "*"versteckte Daten am Dateiende"*) ;;
    *) die "trail_$f check-only: $line" ;;
    esac
    line=$("$bin" --cli "trail_$f")
    case $line in
    *"entfernt: "*"versteckte Daten am Dateiende"*) ;;
    *) die "trail_$f: $line" ;;
    esac
    cmp -s "trail_${stem}_clean.$ext" "${stem}_clean.$ext" || die "trail_$f: output is not the cleaned file"
    echo "ok: trail_$f"
    passed=$((passed + 1))
done

# Plants into a copy of $2 named $3 with items.py $1, checks that the copy
# decodes as $2 and holds the text $4, and cleans it: its line must match the
# pattern $5. Sets out to the cleaned copy.
clean_planted() {
    local how=$1 f=$2 planted=$3 text=$4 want=$5
    python3 items.py "$how" "$f" "$planted"
    [ "$(heifPixels "$f")" = "$(heifPixels "$planted")" ] || die "$planted: fixture does not decode as $f"
    grep -q "$text" "$planted" || die "$planted: fixture holds no $text"
    line=$("$bin" --cli "$planted")
    [[ $line == $want ]] || die "$planted: $line"
    out=${planted%.*}_clean.${f##*.}
}

# Boxes the picture is not read from, planted before and after "mdat" of
# files the encoders wrote: emptied and named, the pictures unchanged, and no
# byte of what they held left anywhere in the file.
for f in tool.heic tool.avif thumb.heic; do
    planted=boxes_$f
    clean_planted --plant "$f" "$planted" "Hans Muster" '*entfernt: *Inhaltsnachweise*versteckte Daten*Gespeichert als *'
    ! grep -q "Hans Muster" "$out" || die "$out: the name is still in the file"
    left=$(exiftool -a -G1 -s "$out" | grep -Ei 'jumbf|c2pa|jumd|^\[(GPS|XMP)' || true)
    [ -z "$left" ] || die "$out still holds: $left"
    heif-info "$out" >/dev/null || die "$out: heif-info cannot read it"
    [ "$(heifPixels "$f")" = "$(heifPixels "$out")" ] || die "$out: pixels differ"
    python3 items.py --kept "$planted" "$out" || die "$out: boxes or item data"
    cleans_to_itself "$out"
    echo "ok: $planted"
    passed=$((passed + 1))
done

# The marker text planted in every kept box of the encoders' files that can
# hold it: gone from the cleaned file, the line names what went, and the
# picture decodes to the same pixels.
for f in tool.heic tool.avif enc.heic thumb.heic; do
    planted=text_$f
    clean_planted --plant-text "$f" "$planted" "Max Mustermann" '*entfernt: *Gespeichert als *'
    ! grep -aq "Max Muster\|52.5200 N\|GPS 52" "$out" || die "$out: the marker is still in the file"
    heif-info "$out" >/dev/null || die "$out: heif-info cannot read it"
    [ "$(heifPixels "$f")" = "$(heifPixels "$out")" ] || die "$out: pixels differ"
    cleans_to_itself "$out"
    echo "ok: $planted"
    passed=$((passed + 1))
done

# A file cut short is not taken for one with a trailer.
head -c -40 tool.heic >cut.heic
line=$("$bin" --cli cut.heic || true)
[ "$line" = "cut.heic — HEIC/HEIF kann nicht sicher bereinigt werden. Bitte das Bild zuerst als JPEG sichern, zum Beispiel in der Fotos-App" ] ||
    die "cut.heic: $line"
[ ! -e cut_clean.heic ] || die "cut.heic: a copy was written"
echo "ok: cut.heic skipped"
passed=$((passed + 1))

echo "$passed passed, 0 failed"
