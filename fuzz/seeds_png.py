#!/usr/bin/env python3
"""Writes small PNG seed files for png_fuzz into the folder given as argument."""
import struct
import zlib

from seedlib import hostile, write_seeds, tiff_with_make, own_tiff

SIG = b"\x89PNG\r\n\x1a\n"


def chunk(kind, data, crc=None):
    if crc is None:
        crc = zlib.crc32(kind + data)
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", crc & 0xFFFFFFFF)


IHDR = chunk(b"IHDR", struct.pack(">IIBBBBB", 1, 1, 8, 2, 0, 0, 0))
IDAT = chunk(b"IDAT", zlib.compress(b"\x00\xff\x00\x00"))
IEND = chunk(b"IEND", b"")


def png(*extra, tail=b""):
    return SIG + IHDR + b"".join(extra) + IDAT + IEND + tail




XMP = (b'<x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:RDF><rdf:Description '
       b'exif:GPSLatitude="52,30N" tiff:Make="Cam" xmp:CreateDate="2020"/></rdf:RDF></x:xmpmeta>')

seeds = {
    "minimal": png(),
    "text": png(chunk(b"tEXt", b"Author\x00Alice"), chunk(b"tEXt", b"Comment\x00hi"),
                chunk(b"tEXt", b"Creation Time\x002020")),
    "ztxt": png(chunk(b"zTXt", b"Software\x00\x00" + zlib.compress(b"Editor 1.0"))),
    "ztxt_bomb": png(chunk(b"zTXt", b"Author\x00\x00" + zlib.compress(b" " * (3 << 20) + b"Alice", 9))),
    "ztxt_dict": png(chunk(b"zTXt", b"Author\x00\x00" + b"\x78\xbb\x00\x00\x00\x01\x4b\x04\x00")),
    "itxt_xmp": png(chunk(b"iTXt", b"XML:com.adobe.xmp\x00\x00\x00\x00\x00" + XMP)),
    "itxt_z": png(chunk(b"iTXt", b"Artist\x00\x01\x00de\x00K\xc3\xbcnstler\x00" + zlib.compress(b"Bob"))),
    "exif_prefix": png(chunk(b"eXIf", b"Exif\x00\x00" + tiff_with_make(6))),
    "exif_bare": png(chunk(b"eXIf", tiff_with_make(3))),
    "exif_own": png(chunk(b"gAMA", b"\x00\x00\xb1\x8f"), chunk(b"eXIf", own_tiff(8))),
    "exif_own_badcrc": png(chunk(b"eXIf", own_tiff(5), crc=0)),
    "exif_two": png(chunk(b"eXIf", tiff_with_make(6)), chunk(b"eXIf", tiff_with_make(1))),
    "kept": png(chunk(b"iCCP", b"icc\x00\x00" + zlib.compress(b"profile")), chunk(b"sRGB", b"\x00"),
                chunk(b"cICP", b"\x01\x0d\x00\x01"), chunk(b"pHYs", b"\x00" * 9, crc=1),
                chunk(b"ABCD", b"unknown critical")),
    "gifx": png(chunk(b"gIFx", b"XMP DataXMP" + XMP + b"\x01" + bytes(range(255, -1, -1)) + b"\x00"),
                chunk(b"gIFx", b"NETSCAPE2.0\x03\x01\x00\x00"), chunk(b"gIFx", b"ImageMagick<?xpacket?>"),
                chunk(b"cLLi", b"\x00\x0f\x42\x40\x00\x06\x1a\x80"), chunk(b"mDCv", b"\x11" * 24)),
    "private": png(chunk(b"prVW", b"preview"), chunk(b"tIME", b"\x07\xe4\x01\x02\x03\x04\x05")),
    "trailer": png(tail=b"hidden data after the end"),
    "trailer_chunk": png(tail=chunk(b"tEXt", b"Author\x00Alice")),
    "truncated": png()[:-20],
    "hostile_ztxt_bombs": hostile("png_ztxt_bombs", 8 << 10),
    "hostile_tiny_chunks": hostile("png_tiny_chunks", 48 << 10),
    "hostile_exif_fanout": hostile("png_exif_fanout", 60 << 10),
}

write_seeds(seeds, "seed_{}.png")
