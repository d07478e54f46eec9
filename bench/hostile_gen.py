#!/usr/bin/env python3
"""Crafted files that cost a reader much more than their size suggests, and
ordinary files of the same formats to set them against.

    hostile_gen.py KIND SIZE OUT     writes one file of about SIZE bytes
    hostile_gen.py --list            prints the kinds, one "kind format" a line

SIZE takes a K or M suffix (powers of 1024). A kind named "ordinary_<format>"
is a plain file of that format: image data and a little metadata. The others
repeat one cheap trick until the size is reached; small sizes make fuzz seeds,
large ones drive bench/hostile.sh. Nothing here is random: the same arguments
give the same bytes.
"""
import struct
import sys
import zlib

# ---- shared pieces --------------------------------------------------------


def filler(n, seed=1):
    """n bytes that look like compressed image data: no 0xFF (so a JPEG scan
    needs no stuffing) and no long runs (so nothing compresses them)."""
    out = bytearray(n)
    x = seed
    for i in range(n):
        x = (x * 1103515245 + 12345) & 0x7FFFFFFF
        out[i] = (x >> 16) % 255
    return bytes(out)


_FILL_CACHE = {}


def bulk(n):
    """filler() for large n, built from one 64 KiB block: fast enough for
    hundreds of megabytes."""
    block = _FILL_CACHE.get("b")
    if block is None:
        block = _FILL_CACHE["b"] = filler(65536)
    return (block * (n // len(block) + 1))[:n]


def tiff_le(entries, next_ifd=0):
    """Little-endian TIFF with one directory at offset 8; `entries` are
    (tag, type, count, 4-byte value field)."""
    d = struct.pack("<H", len(entries))
    for tag, typ, count, value in entries:
        d += struct.pack("<HHI", tag, typ, count) + value
    return b"II*\x00" + struct.pack("<I", 8) + d + struct.pack("<I", next_ifd)


def small_exif_tiff():
    """Make and orientation, values inline: what a phone leaves at least."""
    return tiff_le([(0x010F, 2, 4, b"Cam\x00"), (0x0112, 3, 1, struct.pack("<HH", 1, 0))])


def exif_fanout_tiff(children=2000, filler_byte=0x07):
    """One directory whose entries all point (as EXIF directory pointers) at
    distinct offsets inside a run of equal bytes. Every offset in that run
    reads as a directory of 0x0707 = 1799 entries, so a walk that enters each
    pointer reads about children * 1799 entries from a block of 48 KB."""
    count = filler_byte * 257
    run_at = 8 + 2 + 12 * children + 4
    entries = [(0x8769, 4, 1, struct.pack("<I", run_at + i)) for i in range(children)]
    head = tiff_le(entries)
    assert len(head) == run_at
    return head + bytes([filler_byte]) * (children + 2 + 12 * count + 4)


# ---- JPEG -----------------------------------------------------------------

def jseg(marker, payload):
    return bytes([0xFF, marker]) + struct.pack(">H", len(payload) + 2) + payload


JFIF = jseg(0xE0, b"JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00")
DQT = jseg(0xDB, b"\x00" + bytes(range(1, 65)))
SOF0 = jseg(0xC0, b"\x08\x00\x08\x00\x08\x01\x01\x11\x00")
DHT = jseg(0xC4, b"\x00" + b"\x00\x01" + b"\x00" * 14 + b"\x00")
SOS = jseg(0xDA, b"\x01\x01\x00\x00\x3f\x00")
EOI = b"\xff\xd9"


def jpeg(middle, scan):
    return b"\xff\xd8" + JFIF + DQT + SOF0 + DHT + middle + SOS + scan + EOI


def ordinary_jpeg(size):
    exif = jseg(0xE1, b"Exif\x00\x00" + small_exif_tiff())
    base = len(jpeg(exif, b""))
    return jpeg(exif, bulk(max(0, size - base)))


def jpeg_markers(size):
    """Standalone markers (restart codes, two bytes each) between the tables
    and the scan: every two bytes are a segment of their own."""
    base = len(jpeg(b"", b"\x00"))
    n = max(1, (size - base) // 2)
    return jpeg(b"\xff\xd0" * n, b"\x00")


def jpeg_exif_fanout(size):
    """EXIF segments, each one fan-out TIFF block (see exif_fanout_tiff)."""
    seg = jseg(0xE1, b"Exif\x00\x00" + exif_fanout_tiff())
    base = len(jpeg(b"", b"\x00"))
    n = max(1, (size - base) // len(seg))
    return jpeg(seg * n, b"\x00")


def jpeg_junk_between_segments(size):
    """Empty quantisation-table segments, each followed by a junk byte that
    decoders pass over: every segment stands apart from the one before it
    in the cleaned file and is checked on its own."""
    unit = b"\xff\xdb\x00\x02x"
    base = len(jpeg(b"", b"\x00"))
    n = max(1, (size - base) // len(unit))
    return jpeg(unit * n, b"\x00")


def exif_blank_values_tiff(size):
    """A big-endian block of `size` bytes full of overlapping directories whose
    entries are all Make tags with 128 blank bytes as their value. The value
    offset, 1000, is also what the two bytes in front of each entry read as:
    every entry boundary starts a directory of 1000 such entries, and the
    main directory points at 39 of them."""
    at = 1000
    run_at = 1200
    entry = struct.pack(">HHII", 0x010F, 2, 128, at)
    run = entry * ((size - run_at - 500) // 12)
    main_at = run_at + len(run)
    ptrs = [run_at + 12 * j - 2 for j in range(1, 40)]
    main = struct.pack(">H", len(ptrs)) + b"".join(struct.pack(">HHII", 0x8769, 4, 1, p) for p in ptrs) + b"\0" * 4
    b = b"MM\x00\x2a" + struct.pack(">I", main_at) + b"\0" * (run_at - 8) + run + main
    return (b + b"\0" * size)[:size]


def jpeg_exif_segments(size):
    """EXIF segments of the full 64 KiB a segment holds, each a block whose
    walk reads as many entries as a block of that size allows, every one with
    a blank value to be judged."""
    seg = jseg(0xE1, b"Exif\x00\x00" + exif_blank_values_tiff(65535 - 2 - 6))
    base = len(jpeg(b"", b"\x00"))
    n = max(1, (size - base) // len(seg))
    return jpeg(seg * n, b"\x00")


def xmp_app1(packet):
    return jseg(0xE1, b"http://ns.adobe.com/xap/1.0/\x00" + packet)


def xmp_namespaces_packet(size, namespaces=250):
    """An XMP packet of `size` bytes that declares `namespaces` namespaces
    and then names properties in the first of them, over and over: a reader
    that looks a prefix up through every declaration pays `namespaces` steps
    per name."""
    decl = b" ".join(b'xmlns:n%d="urn:brisdal:bench:%d/"' % (i, i) for i in range(namespaces))
    head = (b'<x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">'
            b'<rdf:Description rdf:about="" ' + decl + b">")
    tail = b"</rdf:Description></rdf:RDF></x:xmpmeta>"
    prop = b"<n0:p>1</n0:p>"
    n = max(0, (size - len(head) - len(tail)) // len(prop))
    return head + prop * n + tail


def mpf_app2(entries):
    """A big-endian MPF index; `entries` are (attribute, size, offset from
    the TIFF header)."""
    t = b"MM\x00\x2a" + struct.pack(">I", 8) + struct.pack(">H", 3)
    t += struct.pack(">HHI", 0xB000, 7, 4) + b"0100"
    t += struct.pack(">HHII", 0xB001, 4, 1, len(entries))
    t += struct.pack(">HHII", 0xB002, 7, 16 * len(entries), 50) + b"\x00" * 4
    for attribute, size, offset in entries:
        t += struct.pack(">IIIHH", attribute, size, offset, 0, 0)
    return jseg(0xE2, b"MPF\x00" + t)


def jpeg_mpf_shared_xmp(size):
    """An index of 64 pictures whose 63 further entries all point at a few
    pictures behind the primary, each with four 64 KB XMP packets of 250
    namespaces and no gain map: every entry that reads its pictures' packets
    again costs them all once more."""
    packet = xmp_namespaces_packet(min(65000, max(12000, size // 5)))  # small sizes make fuzz seeds
    picture = b"\xff\xd8" + xmp_app1(packet) * 4 + DQT + SOF0 + DHT + SOS + b"\x00" + EOI
    count = max(1, min(63, size // len(picture)))
    index_size = len(mpf_app2([(0, 0, 0)] * 64))
    # Past 63 pictures the primary's scan makes up the size.
    scan = bulk(max(1, size - count * len(picture) - len(jpeg(b"", b"")) - index_size))
    primary_size = len(jpeg(b"", scan)) + index_size
    mpf_at = 2 + len(JFIF) + DQT.__len__() + SOF0.__len__() + DHT.__len__()
    base = mpf_at + 4 + 4  # the TIFF header behind "MPF" 00
    entries = [(0x20030000, primary_size, 0)]
    for i in range(63):
        k = i % count
        entries.append((0, len(picture), primary_size + k * len(picture) - base))
    primary = b"\xff\xd8" + JFIF + DQT + SOF0 + DHT + mpf_app2(entries) + SOS + scan + EOI
    assert len(primary) == primary_size
    return primary + picture * count


def jpeg_gainmap_xmp_segments(size):
    """XMP segments of 4 KB that each name the gain-map namespace, as short
    as the packets the cleaner writes itself: each asks whether it is one."""
    packet = (b'<x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">'
              b'<rdf:Description rdf:about="" xmlns:hdrgm="http://ns.adobe.com/hdr-gain-map/1.0/" hdrgm:Version="1.0">')
    tail = b"</rdf:Description></rdf:RDF></x:xmpmeta>"
    prop = b"<hdrgm:GainMapMax>2.5</hdrgm:GainMapMax>"
    packet += prop * ((4000 - len(packet) - len(tail)) // len(prop)) + tail
    seg = xmp_app1(packet)
    base = len(jpeg(b"", b"\x00"))
    n = max(1, (size - base) // len(seg))
    return jpeg(seg * n, b"\x00")


# ---- PNG ------------------------------------------------------------------

PNG_SIG = b"\x89PNG\r\n\x1a\n"


def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)


IHDR = chunk(b"IHDR", struct.pack(">IIBBBBB", 1024, 1024, 8, 2, 0, 0, 0))
IEND = chunk(b"IEND", b"")


def ordinary_png(size):
    head = PNG_SIG + IHDR + chunk(b"tEXt", b"Author\x00Alice") + chunk(b"eXIf", small_exif_tiff())
    out = bytearray(head)
    left = size - len(head) - len(IEND)
    while left > 12:
        n = min(65536, left - 12)
        out += chunk(b"IDAT", bulk(n))
        left -= n + 12
    return bytes(out) + IEND


_BOMB = {}


def ztxt_bomb():
    """A zTXt chunk whose text inflates to 1 MiB from about 1 KB, under the
    keyword that sends the text to the XMP scan."""
    if "c" not in _BOMB:
        _BOMB["c"] = chunk(b"zTXt", b"XML:com.adobe.xmp\x00\x00" + zlib.compress(b"a" * (1 << 20), 9))
    return _BOMB["c"]


def png_ztxt_bombs(size):
    head = PNG_SIG + IHDR
    tail = chunk(b"IDAT", zlib.compress(b"\x00")) + IEND
    c = ztxt_bomb()
    n = max(1, (size - len(head) - len(tail)) // len(c))
    return head + c * n + tail


def png_tiny_chunks(size):
    """Kept and dropped chunks in turn, each as short as a chunk can be: every
    25 bytes a run of kept bytes ends."""
    pair = chunk(b"sRGB", b"\x00") + chunk(b"prVW", b"")
    head = PNG_SIG + IHDR
    tail = chunk(b"IDAT", zlib.compress(b"\x00")) + IEND
    n = max(1, (size - len(head) - len(tail)) // len(pair))
    return head + pair * n + tail


def png_gifx_bulk(size):
    """One GIF application block as large as the file: each walk searches all
    of it for an XMP packet, and finds none."""
    head = PNG_SIG + IHDR
    tail = chunk(b"IDAT", zlib.compress(b"\x00")) + IEND
    return head + chunk(b"gIFx", b"NETSCAPE2.0" + bulk(max(0, size - len(head) - len(tail) - 23))) + tail


def png_exif_fanout(size):
    c = chunk(b"eXIf", exif_fanout_tiff())
    head = PNG_SIG + IHDR
    tail = chunk(b"IDAT", zlib.compress(b"\x00")) + IEND
    n = max(1, (size - len(head) - len(tail)) // len(c))
    return head + c * n + tail


# ---- WebP -----------------------------------------------------------------

def riff_chunk(fourcc, data):
    return fourcc + struct.pack("<I", len(data)) + data + (b"\x00" if len(data) & 1 else b"")


VP8X = riff_chunk(b"VP8X", b"\x08\x00\x00\x00" + b"\xff\x03\x00" + b"\xff\x03\x00")


def riff(body):
    return b"RIFF" + struct.pack("<I", 4 + len(body)) + b"WEBP" + body


def ordinary_webp(size):
    exif = riff_chunk(b"EXIF", small_exif_tiff())
    base = len(riff(VP8X + exif)) + 8
    n = max(0, size - base) & ~1
    # The lossless header of a 1024x1024 picture (version 0), then filler.
    return riff(VP8X + riff_chunk(b"VP8L", b"\x2f\xff\xf3\xff\x1f" + bulk(max(0, n - 5))) + exif)


def webp_many_chunks(size):
    """Header chunks of one byte each (ten bytes with header and pad): each
    costs a table entry and a copy of its own."""
    tiny = riff_chunk(b"VP8X", b"\x00")
    image = riff_chunk(b"VP8L", b"\x2f" + b"\x00" * 5)
    # Canvas headers behind the first are no reader's: each is walked and dropped.
    n = max(1, (size - len(riff(VP8X + image))) // len(tiny))
    return riff(VP8X + image + tiny * n)


def webp_many_frames(size):
    """Animation frames of a tiny picture and a chunk nobody knows, 46 bytes
    each: every frame is walked for what it holds and rewritten without it."""
    head = riff_chunk(b"VP8X", b"\x02\x00\x00\x00" + b"\xff\x03\x00" + b"\xff\x03\x00") + riff_chunk(b"ANIM", b"\x00" * 6)
    frame = riff_chunk(b"ANMF", b"\x00" * 16 + riff_chunk(b"VP8L", b"\x2f" + b"\x00" * 5) + riff_chunk(b"JUNK", b""))
    n = max(1, (size - len(riff(head))) // len(frame))
    return riff(head + frame * n)


# ---- HEIF -----------------------------------------------------------------

def box(kind, payload):
    return struct.pack(">I", 8 + len(payload)) + kind + payload


def full_box(kind, version, payload):
    return box(kind, struct.pack(">I", version << 24) + payload)


def infe(item_id, item_type, content=None):
    body = struct.pack(">HH", item_id, 0) + item_type + b"\x00"
    if content is not None:
        body += content + b"\x00"
    return full_box(b"infe", 2, body)


def heif(items, locations, mdat_payload):
    """`items`: (id, type, content type or None); `locations`: (id, offset
    into the mdat payload, length), in table order. Offsets in the file are
    fixed up once the size of the tables is known (version 1 "iloc", 4-byte
    offsets and lengths, no base offset)."""
    ftyp = box(b"ftyp", b"heic" + b"\x00\x00\x00\x00" + b"mif1heic")
    hdlr = full_box(b"hdlr", 0, b"\x00" * 4 + b"pict" + b"\x00" * 12 + b"\x00")
    iinf = full_box(b"iinf", 0, struct.pack(">H", len(items)) + b"".join(infe(*i) for i in items))

    def iloc(base):
        body = [struct.pack(">BBH", 0x44, 0x00, len(locations))]
        for item_id, off, length in locations:
            body.append(struct.pack(">HHHHII", item_id, 0, 0, 1, base + off, length))
        return full_box(b"iloc", 1, b"".join(body))

    def meta(base):
        return full_box(b"meta", 0, hdlr + iinf + iloc(base))

    start = len(ftyp) + len(meta(0)) + 8  # mdat payload start
    return ftyp + meta(start) + box(b"mdat", mdat_payload)


def exif_item(tiff, size):
    """An Exif item: the 4-byte offset to the TIFF header, the identifier,
    the TIFF block, zeros to `size`."""
    body = b"\x00\x00\x00\x06Exif\x00\x00" + tiff
    return body + b"\x00" * max(0, size - len(body))


XMP_HEAD = (b'<?xpacket begin=""?><x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:RDF><rdf:Description '
            b'exif:GPSLatitude="52,30N" tiff:Make="Cam"/></rdf:RDF></x:xmpmeta>')


def xmp_item(size):
    return XMP_HEAD + b" " * max(0, size - len(XMP_HEAD))


def ordinary_heif(size):
    exif = exif_item(small_exif_tiff(), 64)
    xmp = xmp_item(512)
    image_len = max(16, size - 400 - len(exif) - len(xmp))
    payload = bulk(image_len) + exif + xmp
    items = [(1, b"hvc1", None), (2, b"Exif", None), (3, b"mime", b"application/rdf+xml")]
    locs = [(1, 0, image_len), (2, image_len, len(exif)), (3, image_len + len(exif), len(xmp))]
    return heif(items, locs, payload)


def heif_listed(kind, size, times):
    """One metadata item as large as the file allows, listed `times` times in
    "iloc" over the same bytes."""
    table = 16 * times + 400
    length = max(64, size - table)
    if kind == "xmp":
        data = xmp_item(length)
        items = [(1, b"mime", b"application/rdf+xml"), (2, b"hvc1", None)]
    else:
        data = exif_item(small_exif_tiff(), length)
        items = [(1, b"Exif", None), (2, b"hvc1", None)]
    image = b"\x00" * 16
    locs = [(2, 0, len(image))] + [(1, len(image), len(data))] * times
    return heif(items, locs, image + data)


def heif_xmp_listed(size):
    return heif_listed("xmp", size, 80)


def heif_exif_listed(size):
    return heif_listed("exif", size, 2000)


def heif_many_items(size):
    """As many items as the tables accept, each with a few bytes of its own."""
    n = max(1, min(65535, size // 64))
    items = [(i, b"hvc1", None) for i in range(1, n + 1)]
    locs = [(i, 8 * (i - 1), 8) for i in range(1, n + 1)]
    payload = bulk(max(8 * n, size - 37 * n))
    return heif(items, locs, payload)


def heif_exif_extents(size, interleaved=False):
    """Exif items of as many 8-byte extents as the file holds, each extent a
    bare TIFF header of its own: one after another in "mdat", or the items'
    extents taking turns so that no two of one item touch."""
    # 937,500 extents: the most the tables take in 15 items (a million in
    # all); the picture takes the rest of the size.
    n = max(1, min(937500, (size - 400) // 16))
    per_item = min(62500, n)
    items_n = n // per_item
    n = items_n * per_item
    tiff = b"II*\x00\x08\x00\x00\x00"
    image = bulk(max(16, size - 400 - 16 * n))
    items = [(1, b"hvc1", None)] + [(i + 2, b"Exif", None) for i in range(items_n)]

    def iloc_body(base):
        body = [struct.pack(">BBH", 0x44, 0x00, 1 + items_n), struct.pack(">HHHHII", 1, 0, 0, 1, base, len(image))]
        for k in range(items_n):
            body.append(struct.pack(">HHHH", k + 2, 0, 0, per_item))
            for j in range(per_item):
                index = (j * items_n + k) if interleaved else (k * per_item + j)
                body.append(struct.pack(">II", base + len(image) + 8 * index, 8))
        return full_box(b"iloc", 1, b"".join(body))

    ftyp = box(b"ftyp", b"heic" + b"\x00\x00\x00\x00" + b"mif1heic")
    hdlr = full_box(b"hdlr", 0, b"\x00" * 4 + b"pict" + b"\x00" * 12 + b"\x00")
    iinf = full_box(b"iinf", 0, struct.pack(">H", len(items)) + b"".join(infe(*i) for i in items))
    head = len(ftyp) + 8 + 4 + len(hdlr) + len(iinf) + len(iloc_body(0)) + 8
    meta = full_box(b"meta", 0, hdlr + iinf + iloc_body(head))
    return ftyp + meta + box(b"mdat", image + tiff * n)


def heif_exif_extents_interleaved(size):
    return heif_exif_extents(size, interleaved=True)


# ---- table ----------------------------------------------------------------

KINDS = {
    "ordinary_jpeg": ("jpeg", ordinary_jpeg),
    "ordinary_png": ("png", ordinary_png),
    "ordinary_webp": ("webp", ordinary_webp),
    "ordinary_heif": ("heif", ordinary_heif),
    "jpeg_markers": ("jpeg", jpeg_markers),
    "jpeg_junk_between_segments": ("jpeg", jpeg_junk_between_segments),
    "jpeg_exif_fanout": ("jpeg", jpeg_exif_fanout),
    "jpeg_exif_segments": ("jpeg", jpeg_exif_segments),
    "jpeg_mpf_shared_xmp": ("jpeg", jpeg_mpf_shared_xmp),
    "jpeg_gainmap_xmp_segments": ("jpeg", jpeg_gainmap_xmp_segments),
    "png_ztxt_bombs": ("png", png_ztxt_bombs),
    "png_tiny_chunks": ("png", png_tiny_chunks),
    "png_gifx_bulk": ("png", png_gifx_bulk),
    "png_exif_fanout": ("png", png_exif_fanout),
    "webp_many_chunks": ("webp", webp_many_chunks),
    "webp_many_frames": ("webp", webp_many_frames),
    "heif_xmp_listed": ("heif", heif_xmp_listed),
    "heif_exif_listed": ("heif", heif_exif_listed),
    "heif_many_items": ("heif", heif_many_items),
    "heif_exif_extents": ("heif", heif_exif_extents),
    "heif_exif_extents_interleaved": ("heif", heif_exif_extents_interleaved),
}


def make(kind, size):
    return KINDS[kind][1](size)


def parse_size(s):
    mult = {"K": 1 << 10, "M": 1 << 20}.get(s[-1:].upper(), 1)
    return int(s[:-1] if mult > 1 else s) * mult


def main():
    if sys.argv[1:] == ["--list"]:
        for k, (fmt, _) in KINDS.items():
            print(k, fmt)
        return
    if len(sys.argv) != 4 or sys.argv[1] not in KINDS:
        sys.exit(__doc__)
    with open(sys.argv[3], "wb") as f:
        f.write(make(sys.argv[1], parse_size(sys.argv[2])))


if __name__ == "__main__":
    main()
