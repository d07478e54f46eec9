#!/usr/bin/env python3
"""Writes a small seed corpus for jpeg_fuzz into the folder given.

Two tiny real files (a 16x16 baseline picture with a restart marker after
every block row and a progressive one) plus hand-built files, each with
metadata segments of the kinds the cleaner meets: JFIF with a thumbnail,
JFXX, EXIF with GPS, orientation and a next-linked thumbnail directory, XMP,
extended XMP, ICC, MPF, IPTC with a thumbnail resource, Adobe, comments,
vendor segments, fill bytes in front of markers and data after the end.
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
ICC = seg(0xE2, b"ICC_PROFILE\0\x01\x01" + b"\0\0\0\x80acspdata")
MPF = seg(0xE2, b"MPF\0MM\0*\0\0\0\x08")
IPTC = seg(0xED, b"Photoshop 3.0\x008BIM\x04\x04\0\0\0\0\0\x05\x1c\x02\x05\0\x00" + b"8BIM\x04\x0c\0\0\0\0\0\0")
ADOBE = seg(0xEE, b"Adobe\0\x64\0\0\0\0\x01")
COM = seg(0xFE, b"made with care")
VENDOR = seg(0xE5, b"vendor data")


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
        "hostile_markers": hostile("jpeg_markers", 48 << 10),
        "hostile_exif_fanout": hostile("jpeg_exif_fanout", 60 << 10),
    }
    write_seeds(seeds, "{}.jpg")


if __name__ == "__main__":
    main()
