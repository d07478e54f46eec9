#!/usr/bin/env python3
"""Writes a small seed corpus for jpeg_fuzz into the folder given.

Two tiny real files (a 16x16 baseline picture with a restart marker after
every block row and a progressive one) plus hand-built files, each with
metadata segments of the kinds the cleaner meets: JFIF with a thumbnail,
JFXX, EXIF with GPS, orientation and a next-linked thumbnail directory, XMP,
extended XMP, ICC, MPF, IPTC with a thumbnail resource, Adobe, comments,
vendor segments, fill bytes in front of markers and data after the end.
HDR photos besides: a gain-map picture behind the primary, found through the
MPF index, in the Ultra HDR, ISO 21496-1 and Apple forms.
"""
import struct

from seedlib import hostile, write_seeds

BASELINE = bytes.fromhex(
    "ffd8ffe000104a46494600010100000100010000ffdb004300100b0c0e0c0a100e0d0e1211101318281a181616183123"
    "251d283a333d3c3933383740485c4e404457453738506d51575f626768673e4d71797064785c656763ffdb0043011112"
    "121815182f1a1a2f63423842636363636363636363636363636363636363636363636363636363636363636363636363"
    "6363636363636363636363636363ffc00011080010001003012200021101031101ffc400160001010100000000000000"
    "000000000000000405ffc4001510010100000000000000000000000000000013ffc40014010100000000000000000000"
    "000000000005ffc400161100030000000000000000000000000000001561ffdd00040001ffda000c0301000211031100"
    "3f00c0a954552a514419694fffd9"
)
PROGRESSIVE = bytes.fromhex(
    "ffd8ffe000104a46494600010100000100010000ffdb004300100b0c0e0c0a100e0d0e1211101318281a181616183123"
    "251d283a333d3c3933383740485c4e404457453738506d51575f626768673e4d71797064785c656763ffdb0043011112"
    "121815182f1a1a2f63423842636363636363636363636363636363636363636363636363636363636363636363636363"
    "6363636363636363636363636363ffc20011080010001003012200021101031101ffc400160001010100000000000000"
    "000000000000000305ffc40014010100000000000000000000000000000004ffda000c03010002100310000001cf44a6"
    "7fffc4001510010100000000000000000000000000000011ffda0008010100010502aaaaffc400151101010000000000"
    "0000000000000000000014ffda0008010301013f01a9ffc4001511010100000000000000000000000000000014ffda00"
    "08010201013f0191ffc40014100100000000000000000000000000000020ffda0008010100063f021fffc40014100100"
    "000000000000000000000000000020ffda0008010100013f2101ffda000c03010002000300000010c7ffc40015110101"
    "00000000000000000000000000000071ffda0008010301013f10a7ffc400151101010000000000000000000000000000"
    "0071ffda0008010201013f1097ffc40014100100000000000000000000000000000020ffda0008010100013f101fffd9"
)


def seg(marker, payload):
    return bytes([0xFF, marker]) + struct.pack(">H", len(payload) + 2) + payload


def tiff(entries, little=True, next_dir=None):
    """A TIFF structure with one main directory at 8; entries are (tag, type, count, value-field bytes)."""
    e = "<" if little else ">"
    out = (b"II" if little else b"MM") + struct.pack(e + "HI", 42, 8)
    out += struct.pack(e + "H", len(entries))
    for tag, typ, count, field in entries:
        out += struct.pack(e + "HHI", tag, typ, count) + field.ljust(4, b"\0")[:4]
    out += struct.pack(e + "I", next_dir or 0)
    return out


def exif(t):
    return seg(0xE1, b"Exif\0\0" + t)


def rich_exif(little):
    e = "<" if little else ">"
    main_count = 6
    sub_at = 8 + 2 + 12 * main_count + 4
    gps_at = sub_at + 2 + 12 * 2 + 4
    thumb_at = gps_at + 2 + 12 + 4
    text_at = thumb_at + 2 + 12 + 4
    entries = [
        (0x010F, 2, 4, b"Cam\0"),
        (0x0110, 2, 4, b"M1\0\0"),
        (0x0112, 3, 1, struct.pack(e + "H", 6)),
        (0x0132, 2, 20, struct.pack(e + "I", text_at)),
        (0x8769, 4, 1, struct.pack(e + "I", sub_at)),
        (0x8825, 4, 1, struct.pack(e + "I", gps_at)),
    ]
    t = tiff(entries, little, next_dir=thumb_at)
    sub = struct.pack(e + "H", 2)
    sub += struct.pack(e + "HHI", 0xA431, 2, 4) + b"123\0"
    sub += struct.pack(e + "HHI", 0x927C, 7, 0) + b"\0\0\0\0"
    sub += struct.pack(e + "I", 0)
    gps = struct.pack(e + "H", 1) + struct.pack(e + "HHI", 1, 2, 2) + b"N\0\0\0" + struct.pack(e + "I", 0)
    thumb = struct.pack(e + "H", 1) + struct.pack(e + "HHI", 0x0201, 4, 1) + struct.pack(e + "I", 0) + struct.pack(e + "I", 0)
    return exif(t + sub + gps + thumb + b"2024:01:01 10:00:00\0")


JFIF_THUMB = seg(0xE0, b"JFIF\0\x01\x02\0\0\x01\0\x01\x01\x01" + b"\x10\x20\x30")
JFXX = seg(0xE0, b"JFXX\0\x10" + b"\xff\xd8\xff\xd9")
XMP = seg(0xE1, b"http://ns.adobe.com/xap/1.0/\0<x:xmpmeta><rdf:Description exif:GPSLatitude='1' "
               b"tiff:Make='X' xmpMM:DocumentID='d' xmp:CreateDate='2024'/></x:xmpmeta>")
EXT_XMP = seg(0xE1, b"http://ns.adobe.com/xmp/extension/\0" + b"0" * 32 + b"\0\0\0\x10\0\0\0\0<aux:SerialNumber>")
# The smallest profile that reads as one: a header declaring 132 bytes, "acsp"
# at 36, an empty tag table.
PROFILE = struct.pack(">I", 132) + b"\0" * 32 + b"acsp" + b"\0" * 88 + b"\0\0\0\0"
ICC = seg(0xE2, b"ICC_PROFILE\0\x01\x01" + PROFILE)
MPF = seg(0xE2, b"MPF\0MM\0*\0\0\0\x08")
IPTC = seg(0xED, b"Photoshop 3.0\x008BIM\x04\x04\0\0\0\0\0\x05\x1c\x02\x05\0\x00" + b"8BIM\x04\x0c\0\0\0\0\0\0")
ADOBE = seg(0xEE, b"Adobe\0\x64\0\0\0\0\x01")
COM = seg(0xFE, b"made with care")
VENDOR = seg(0xE5, b"vendor data")


HDRGM_NS = b'xmlns:hdrgm="http://ns.adobe.com/hdr-gain-map/1.0/"'
RDF_NS = b'xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#"'


def xmp(inner, ns):
    return seg(0xE1, b"http://ns.adobe.com/xap/1.0/\0<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF " + RDF_NS +
               b"><rdf:Description " + ns + b" " + inner + b"</rdf:Description></rdf:RDF></x:xmpmeta>")


def primary_xmp(length):
    return xmp(b'hdrgm:Version="1.0" xmpMM:DocumentID="d"><Container:Directory><rdf:Seq>'
               b'<rdf:li rdf:parseType="Resource"><Container:Item Item:Semantic="Primary" Item:Mime="image/jpeg"/></rdf:li>'
               b'<rdf:li rdf:parseType="Resource"><Container:Item Item:Semantic="GainMap" Item:Mime="image/jpeg" '
               b'Item:Length="' + str(length).encode() + b'"/></rdf:li></rdf:Seq></Container:Directory>',
               HDRGM_NS + b' xmlns:Container="http://ns.google.com/photos/1.0/container/" '
               b'xmlns:Item="http://ns.google.com/photos/1.0/container/item/"')


GAIN_XMP = xmp(b'hdrgm:Version="1.0" hdrgm:GainMapMax="2.3" tiff:Make="X"><hdrgm:Gamma><rdf:Seq><rdf:li>1</rdf:li>'
               b'<rdf:li>1</rdf:li><rdf:li>1</rdf:li></rdf:Seq></hdrgm:Gamma>', HDRGM_NS)
APPLE_XMP = xmp(b'><HDRGainMap:HDRGainMapVersion>65536</HDRGainMap:HDRGainMapVersion>'
                b'<apdi:AuxiliaryImageType>urn:com:apple:photo:2020:aux:hdrgainmap</apdi:AuxiliaryImageType>',
                b'xmlns:HDRGainMap="http://ns.apple.com/HDRGainMap/1.0/" xmlns:apdi="http://ns.apple.com/pixeldatainfo/1.0/"')
ISO_URN = b"urn:iso:std:iso:ts:21496:-1\0"
ISO_VERSION = seg(0xE2, ISO_URN + b"\0\0\0\0")
ISO_METADATA = seg(0xE2, ISO_URN + b"\0\0\0\0\x08" + struct.pack(">8I", 1, 0, 2, 0, 2, 1, 0, 0))


def apple_exif():
    """Big-endian EXIF: a pointer to the EXIF directory, whose maker note holds HDRHeadroom and HDRGain."""
    note = b"Apple iOS\0\0\x01MM" + struct.pack(">H", 2)
    note += struct.pack(">HHII", 0x21, 10, 1, 14 + 2 + 24 + 4) + struct.pack(">HHII", 0x30, 10, 1, 14 + 2 + 24 + 12)
    note += b"\0\0\0\0" + struct.pack(">4i", 3, 2, 1, 10)
    t = b"MM\0*" + struct.pack(">IH", 8, 1) + struct.pack(">HHII", 0x8769, 4, 1, 26) + b"\0\0\0\0"
    t += struct.pack(">H", 1) + struct.pack(">HHII", 0x927C, 7, len(note), 44) + b"\0\0\0\0" + note
    return exif(t)


def mpf(entries):
    t = b"MM\0*" + struct.pack(">IH", 8, 3) + struct.pack(">HHI", 0xB000, 7, 4) + b"0100"
    t += struct.pack(">HHII", 0xB001, 4, 1, len(entries)) + struct.pack(">HHII", 0xB002, 7, 16 * len(entries), 50)
    t += b"\0\0\0\0" + b"".join(struct.pack(">IIIHH", a, n, o, 0, 0) for a, n, o in entries)
    return seg(0xE2, b"MPF\0" + t)


def hdr_file(primary_heads, pictures, tail=b""):
    """The primary (BASELINE with the given headers and an index) and the pictures behind it."""
    placeholder = mpf([(0, 0, 0)] * (1 + len(pictures)))
    first = after_soi(BASELINE, *primary_heads, placeholder)
    base = first.index(placeholder) + 8
    entries, at = [(0x20030000, len(first), 0)], len(first)
    for p in pictures:
        entries.append((0, len(p), at - base))
        at += len(p)
    return first.replace(placeholder, mpf(entries)) + b"".join(pictures) + tail


def after_soi(jpeg, *segments):
    return jpeg[:2] + b"".join(segments) + jpeg[2:]


def fill(segment, n=2):
    return b"\xff" * n + segment


def main():
    minimal_scan = seg(0xDA, b"\x01\x01\0\0\x3f\0") + b"ab\xff\0cd\xff\xd0ef\xff\xff\0gh"
    body = seg(0xDB, b"\0" + b"\x01" * 64) + seg(0xC0, b"\x08\0\x02\0\x02\x01\x01\x11\0") + minimal_scan + b"\xff\xd9"
    seeds = {
        "baseline": BASELINE,
        "progressive": PROGRESSIVE,
        "smallest": b"\xff\xd8\xff\xd9",
        "everything": after_soi(BASELINE, JFIF_THUMB, JFXX, rich_exif(True), XMP, EXT_XMP, ICC, MPF, IPTC, ADOBE,
                                COM, VENDOR) + b"trailer",
        "exif_big_endian": after_soi(PROGRESSIVE, rich_exif(False), ICC),
        "orientation_only": after_soi(BASELINE, exif(tiff([(0x0112, 3, 1, b"\x08\0")]))),
        "fill_bytes": b"\xff\xd8" + fill(JFIF_THUMB) + fill(ICC, 1) + fill(ADOBE, 3) + fill(COM) + fill(XMP) + body,
        "metadata_after_scan": b"\xff\xd8" + body[:-2] + COM + rich_exif(True) + b"\xff\xd9",
        "mpf_second_picture": after_soi(BASELINE, MPF) + BASELINE,
        "hand_built": b"\xff\xd8\xff\x01\xff\xd0" + IPTC + body,
        "late_comment_filled_eoi": BASELINE[:-2] + COM + b"\xff\xff\xff\xd9",
        "stray_pairs_in_scan": b"\xff\xd8" + body[:-2].replace(b"cd", b"c\xff\x12d\xff\x01\xff\xff\xbf") + COM +
                               b"\xff\xff\xd9",
        "ultra_hdr": hdr_file([primary_xmp(len(BASELINE) + len(GAIN_XMP)), rich_exif(True)],
                              [after_soi(BASELINE, GAIN_XMP, COM)], b"video after the gain map"),
        "iso_gain_map": hdr_file([ISO_VERSION], [after_soi(BASELINE, ISO_METADATA, rich_exif(False))]),
        "apple_gain_map": hdr_file([apple_exif()], [after_soi(BASELINE, APPLE_XMP)]),
        "gain_map_and_preview": hdr_file([ISO_VERSION], [BASELINE, after_soi(BASELINE, GAIN_XMP, ISO_METADATA)]),
        # Junk where a marker must stand (0xFF 00 among it), headers with
        # bytes behind their fixed fields, and a profile in two pieces.
        "junk_between_segments": b"\xff\xd8junk" + JFIF_THUMB + b"x\xff\0y" + rich_exif(True) + b"\0" + body,
        "fixed_form_tails": b"\xff\xd8" + seg(0xE0, JFIF_THUMB[4:] + b"tail") + seg(0xEE, ADOBE[4:] + b"tail") +
                            body[:-2] + seg(0xDC, b"\0\x02tail") + b"\xff\xd9",
        "icc_pieces": after_soi(BASELINE, seg(0xE2, b"ICC_PROFILE\0\x02\x02" + PROFILE[100:]),
                                seg(0xE2, b"ICC_PROFILE\0\x01\x02" + PROFILE[:100])),
        "hostile_markers": hostile("jpeg_markers", 48 << 10),
        "hostile_exif_fanout": hostile("jpeg_exif_fanout", 60 << 10),
        "hostile_mpf_shared_xmp": hostile("jpeg_mpf_shared_xmp", 60 << 10),
    }
    write_seeds(seeds, "{}.jpg")


if __name__ == "__main__":
    main()
