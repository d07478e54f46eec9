#!/usr/bin/env python3
"""Writes small HEIF-family seed files for heif_fuzz into the folder given as argument.

Each seed is a well-formed box tree: "ftyp", a "meta" box with "hdlr",
"iinf" (version 2 "infe" entries), "iloc" and sometimes "idat", then "mdat".
Item data is tiny; what matters to the cleaner is the tables and where they point.
"""
import struct

from seedlib import hostile, write_seeds

XMP_UUID = bytes.fromhex("be7acfcb97a942e89c71999491e3afac")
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


def heif(items, version=1, sizes=(4, 4, 0, 0), extra_meta=b"", top=b"", brand=b"heic",
         compat=(b"mif1", b"heic"), mdat_large=False):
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
        meta_body = full(0) + hdlr + extra_meta + iinf + iloc
        if idat:
            meta_body += box(b"idat", idat)
        head = ftyp(brand, compat) + box(b"meta", meta_body) + top
        mdat_box = large_box(b"mdat", mdat) if mdat_large else box(b"mdat", mdat)
        return head + mdat_box, len(head) + (16 if mdat_large else 8)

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
    "hostile_xmp_listed": hostile("heif_xmp_listed", 48 << 10),
    "hostile_exif_listed": hostile("heif_exif_listed", 60 << 10),
    "hostile_many_items": hostile("heif_many_items", 60 << 10),
}


if __name__ == "__main__":
    write_seeds(seeds)
