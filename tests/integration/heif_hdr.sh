#!/usr/bin/env bash
# HEIF files with HDR gain maps, built here out of pictures the system's
# encoders wrote (no tool here writes a gain map into HEIF): the tone-mapped
# form of ISO 21496-1 ("tmap" item, "altr" group, hidden gain-map image) in
# HEIC with a thumbnail and in AVIF, an iPhone's auxiliary gain map with its
# XMP and the maker-note numbers, and both in one file; each with GPS,
# camera, dates, names and identifiers in Exif and XMP. Cleaned by the
# native program and read back by independent tools: heif-info and
# heif-convert read and decode the picture and its gain map to the same
# pixels, the gain-map items, their properties and the group hold the same
# bytes, exiftool finds the HDR numbers and gain-map properties as they were
# and nothing private; a second cleaning changes nothing. Text planted where
# the HDR numbers go never comes through.
# Usage: heif_hdr.sh <brisdal> <scratch-dir>
. "$(dirname "$0")/lib/preamble.sh" "$@"
set -e
passed=0

cat >hdr.py <<'EOF'
"""Builds HEIF files with gain maps out of pictures the encoders wrote.

No tool here writes a gain map into a HEIF file, so the items of two encoded
files (the picture and the gain map, each with whatever tiles, thumbnail and
properties its encoder gave it) are copied into one new file, and the
pieces that make a gain map are added by hand:

  iso    a "tmap" item (ISO 21496-1 metadata, in "idat") derived from the
         picture and the hidden gain-map image, an "altr" group [tmap,
         picture] in "grpl", and the brand "tmap";
  apple  the gain map as a hidden auxiliary image of the picture ("auxl",
         "auxC" urn:com:apple:photo:2020:aux:hdrgainmap) described by an XMP
         item of its own ("cdsc"), HDRHeadroom and HDRGain in the Apple maker
         note of the picture's Exif;
  both   the two together, each with its own gain-map image;
  planted  as both, with a marker text in place of the tone map's numbers
         and of Apple's two.

Every file also gets an Exif item with GPS, camera and dates and an XMP item
for the picture.

  KIND BASE GAIN OUT [GAIN2]   builds OUT (GAIN2: the Apple gain map of "both"
                               and "planted")
  --compare ORIG CLEAN         the tone maps, gain maps and their tiles hold the
                               same type, flags, bytes, properties and
                               references in CLEAN; the "grpl" boxes are equal
  --extract FILE N OUT         writes the N-th gain-map image of FILE as the
                               primary of a file of its own, for a decoder
"""
import struct
import sys

from isobox import box, boxes, num


def full(version, flags=0):
    return bytes([version]) + flags.to_bytes(3, "big")


class Source:
    """The items of one encoded file: type, flags, name, data, references
    and properties."""

    def __init__(self, path):
        d = open(path, "rb").read()
        meta = next((p, e) for k, _, p, e in boxes(d, 0, len(d)) if k == b"meta")
        inner = {k: (s, p, e) for k, s, p, e in boxes(d, meta[0] + 4, meta[1])}
        self.primary = num(d, inner[b"pitm"][1] + 4, 2 if d[inner[b"pitm"][1]] == 0 else 4)[0]
        idat = inner[b"idat"][1] if b"idat" in inner else 0
        self.items = {}
        s, p, e = inner[b"iinf"]
        count, q = num(d, p + 4, 2 if d[p] == 0 else 4)
        for _, _, ip, ie in boxes(d, q, e):
            assert d[ip] == 2
            flags = int.from_bytes(d[ip + 1:ip + 4], "big")
            item, r = num(d, ip + 4, 2)
            itype = d[r + 2:r + 6]
            name = d[r + 6:ie].split(b"\0")[0]
            self.items[item] = {"type": itype, "flags": flags, "name": name, "data": b"", "props": [], "idat": False}
        s, p, e = inner[b"iloc"]
        version = d[p]
        osz, lsz, bsz, isz = d[p + 4] >> 4, d[p + 4] & 15, d[p + 5] >> 4, d[p + 5] & 15
        count, q = num(d, p + 6, 2 if version < 2 else 4)
        for _ in range(count):
            item, q = num(d, q, 2 if version < 2 else 4)
            method = 0
            if version in (1, 2):
                method, q = num(d, q, 2)
            q += 2
            base, q = num(d, q, bsz)
            n, q = num(d, q, 2)
            for _ in range(n):
                if version in (1, 2):
                    q += isz
                off, q = num(d, q, osz)
                length, q = num(d, q, lsz)
                start = base + off + (idat if method == 1 else 0)
                self.items[item]["data"] += d[start:start + length]
                self.items[item]["idat"] = method == 1
        self.refs = []
        if b"iref" in inner:
            s, p, e = inner[b"iref"]
            wide = d[p] != 0
            for kind, _, rp, re in boxes(d, p + 4, e):
                frm, r = num(d, rp, 4 if wide else 2)
                n, r = num(d, r, 2)
                to = []
                for _ in range(n):
                    t, r = num(d, r, 4 if wide else 2)
                    to.append(t)
                self.refs.append((kind, frm, to))
        s, p, e = inner[b"iprp"]
        props, ipma = [], []
        for kind, bs, bp, be in boxes(d, p, e):
            if kind == b"ipco":
                props = [d[cs:ce] for _, cs, _, ce in boxes(d, bp, be)]
            elif kind == b"ipma":
                ipma.append((bp, be))
        for bp, be in ipma:
            version, flags = d[bp], int.from_bytes(d[bp + 1:bp + 4], "big")
            count, q = num(d, bp + 4, 4)
            for _ in range(count):
                item, q = num(d, q, 2 if version < 1 else 4)
                n, q = num(d, q, 1)
                for _ in range(n):
                    v, q = num(d, q, 2 if flags & 1 else 1)
                    essential = bool(v >> (15 if flags & 1 else 7))
                    index = v & (0x7FFF if flags & 1 else 0x7F)
                    if index:
                        self.items[item]["props"].append((props[index - 1], essential))


class Target:
    def __init__(self):
        self.items = {}  # id -> dict as in Source, props as (bytes, essential)
        self.refs = []
        self.groups = []
        self.primary = None

    def take(self, src, shift, hidden_top=False):
        """Copies every item of `src` with its ID raised by `shift`; gives
        the new ID of its primary item."""
        for item, it in src.items.items():
            it = dict(it)
            if hidden_top and item == src.primary:
                it["flags"] |= 1
            self.items[item + shift] = it
        for kind, frm, to in src.refs:
            self.refs.append((kind, frm + shift, [t + shift for t in to]))
        return src.primary + shift

    def add(self, item, itype, data, props=(), name=b"", flags=0, content=b"", idat=False):
        self.items[item] = {"type": itype, "flags": flags, "name": name, "data": data, "props": list(props),
                            "idat": idat, "content": content}

    def write(self, path, brands):
        ids = sorted(self.items)
        ftyp = box(b"ftyp", brands[0] + bytes(4) + b"".join(brands[1:]))
        hdlr = box(b"hdlr", full(0) + bytes(4) + b"pict" + bytes(13))
        pitm = box(b"pitm", full(0) + struct.pack(">H", self.primary))
        infes = b""
        for i in ids:
            it = self.items[i]
            p = full(2, it["flags"]) + struct.pack(">HH", i, 0) + it["type"] + it["name"] + b"\0"
            if it["type"] == b"mime":
                p += it["content"] + b"\0"
            infes += box(b"infe", p)
        iinf = box(b"iinf", full(0) + struct.pack(">H", len(ids)) + infes)
        iref = box(b"iref", full(0) + b"".join(
            box(k, struct.pack(">HH", f, len(to)) + b"".join(struct.pack(">H", t) for t in to))
            for k, f, to in self.refs))
        props = []
        assoc = b""
        for i in ids:
            entries = []
            for raw, essential in self.items[i]["props"]:
                if raw not in props:
                    props.append(raw)
                entries.append((props.index(raw) + 1) | (0x80 if essential else 0))
            if entries:
                assoc += struct.pack(">HB", i, len(entries)) + bytes(entries)
        count = sum(1 for i in ids if self.items[i]["props"])
        iprp = box(b"iprp", box(b"ipco", b"".join(props)) + box(b"ipma", full(0) + struct.pack(">I", count) + assoc))
        grpl = b""
        if self.groups:
            grpl = box(b"grpl", b"".join(
                box(k, full(0) + struct.pack(">II", g, len(ent)) + b"".join(struct.pack(">I", e) for e in ent))
                for k, g, ent in self.groups))
        idat = b""
        where = {}
        for i in ids:
            if self.items[i]["idat"]:
                where[i] = (1, len(idat))
                idat += self.items[i]["data"]

        def assemble(mdat_at):
            mdat = b""
            entries = b""
            for i in ids:
                it = self.items[i]
                if it["idat"]:
                    method, off = where[i]
                else:
                    method, off = 0, mdat_at + len(mdat)
                    mdat += it["data"]
                entries += struct.pack(">HHHHII", i, method, 0, 1, off, len(it["data"]))
            iloc = box(b"iloc", full(1) + bytes([0x44, 0x00]) + struct.pack(">H", len(ids)) + entries)
            body = full(0) + hdlr + pitm + iloc + iinf + iref + iprp + grpl + (box(b"idat", idat) if idat else b"")
            return ftyp + box(b"meta", body), mdat

        head, _ = assemble(0)
        head, mdat = assemble(len(head) + 8)
        open(path, "wb").write(head + box(b"mdat", mdat))


MARKER = b"Max Mustermann, GPS 52.5200 N 13.4050 E"


def tmap_payload(base_headroom=(0, 1), alternate_headroom=(3, 1), planted=False):
    """ISO 21496-1 metadata as the "tmap" item holds it: version 0, minimum
    and writer version 0, one channel, the base colour space, then the
    headrooms and the channel's min, max, gamma and offsets as fractions.
    `planted`: the marker text in place of the fractions."""
    p = bytes([0]) + struct.pack(">HH", 0, 0) + bytes([0x40])
    numbers = struct.pack(">II", *base_headroom) + struct.pack(">II", *alternate_headroom)
    numbers += struct.pack(">iI", 0, 1) + struct.pack(">iI", 3, 1) + struct.pack(">II", 1, 1)
    numbers += struct.pack(">iI", 1, 64) + struct.pack(">iI", 1, 64)
    if planted:
        numbers = (MARKER * 2)[:len(numbers)]
    return p + numbers


def tiff(apple, planted=False):
    """Big-endian TIFF: Make, Model, Orientation 6, an EXIF directory with
    DateTimeOriginal (and for Apple a maker note with HDRHeadroom, HDRGain, a
    burst and a media group identifier), a GPS directory with a position."""
    out = bytearray(b"MM\0*" + struct.pack(">I", 8))
    entries0 = []
    tail = bytearray()
    base0 = 8 + 2 + 12 * 5 + 4

    def value(data):
        at = base0 + len(tail)
        tail.extend(data)
        if len(tail) % 2:
            tail.append(0)
        return at

    make = b"Apple\0" if apple else b"Kamerawerk\0"
    model = b"iPhone 15 Pro\0" if apple else b"KW 7\0"
    entries0.append(struct.pack(">HHII", 0x010F, 2, len(make), value(make)))
    entries0.append(struct.pack(">HHII", 0x0110, 2, len(model), value(model)))
    entries0.append(struct.pack(">HHIHH", 0x0112, 3, 1, 6, 0))
    # The EXIF and GPS directories come after the values; their places are
    # known once the maker note is laid out.
    date = value(b"2021:06:01 12:00:00\0")
    note = b""
    if apple:
        # Apple iOS\0 | 00 01 | MM | directory at 14, offsets from the start
        n = 5
        vals = 14 + 2 + 12 * n + 4
        burst = b"8F1C1E2A-2B5D-4C3E-9F00-1234567890AB\0"
        group = b"A1B2C3D4-0000-4E1F-8A9B-CAFEBABE0001\0"
        es = [struct.pack(">HHIi", 0x0001, 9, 1, 14),
              struct.pack(">HHII", 0x000B, 2, len(burst), vals + 16),
              struct.pack(">HHII", 0x0011, 2, len(group), vals + 16 + len(burst)),
              struct.pack(">HHII", 0x0021, 10, 1, vals),
              struct.pack(">HHII", 0x0030, 10, 1, vals + 8)]
        note = b"Apple iOS\0" + b"\0\x01MM" + struct.pack(">H", n) + b"".join(es) + bytes(4)
        numbers = struct.pack(">iI", 100309, 100000) + struct.pack(">iI", 13, 1000)
        note += (MARKER[:16] if planted else numbers) + burst + group
    note_at = value(note) if note else 0
    exif_at = base0 + len(tail)
    exif_n = 2 if apple else 1
    exif_dir = struct.pack(">H", exif_n) + struct.pack(">HHII", 0x9003, 2, 20, date)
    if apple:
        exif_dir += struct.pack(">HHII", 0x927C, 7, len(note), note_at)
    exif_dir += bytes(4)
    tail.extend(exif_dir)
    gps_at = base0 + len(tail)
    lat = struct.pack(">IIIIII", 48, 1, 8, 1, 13, 1)
    gps_vals = gps_at + 2 + 12 * 4 + 4
    gps_dir = struct.pack(">H", 4) + struct.pack(">HHI2s2s", 0x0001, 2, 2, b"N\0", b"\0\0")
    gps_dir += struct.pack(">HHII", 0x0002, 5, 3, gps_vals)
    gps_dir += struct.pack(">HHI2s2s", 0x0003, 2, 2, b"E\0", b"\0\0")
    gps_dir += struct.pack(">HHII", 0x0004, 5, 3, gps_vals + 24) + bytes(4)
    gps_dir += lat + struct.pack(">IIIIII", 11, 1, 34, 1, 30, 1)
    tail.extend(gps_dir)
    entries0.append(struct.pack(">HHII", 0x8769, 4, 1, exif_at))
    entries0.append(struct.pack(">HHII", 0x8825, 4, 1, gps_at))
    out += struct.pack(">H", 5) + b"".join(entries0) + bytes(4) + tail
    return bytes(out)


def exif_item(apple, planted=False):
    return struct.pack(">I", 6) + b"Exif\0\0" + tiff(apple, planted)


XMP_PRIMARY = (b"<?xpacket begin='\xef\xbb\xbf' id='W5M0MpCehiHzreSzNTczkc9d'?>"
               b"<x:xmpmeta xmlns:x='adobe:ns:meta/' x:xmptk='XMP Core 6.0.0'><rdf:RDF "
               b"xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'><rdf:Description rdf:about='' "
               b"xmlns:dc='http://purl.org/dc/elements/1.1/' xmlns:xmp='http://ns.adobe.com/xap/1.0/' "
               b"xmlns:photoshop='http://ns.adobe.com/photoshop/1.0/' "
               b"xmp:CreateDate='2021-06-01T12:00:00' photoshop:City='Musterstadt'>"
               b"<dc:creator><rdf:Seq><rdf:li>Hans Muster</rdf:li></rdf:Seq></dc:creator>"
               b"</rdf:Description></rdf:RDF></x:xmpmeta><?xpacket end='w'?>")

# What an iPhone writes for its gain map, with what a careless editor might
# have added to it: a creation date, a place, a camera and the editor's name.
XMP_GAIN = (b"<?xpacket begin='\xef\xbb\xbf' id='W5M0MpCehiHzreSzNTczkc9d'?>\n"
            b"<x:xmpmeta xmlns:x=\"adobe:ns:meta/\" x:xmptk=\"XMP Core 6.0.0\">\n"
            b"   <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
            b"      <rdf:Description rdf:about=\"\"\n"
            b"            xmlns:HDRGainMap=\"http://ns.apple.com/HDRGainMap/1.0/\"\n"
            b"            xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\"\n"
            b"            xmlns:exif=\"http://ns.adobe.com/exif/1.0/\"\n"
            b"            xmlns:tiff=\"http://ns.adobe.com/tiff/1.0/\"\n"
            b"            xmlns:dc=\"http://purl.org/dc/elements/1.1/\">\n"
            b"         <HDRGainMap:HDRGainMapVersion>131072</HDRGainMap:HDRGainMapVersion>\n"
            b"         <HDRGainMap:HDRGainMapHeadroom>3.162270</HDRGainMap:HDRGainMapHeadroom>\n"
            b"         <xmp:CreateDate>2021-06-01T12:00:00</xmp:CreateDate>\n"
            b"         <exif:GPSLatitude>48,8.1N</exif:GPSLatitude>\n"
            b"         <tiff:Model>iPhone 15 Pro</tiff:Model>\n"
            b"         <dc:creator><rdf:Seq><rdf:li>Hans Muster</rdf:li></rdf:Seq></dc:creator>\n"
            b"      </rdf:Description>\n"
            b"   </rdf:RDF>\n"
            b"</x:xmpmeta>\n" + b" " * 200 + b"\n<?xpacket end=\"w\"?>")

APPLE_AUX = b"urn:com:apple:photo:2020:aux:hdrgainmap\0"


def build(kind, base, gain, out, gain2=None):
    b, g = Source(base), Source(gain)
    t = Target()
    t.primary = t.take(b, 0)
    avif = b.items[b.primary]["type"] == b"av01"
    brands = [b"avif" if avif else b"heic", b"mif1", b"avif" if avif else b"heic", b"miaf"]
    ispe = next(raw for raw, _ in b.items[b.primary]["props"] if raw[4:8] == b"ispe")
    top = max(t.items)
    if kind in ("iso", "both", "planted"):
        gain_id = t.take(g, 100, hidden_top=True)
        # The tone-mapped picture: the base's size, derived from the base
        # and the gain map, offered ahead of the base as its alternative.
        t.add(200, b"tmap", tmap_payload(planted=kind == "planted"), props=[(ispe, False)], idat=True)
        t.refs.append((b"dimg", 200, [t.primary, gain_id]))
        t.groups.append((b"altr", 300, [200, t.primary]))
        brands.append(b"tmap")
    if kind in ("apple", "both", "planted"):
        a = Source(gain2 or gain)
        aux_id = t.take(a, 400, hidden_top=True)
        t.items[aux_id]["props"].append((box(b"auxC", full(0) + APPLE_AUX), True))
        t.refs.append((b"auxl", aux_id, [t.primary]))
        t.add(402 + max(a.items), b"mime", XMP_GAIN, content=b"application/rdf+xml")
        t.refs.append((b"cdsc", 402 + max(a.items), [aux_id]))
    t.add(500, b"Exif", exif_item(kind != "iso", kind == "planted"))
    t.add(501, b"mime", XMP_PRIMARY, content=b"application/rdf+xml")
    t.refs.append((b"cdsc", 500, [t.primary]))
    t.refs.append((b"cdsc", 501, [t.primary]))
    t.write(out, brands)


def gain_items(src):
    """The items that make the HDR rendition: tone maps, the gain maps they
    derive from, Apple gain maps, and the tiles of those; with the IDs of
    the gain-map images themselves."""
    tone = [i for i, it in src.items.items() if it["type"] == b"tmap"]
    maps = [to[1] for k, f, to in src.refs if k == b"dimg" and f in tone]
    maps += [f for k, f, _ in src.refs if k == b"auxl" and any(
        raw[4:8] == b"auxC" and APPLE_AUX in raw for raw, _ in src.items[f]["props"])]
    keep = set(tone) | set(maps)
    for k, f, to in src.refs:
        if k == b"dimg" and f in maps:
            keep |= set(to)
    return keep, maps


def grpl_of(path):
    d = open(path, "rb").read()
    meta = next((p, e) for k, _, p, e in boxes(d, 0, len(d)) if k == b"meta")
    return [d[s:e] for k, s, _, e in boxes(d, meta[0] + 4, meta[1]) if k == b"grpl"]


def compare(orig, clean):
    """The HDR items of `orig` hold the same bytes, properties and
    references in `clean`, and its groups are the same boxes."""
    a, b = Source(orig), Source(clean)
    keep, maps = gain_items(a)
    if not maps:
        sys.exit("no gain map in " + orig)
    for i in sorted(keep):
        x, y = a.items[i], b.items.get(i)
        if y is None:
            sys.exit("item %d is gone" % i)
        for field in ("type", "flags", "data", "props"):
            if x[field] != y[field]:
                sys.exit("item %d: %s differs" % (i, field))
    refs = lambda s: sorted((k, f, to) for k, f, to in s.refs if f in keep)
    if refs(a) != refs(b):
        sys.exit("references differ: %r %r" % (refs(a), refs(b)))
    if grpl_of(orig) != grpl_of(clean):
        sys.exit("groups differ")
    print("%d items of %d gain maps, their references and %d group boxes unchanged" %
          (len(keep), len(maps), len(grpl_of(orig))))


def extract(path, index, out):
    """Writes the `index`th gain-map image of `path` as the primary item of
    a file of its own, with its tiles, so that a reader decodes it."""
    src = Source(path)
    _, maps = gain_items(src)
    top = sorted(maps)[int(index)]
    t = Target()
    want = {top} | {x for k, f, to in src.refs if k == b"dimg" and f == top for x in to}
    for i in want:
        it = dict(src.items[i])
        it["props"] = [(raw, e) for raw, e in it["props"] if raw[4:8] != b"auxC"]
        if i == top:
            it["flags"] &= ~1
        t.items[i] = it
    t.refs = [(k, f, to) for k, f, to in src.refs if k == b"dimg" and f == top]
    t.primary = top
    avif = src.items[top]["type"] == b"av01"
    t.write(out, [b"avif" if avif else b"heic", b"mif1", b"avif" if avif else b"heic", b"miaf"])


if __name__ == "__main__":
    if sys.argv[1] == "--compare":
        compare(sys.argv[2], sys.argv[3])
    elif sys.argv[1] == "--extract":
        extract(*sys.argv[2:])
    else:
        build(*sys.argv[1:])
EOF

"$im" -size 96x64 gradient:red-blue -fill yellow -draw "circle 40,30 52,40" base.png
"$im" -size 48x32 gradient:black-white -colorspace gray gain.png
"$im" -size 48x32 radial-gradient:white-black -colorspace gray gain2.png
heif-enc -q 80 -t 32 base.png -o base.heic >/dev/null
heif-enc -q 80 gain.png -o gain.heic >/dev/null
heif-enc -q 80 gain2.png -o gain2.heic >/dev/null
avifenc base.png base.avif >/dev/null
avifenc gain.png gain.avif >/dev/null
python3 hdr.py iso base.heic gain.heic iso.heic
python3 hdr.py iso base.avif gain.avif iso.avif
python3 hdr.py apple base.heic gain.heic apple.heic
python3 hdr.py both base.heic gain.heic both.heic gain2.heic
python3 hdr.py planted base.heic gain.heic planted.heic gain2.heic

# What must be gone: GPS, camera, dates, names, places, identifiers but the
# one that pairs a Live Photo's photo with its video (0x0011, which this
# exiftool calls MediaGroupUUID, later ones ContentIdentifier).
sensitive='^\[(GPS|XMP-(xmp|exif|tiff|dc|photoshop))\]|\b(Make|Model|DateTimeOriginal|CreateDate|Creator|City|BurstUUID|GPSLatitude)\b'
private='Hans Muster|Musterstadt|iPhone 15|Kamerawerk|2021:06:01|2021-06-01|8F1C1E2A'
liveID() { exiftool -s3 -MakerNotes:MediaGroupUUID -MakerNotes:ContentIdentifier "$1"; }

# The pixels of the auxiliary gain map as heif-convert writes it.
auxPixels() {
    heif-convert --with-aux "$1" "$1.aux.png" >/dev/null &&
        "$im" "$1.aux-urn:com:apple:photo:2020:aux:hdrgainmap.png" rgba:- | md5sum
}
# What exiftool reads of the HDR numbers and the gain map's XMP.
hdrTags() { exiftool -a -G1 -s -HDRHeadroom -HDRGain -XMP-HDRGainMap:all "$1"; }
# The pixels of the n-th gain-map image, decoded from a file of its own.
gainPixels() { python3 hdr.py --extract "$1" "$2" "$1.gain$2.${1##*.}" && heifPixels "$1.gain$2.${1##*.}"; }

check() {
    local f=$1 maps=$2 apple=${3:-}
    local stem=${f%.*} ext=${f##*.}
    local out=${stem}_clean.$ext
    exiftool -a -G1 -s "$f" | grep >/dev/null -E '^\[GPS\].*GPSLatitude' || die "$f: fixture has no GPS"
    grep -Eaq "$private" "$f" || die "$f: fixture holds nothing private"

    check=$("$bin" --cli --prüfen "$f")
    case $check in
    *"enthalten: GPS-Standort"*". Ausrichtung vorhanden. HDR vorhanden") ;;
    *) die "$f check-only: $check" ;;
    esac
    line=$("$bin" --cli "$f")
    case $line in
    *"entfernt: GPS-Standort"*". Ausrichtung beibehalten. HDR beibehalten. Gespeichert als $out") ;;
    *) die "$f: $line" ;;
    esac

    heif-info "$out" | grep >/dev/null "primary" || die "$out: heif-info"
    [ "$(heifPixels "$f")" = "$(heifPixels "$out")" ] || die "$out: pixels differ"
    for ((i = 0; i < maps; i++)); do
        [ "$(gainPixels "$f" $i)" = "$(gainPixels "$out" $i)" ] || die "$out: gain map $i decodes differently"
    done
    python3 hdr.py --compare "$f" "$out" || die "$out: gain-map items"
    if grep -aq tmap "$f"; then
        # libheif's own reading of the group and the tone map.
        dump=$(heif-info -d "$out")
        grep -A3 "group type: altr" <<<"$dump" | grep >/dev/null "entity IDs: 200 1 *$" || die "$out: altr group"
        grep -q "item_type: tmap" <<<"$dump" || die "$out: no tone map"
    fi
    if [ -n "$apple" ]; then
        [ "$(auxPixels "$f")" = "$(auxPixels "$out")" ] || die "$out: auxiliary gain map decodes differently"
        [ "$(hdrTags "$f" | wc -l)" = 4 ] || die "$f: fixture lacks HDR numbers or gain-map XMP: $(hdrTags "$f")"
        [ "$(hdrTags "$f")" = "$(hdrTags "$out")" ] || die "$out: HDR values differ: $(hdrTags "$out")"
        [ "$(liveID "$out")" = A1B2C3D4-0000-4E1F-8A9B-CAFEBABE0001 ] || die "$out: Live Photo identifier '$(liveID "$out")'"
    fi
    left=$(exiftool -a -G1 -s "$out" | grep -E "$sensitive" || true)
    [ -z "$left" ] || die "$out still holds: $left"
    ! grep -Eaq "$private" "$out" || die "$out: private bytes left: $(grep -Eao "$private" "$out" | sort -u | tr '\n' ' ')"
    [ "$(exiftool -n -s3 -Orientation "$out")" = 6 ] || die "$out: orientation lost"

    # A cleaned file cleans again without change, and says only what stays.
    cp "$out" "again.$ext"
    again=$("$bin" --cli --überschreiben "again.$ext")
    cmp -s "$out" "again.$ext" || die "$out: second cleaning changed it"
    [ "$again" = "again.$ext — keine sensiblen Metadaten gefunden. Ausrichtung beibehalten. HDR beibehalten. Original ersetzt" ] ||
        die "$out again: $again"
    rm -f "again.$ext"
    echo "ok: $f"
    passed=$((passed + 1))
}

check iso.heic 1
check iso.avif 1
check apple.heic 1 apple
check both.heic 2 apple

# Text in place of the tone map's numbers and of Apple's two: it does not
# come through; the tone map's metadata is made one readers pass over and
# named, Apple's are numbers again; the picture, the tone-map item and the
# Apple gain map stay as libheif reads them.
grep -aq "Max Mustermann" planted.heic || die "planted.heic: no marker"
line=$("$bin" --cli planted.heic)
case $line in
*"entfernt: "*"Herstellerdaten"*". Ausrichtung beibehalten. HDR beibehalten. Gespeichert als planted_clean.heic") ;;
*) die "planted.heic: $line" ;;
esac
grep -aq -e "Max Muster" -e "GPS 52.5200" -e "13.4050 E" planted_clean.heic && die "planted_clean.heic: text survived"
heif-info -d planted_clean.heic | grep >/dev/null "item_type: tmap" || die "planted_clean.heic: no tone map"
[ "$(pixels planted.heic)" = "$(pixels planted_clean.heic)" ] || die "planted_clean.heic: pixels differ"
[ "$(auxPixels planted.heic)" = "$(auxPixels planted_clean.heic)" ] || die "planted_clean.heic: Apple gain map differs"
numbers=$(exiftool -s -s -s -n -HDRHeadroom -HDRGain planted_clean.heic | tr '\n' ' ')
[[ $numbers =~ ^[0-9.]+\ [0-9.]+\ $ ]] || die "planted_clean.heic: HDR numbers read as '$numbers'"
echo "ok: planted.heic"
passed=$((passed + 1))

echo "$passed passed, 0 failed"
