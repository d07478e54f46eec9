#!/usr/bin/env python3
"""Writes small HEIF-family seed files for heif_fuzz into the folder given as argument.

Each seed is a well-formed box tree: "ftyp", a "meta" box with "hdlr",
sometimes "pitm", "iinf" (version 2 "infe" entries), "iloc", sometimes "iref",
"iprp" and "idat", then "mdat", and sometimes bytes after it. Item data is
tiny; what matters to the cleaner is the tables and where they point.
"""
import struct

from seedlib import hostile, write_seeds

XMP_UUID = bytes.fromhex("be7acfcb97a942e89c71999491e3afac")
C2PA_UUID = bytes.fromhex("d8fec3d61b0e483c92975828877ec481")
XMP = (b"<?xpacket begin='' id='W5M0MpCehiHzreSzNTczkc9d'?><x:xmpmeta xmlns:x='adobe:ns:meta/'>"
       b"<rdf:RDF><rdf:Description dc:creator='Hans' exif:GPSLatitude='1'/></rdf:RDF></x:xmpmeta>"
       b"<?xpacket end='w'?>")


def box(kind, payload):
    return struct.pack(">I", 8 + len(payload)) + kind + payload


def large_box(kind, payload):
    return struct.pack(">I", 1) + kind + struct.pack(">Q", 16 + len(payload)) + payload


def full(version, flags=0):
    return bytes([version]) + struct.pack(">I", flags)[1:]


def ftyp(major=b"heic", compat=(b"mif1", b"heic")):
    return box(b"ftyp", major + b"\0\0\0\0" + b"".join(compat))


def tiff_be(orientation, gps=True):
    """Big-endian TIFF: Make, optional Orientation, optional GPS directory."""
    entries = [struct.pack(">HHI4s", 0x010F, 2, 4, b"Cam\0")]
    if orientation:
        entries.append(struct.pack(">HHIHH", 0x0112, 3, 1, orientation, 0))
    n = len(entries) + (1 if gps else 0)
    gps_at = 8 + 2 + 12 * n + 4
    if gps:
        entries.append(struct.pack(">HHII", 0x8825, 4, 1, gps_at))
    out = b"MM\0*" + struct.pack(">IH", 8, n) + b"".join(entries) + b"\0\0\0\0"
    if gps:
        out += struct.pack(">HHHI2sHI", 1, 1, 2, 2, b"N\0", 0, 0)
    return out


def tiff_le(orientation):
    return b"II*\0" + struct.pack("<IHHHIHHI", 8, 1, 0x0112, 3, 1, orientation, 0, 0)


def exif_item(tiff):
    return struct.pack(">I", 6) + b"Exif\0\0" + tiff


def iref(refs, version=0):
    """refs: (type, from, [to])."""
    fmt = ">H" if version == 0 else ">I"
    body = full(version)
    for kind, frm, to in refs:
        body += box(kind, struct.pack(fmt, frm) + struct.pack(">H", len(to)) + b"".join(struct.pack(fmt, t) for t in to))
    return box(b"iref", body)


def iprp(ids, extra=None):
    """A property shared by all items and one of each item's own; `extra`
    maps an item to more properties of its own, placed after those."""
    extra = extra or {}
    ipco = box(b"pixi", full(0) + b"\x01\x08")
    more = b""
    at = 2 + len(ids)
    ipma = full(0) + struct.pack(">I", len(ids))
    for n, i in enumerate(ids):
        ipco += box(b"ispe", full(0) + struct.pack(">II", 64, 48 + n))
        own = [0x82 + n]
        for p in extra.get(i, []):
            more += p
            own.append(at)
            at += 1
        ipma += struct.pack(">HB", i, 1 + len(own)) + bytes([0x81] + own)
    return box(b"iprp", box(b"ipco", ipco + more) + box(b"ipma", ipma))


def heif(items, version=1, sizes=(4, 4, 0, 0), extra_meta=b"", top=b"", brand=b"heic",
         compat=(b"mif1", b"heic"), mdat_large=False, refs=None, primary=None, props=False, trailer=b"",
         extra_props=None):
    """items: (id, type, content_type, data, in_idat, method or None)."""
    off_size, len_size, base_size, idx_size = sizes

    def num(v, n):
        return v.to_bytes(n, "big") if n else b""

    def build(mdat_payload):
        infes = b""
        for it in items:
            p = full(2) + struct.pack(">HH", it[0], 0) + it[1] + b"\0"
            if it[1] == b"mime":
                p += it[2] + b"\0"
            infes += box(b"infe", p)
        iinf = box(b"iinf", full(0) + struct.pack(">H", len(items)) + infes)
        idat, mdat, offsets = b"", b"", []
        for it in items:
            if it[4]:
                offsets.append(len(idat))
                idat += it[3]
            else:
                offsets.append(mdat_payload + len(mdat))
                mdat += it[3]
        wide = version >= 2
        body = full(version) + bytes([(off_size << 4) | len_size, (base_size << 4) | idx_size])
        body += struct.pack(">I" if wide else ">H", len(items))
        for it, off in zip(items, offsets):
            body += struct.pack(">I" if wide else ">H", it[0])
            method = it[5] if it[5] is not None else (1 if it[4] else 0)
            if version in (1, 2):
                body += struct.pack(">H", method)
            body += struct.pack(">H", 0) + num(0, base_size) + struct.pack(">H", 1)
            if version in (1, 2) and idx_size:
                body += num(0, idx_size)
            body += num(off, off_size) + num(len(it[3]), len_size)
        iloc = box(b"iloc", body)
        hdlr = box(b"hdlr", full(0) + b"\0\0\0\0pict" + b"\0" * 13)
        pitm = box(b"pitm", full(0) + struct.pack(">H", primary)) if primary is not None else b""
        meta_body = full(0) + hdlr + pitm + extra_meta + iinf + iloc
        if refs:
            meta_body += iref(*refs)
        if props:
            meta_body += iprp([it[0] for it in items], extra_props)
        if idat:
            meta_body += box(b"idat", idat)
        head = ftyp(brand, compat) + box(b"meta", meta_body) + top
        mdat_box = large_box(b"mdat", mdat) if mdat_large else box(b"mdat", mdat)
        return head + mdat_box + trailer, len(head) + (16 if mdat_large else 8)

    _, payload = build(0)
    file, _ = build(payload)
    return file


IMG = (1, b"hvc1", b"", b"\xab" * 24, False, None)
AV1 = (1, b"av01", b"", b"\x12\x00\x0a" * 8, False, None)


def exif(i, data, idat=False):
    return (i, b"Exif", b"", data, idat, None)


def xmp(i, data=XMP, ct=b"application/rdf+xml"):
    return (i, b"mime", ct, data, False, None)


def uuid(content=XMP):
    return box(b"uuid", XMP_UUID + content)


def thumb(i, size=12):
    return (i, b"hvc1", b"", b"\xcd" * size, False, None)


def grid(i):
    return (i, b"grid", b"", b"\0\0\0\0\0\x40\0\x30", True, None)


def manifest():
    return box(b"jumb", box(b"jumd", b"c2pa" + b"\0" * 12 + b"\x03c2pa\0") + box(b"json", b'{"author":"Hans"}'))


def c2pa():
    return box(b"uuid", C2PA_UUID + full(0) + b"manifest\0" + b"\0" * 8 + manifest())


def track_over(offset, size):
    """A track whose one sample lies at `offset` (absolute) in the file."""
    stbl = (box(b"stco", full(0) + struct.pack(">II", 1, offset))
            + box(b"stsc", full(0) + struct.pack(">IIII", 1, 1, 1, 1))
            + box(b"stsz", full(0) + struct.pack(">III", 0, 1, size)))
    return box(b"moov", box(b"trak", box(b"mdia", box(b"minf", box(b"stbl", stbl)))))


APPLE_AUX = box(b"auxC", full(0) + b"urn:com:apple:photo:2020:aux:hdrgainmap\0")
GAIN_XMP = (b"<?xpacket begin='' id='W5M0MpCehiHzreSzNTczkc9d'?><x:xmpmeta xmlns:x='adobe:ns:meta/'>"
            b"<rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'><rdf:Description rdf:about='' "
            b"xmlns:HDRGainMap='http://ns.apple.com/HDRGainMap/1.0/' xmlns:dc='http://purl.org/dc/elements/1.1/'>"
            b"<HDRGainMap:HDRGainMapVersion>131072</HDRGainMap:HDRGainMapVersion>"
            b"<HDRGainMap:HDRGainMapHeadroom>3.16</HDRGainMap:HDRGainMapHeadroom><dc:creator>Hans</dc:creator>"
            b"</rdf:Description></rdf:RDF></x:xmpmeta>" + b" " * 64 + b"<?xpacket end='w'?>")


def apple_tiff():
    """Big-endian TIFF: Orientation 6 and a maker note ("Apple iOS", offsets
    from its start) with a burst identifier, HDRHeadroom and HDRGain."""
    values = 14 + 2 + 3 * 12 + 4
    note = (b"Apple iOS\0\0\x01MM" + struct.pack(">H", 3)
            + struct.pack(">HHII", 0x000B, 2, 5, values + 16)
            + struct.pack(">HHII", 0x0021, 10, 1, values) + struct.pack(">HHII", 0x0030, 10, 1, values + 8)
            + b"\0" * 4 + struct.pack(">iIiI", 100309, 100000, 13, 1000) + b"Hans\0")
    at = 8 + 2 + 2 * 12 + 4
    return (b"MM\0*" + struct.pack(">IH", 8, 2) + struct.pack(">HHIHH", 0x0112, 3, 1, 6, 0)
            + struct.pack(">HHII", 0x927C, 7, len(note), at) + b"\0" * 4 + note)


# ISO 21496-1 metadata of a "tmap" item: version, versions, flags, headrooms
# and one channel's five fractions.
TMAP = (b"\0" + struct.pack(">HHB", 0, 0, 0x40) + struct.pack(">IIII", 0, 1, 3, 1)
        + struct.pack(">iIiIIIiIiI", 0, 1, 3, 1, 1, 1, 1, 64, 1, 64))


def altr(group, ids):
    return box(b"grpl", box(b"altr", full(0) + struct.pack(">II", group, len(ids))
                            + b"".join(struct.pack(">I", i) for i in ids)))


seeds = {
    "image_only": heif([IMG]),
    "avif": heif([AV1], brand=b"avif", compat=(b"mif1", b"miaf")),
    "exif_oriented": heif([IMG, exif(2, exif_item(tiff_be(6)))]),
    "exif_plain": heif([IMG, exif(2, exif_item(tiff_be(0)))]),
    "exif_bare_tiff": heif([IMG, exif(2, tiff_le(3))]),
    "exif_offset_zero": heif([IMG, exif(2, struct.pack(">I", 0) + tiff_le(6))]),
    "exif_prefix_first": heif([IMG, exif(2, b"Exif\0\0" + tiff_be(8))]),
    "exif_idat": heif([IMG, exif(2, exif_item(tiff_be(6)), idat=True)]),
    "xmp_item": heif([IMG, xmp(3)]),
    "xmp_uuid": heif([IMG], top=uuid()),
    "xmp_uuid_in_meta": heif([IMG], extra_meta=uuid()),
    "everything": heif([IMG, exif(2, exif_item(tiff_be(6))), xmp(3), exif(4, exif_item(tiff_le(2)), idat=True)],
                       top=uuid()),
    "two_exif": heif([IMG, exif(2, exif_item(tiff_be(6))), exif(3, exif_item(tiff_be(1)))]),
    "iloc_v0": heif([IMG, exif(2, exif_item(tiff_be(6)))], version=0),
    "iloc_v2_index": heif([IMG, exif(2, exif_item(tiff_be(6)))], version=2, sizes=(4, 4, 4, 2)),
    "iloc_8byte": heif([IMG, xmp(3)], version=1, sizes=(8, 8, 8, 0)),
    "large_mdat": heif([IMG, exif(2, exif_item(tiff_be(6)))], mdat_large=True),
    "nested_meta": heif([IMG, xmp(3)], extra_meta=box(b"meta", full(0) + box(b"free", b"x" * 4))),
    "text_xml_not_xmp": heif([IMG, xmp(3, b"<a>not it</a>", b"text/xml")]),
    "method2": heif([(1, b"hvc1", b"", b"\xab" * 8, False, 2)]),
    "zeroed_exif": heif([IMG, exif(2, b"\0" * 30)]),
    "zeroed_xmp": heif([IMG, xmp(3, b"\0" * 40)]),
    "thumbnail": heif([IMG, thumb(2)], refs=([(b"thmb", 2, [1])],), primary=1, props=True),
    "thumbnail_alpha_wide": heif([IMG, thumb(2), thumb(3), thumb(4)],
                                 refs=([(b"auxl", 2, [1]), (b"thmb", 3, [1]), (b"auxl", 4, [3])], 1),
                                 primary=1, props=True),
    "grid_thumbnail": heif([IMG, grid(2), thumb(3), thumb(4)],
                           refs=([(b"dimg", 2, [3, 4]), (b"thmb", 2, [1])],), primary=1, props=True),
    "shared_tile": heif([grid(1), grid(2), thumb(3), thumb(4), thumb(5)],
                        refs=([(b"dimg", 1, [3, 4]), (b"dimg", 2, [4, 5]), (b"thmb", 2, [1])],), primary=1,
                        props=True),
    "thumbnail_metadata_trailer": heif([IMG, exif(2, exif_item(tiff_be(6))), xmp(3), thumb(4)], top=uuid(),
                                       refs=([(b"cdsc", 2, [1]), (b"thmb", 4, [1])],), primary=1, props=True,
                                       trailer=b"TRAILERDATA"),
    "thumbnail_referenced": heif([IMG, thumb(2), exif(3, exif_item(tiff_be(6)))],
                                 refs=([(b"thmb", 2, [1]), (b"cdsc", 3, [2])],), primary=1),
    "trailer_text": heif([IMG, exif(2, exif_item(tiff_be(6)))], trailer=b"TRAILERDATA"),
    "trailer_zeros": heif([IMG], trailer=b"\0" * 32),
    "trailer_short": heif([IMG], trailer=b"abc"),
    "c2pa_before_mdat": heif([IMG], top=c2pa()),
    "c2pa_after_mdat": heif([IMG], trailer=c2pa()),
    "jumb_and_vendor": heif([IMG], top=manifest() + box(b"vndr", b"SN4711") + large_box(b"abcd", b"x" * 9)),
    "metadata_items": heif([IMG, (2, b"mime", b"text/plain", b"plain", False, None),
                            (3, b"uri ", b"", b"urn:x", False, None), (4, b"jumb", b"", manifest(), True, None)],
                           refs=([(b"cdsc", 2, [1])],), primary=1, props=True),
    "padding_with_bytes": heif([IMG, xmp(3)], extra_meta=box(b"free", b"Hans") + box(b"skip", b"\0" * 3),
                               top=box(b"skip", b"48.137") + box(b"free", b"\0" * 4)),
    "xml_boxes_in_meta": heif([IMG, thumb(2)], refs=([(b"thmb", 2, [1])],), primary=1, props=True,
                              extra_meta=box(b"xml ", full(0) + XMP) + box(b"bxml", full(0) + b"\x01\x80Hans")),
    "two_iinf": heif([IMG, exif(2, exif_item(tiff_be(6)))],
                     extra_meta=box(b"iinf", full(0) + struct.pack(">H", 1)
                                    + box(b"infe", full(2) + struct.pack(">HH", 2, 0) + b"Exif\0"))),
    # The removed item's data is the track's one sample: the last 5 bytes.
    "metadata_item_in_sample": heif([IMG, (2, b"mime", b"text/plain", b"plain", False, None)],
                                    top=track_over(len(heif([IMG, (2, b"mime", b"text/plain", b"plain", False, None)],
                                                            top=track_over(0, 0))) - 5, 5)),
    "apple_gain_map": heif([IMG, (2, b"hvc1", b"", b"\x6a" * 16, False, None), xmp(3, GAIN_XMP),
                            exif(4, exif_item(apple_tiff()))],
                           refs=([(b"auxl", 2, [1]), (b"cdsc", 3, [2]), (b"cdsc", 4, [1])],), primary=1, props=True,
                           extra_props={2: [APPLE_AUX]}),
    "tone_map": heif([IMG, (2, b"hvc1", b"", b"\x6a" * 16, False, None), (3, b"tmap", b"", TMAP, True, None),
                      thumb(4), exif(5, exif_item(tiff_be(6)))],
                     refs=([(b"dimg", 3, [1, 2]), (b"thmb", 4, [1]), (b"cdsc", 5, [1])],), primary=1, props=True,
                     extra_meta=altr(100, [3, 1]), compat=(b"mif1", b"heic", b"tmap")),
    "hostile_xmp_listed": hostile("heif_xmp_listed", 48 << 10),
    "hostile_exif_listed": hostile("heif_exif_listed", 60 << 10),
    "hostile_many_items": hostile("heif_many_items", 60 << 10),
}


def movie_seeds():
    """Image sequences: an image item plus a "moov" box with dated movie,
    track and media headers (32- and 64-bit times), user data entries, a tag
    list, a keyed list in a plain "meta", and XMP in "XMP_" and "uuid" boxes."""
    def header(kind, version, made, changed):
        if version == 1:
            return box(kind, full(1) + struct.pack(">QQIQ", made, changed, 600, 1200) + b"\x11" * 24)
        return box(kind, full(version) + struct.pack(">IIII", made, changed, 600, 1200) + b"\x11" * 24)

    def text(kind, value):
        return box(kind, struct.pack(">HH", len(value), 0x55C4) + value)

    def item(kind, value):
        return box(kind, box(b"data", struct.pack(">II", 1, 0) + value))

    def handler(kind):
        return box(b"hdlr", full(0) + b"\0" * 4 + kind + b"\0" * 12)

    made = 0xDCDBD1C0
    udta = box(b"udta", text(b"\xa9xyz", b"+48.8577+002.2950/") + text(b"\xa9day", b"2021-06-01T12:00:00")
               + text(b"\xa9nam", b"Urlaub") + text(b"\xa9ART", b"Hans") + text(b"\xa9cmt", b"geheim")
               + box(b"XMP_", XMP)
               + box(b"meta", full(0) + handler(b"mdir") + box(b"ilst", item(b"\xa9too", b"Werkzeug"))))
    keys = box(b"keys", full(0) + struct.pack(">I", 1) + struct.pack(">I", 44) + b"mdta"
               + b"com.apple.quicktime.location.ISO6709")
    keyed = box(b"meta", handler(b"mdta") + keys + box(b"ilst", item(b"\0\0\0\x01", b"+48.85+002.29/")))
    track = box(b"trak", header(b"tkhd", 0, made, made)
                + box(b"mdia", header(b"mdhd", 1, made, made) + handler(b"pict"))
                + box(b"udta", box(b"titl", full(0) + b"\x55\xc4Urlaub\0")) + uuid())
    moov = box(b"moov", header(b"mvhd", 1, made, made) + track + udta + keyed)
    brands = dict(brand=b"msf1", compat=(b"mif1", b"msf1", b"heic"))
    return {
        "movie": heif([IMG], top=moov, **brands),
        "movie_v0_only": heif([IMG], top=box(b"moov", header(b"mvhd", 0, made, made)), **brands),
        "movie_with_exif": heif([IMG, exif(2, exif_item(tiff_be(6)))], top=moov, **brands),
    }


seeds.update(movie_seeds())


if __name__ == "__main__":
    write_seeds(seeds)
