#!/usr/bin/env python3
"""Writes small WebP seed files for webp_fuzz into the folder given as argument."""
import struct

from seedlib import hostile, write_seeds, tiff_with_make, own_tiff


def chunk(fourcc, data, pad=True, pad_byte=b"\x00"):
    out = fourcc + struct.pack("<I", len(data)) + data
    if pad and len(data) % 2:
        out += pad_byte
    return out


def riff(body, size=None):
    if size is None:
        size = len(body) + 4
    return b"RIFF" + struct.pack("<I", size) + b"WEBP" + body


def vp8x(flags):
    return chunk(b"VP8X", bytes([flags, 0, 0, 0]) + b"\x00\x00\x00" + b"\x00\x00\x00")




# One pixel, as cwebp wrote it: lossy and lossless.
VP8 = chunk(b"VP8 ", bytes.fromhex("b001009d012a0100010002003425a00274ba0004668000feee767ff70667d5d8e1fdcdc5b9fa14000000"))
LOSSLESS = bytes.fromhex("2f000000000750b3ce34b3ff8188e87f00")
# 32x32 pixels in four macroblocks: modes and tokens for the walk to read.
VP8_32 = chunk(b"VP8 ", bytes.fromhex(
    "3004009d012a200020002eb576bb5da3a9a9a98980b44b6004e9971bdafc838805c3790066813d74cb4000feee4c3b792b"
    "b2d4c6b9c1ffd20fff107e704b3a71f3456b2bf7a4958fbab24f499e562cb89557a55b7ee6cbaf0ac7c6ccadfbbe2339d72cd7b8360000"))
VP8L = chunk(b"VP8L", LOSSLESS)
XMP = b'<x:xmpmeta><rdf:Description exif:GPSLatitude="1" tiff:Model="M"/></x:xmpmeta>'

def info(*entries):
    return chunk(b"LIST", b"INFO" + b"".join(chunk(k, v) for k, v in entries))


INFO = info((b"IART", b"Erika\0"), (b"ICOP", b"(c)"), (b"ICMT", b"note\0"), (b"INAM", b"title"),
            (b"ICRD", b"2024-05-01\0"), (b"ISFT", b"Editor\0"), (b"IDPI", b"300\0"))

seeds = {
    "lossy": riff(VP8),
    "lossy32": riff(vp8x(0x08) + VP8_32 + chunk(b"EXIF", tiff_with_make(3))),
    "lossless_nopad": riff(chunk(b"VP8L", LOSSLESS, pad=False)),
    "badpad": riff(chunk(b"VP8L", LOSSLESS, pad_byte=b"\xee")),
    "stray": riff(VP8) + b"\x01\x02\x03",
    "stale_size": riff(VP8, size=3) + chunk(b"XMP ", XMP),
    "extended": riff(vp8x(0x2C) + chunk(b"ICCP", b"fake profile") + VP8 +
                     chunk(b"EXIF", b"Exif\x00\x00" + tiff_with_make(6)) + chunk(b"XMP ", XMP)),
    "exif_bare": riff(vp8x(0x08) + VP8 + chunk(b"EXIF", tiff_with_make(3))),
    "exif_own": riff(vp8x(0x08) + VP8 + chunk(b"EXIF", own_tiff(7))),
    "exif_simple": riff(VP8 + chunk(b"EXIF", tiff_with_make(6))),
    "empty_vp8x": riff(chunk(b"VP8X", b"") + VP8L + chunk(b"EXIF", tiff_with_make(5))),
    "anim": riff(vp8x(0x12) + chunk(b"ANIM", b"\x00" * 6) +
                 chunk(b"ANMF", b"\x00" * 16 + VP8L) + chunk(b"exif", b"lowercase")),
    "anim_frame_extras": riff(vp8x(0x12) + chunk(b"ANIM", b"\x00" * 6) +
                              chunk(b"ANMF", b"\x00" * 16 + chunk(b"ALPH", b"\x00\xff\xff") + VP8 +
                                    chunk(b"EXIF", tiff_with_make(6)) + chunk(b"JUNK", b"note")) +
                              chunk(b"ANMF", b"\x00" * 16 + chunk(b"XMP ", XMP) + VP8L + b"\x01\x02")),
    "bare_info_c2pa": riff(VP8 + chunk(b"IART", b"unknown\0") + chunk(b"ICOP", b"2010") +
                           chunk(b"C2PA", b"\x00\x00\x00\x10jumb\x00\x00\x00\x08jumd") + chunk(b"abcd", b"")),
    "only_meta": riff(chunk(b"EXIF", tiff_with_make(6)) + chunk(b"XMP ", XMP)),
    "info_extended": riff(vp8x(0x28) + chunk(b"ICCP", b"fake profile") + INFO + VP8 +
                          chunk(b"EXIF", tiff_with_make(6))),
    "info_simple": riff(VP8 + INFO + chunk(b"LIST", b"adtl" + chunk(b"labl", b"x"))),
    "info_cut_entry": riff(VP8 + chunk(b"LIST", b"INFO" + b"ICMT" + struct.pack("<I", 64) + b"short")),
    "long_trailer": riff(VP8) + b"JUNK" + b"\xff\xff\xff\xff" + b"appended data",
    "chunk_behind_body": riff(VP8) + chunk(b"XMP ", XMP),
    "odd_riff_size": riff(VP8L, size=17) + b"tail",
    "size_inside_chunk": riff(VP8 + chunk(b"XMP ", XMP), size=4 + len(VP8) + 12),
    "size_past_end": riff(VP8, size=4 + len(VP8) + 64),
    "hostile_many_chunks": hostile("webp_many_chunks", 48 << 10),
}

write_seeds(seeds, "seed_{}.webp")
