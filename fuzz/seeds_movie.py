#!/usr/bin/env python3
"""Writes small movie seed files for movie_fuzz into the folder given as argument:
a picture track, a sound track, a face-region and a sensor track, a timecode
track, user data, a keyed list with a Live Photo identifier, XMP and content
credentials, with the movie box in front of and behind the media data."""
import struct

from seedlib import write_seeds


def box(kind, payload=b""):
    return struct.pack(">I", 8 + len(payload)) + kind + payload


def full(version=0, flags=0):
    return struct.pack(">I", version << 24 | flags)


IDENTITY = struct.pack(">9i", 0x10000, 0, 0, 0, 0x10000, 0, 0, 0, 0x40000000)
TURNED = struct.pack(">9i", 0, 0x10000, 0, -0x10000, 0, 0, 0, 0, 0x40000000)


def visual(fmt, compressor):
    name = bytes([len(compressor)]) + compressor
    name += b"\x00" * (32 - len(name))
    return box(fmt, b"\x00" * 6 + b"\x00\x01" + b"\x00" * 4 + b"appl" + b"\x00" * 8 +
               struct.pack(">HHIII", 64, 64, 0x480000, 0x480000, 0) + b"\x00\x01" + name + b"\x00\x18\xff\xff" +
               box(b"avcC", b"\x01\x64\x00\x0a") + box(b"colr", b"nclx\x00\x09\x00\x10\x00\x09\x80"))


def plain(fmt, rest=b""):
    return box(fmt, b"\x00" * 6 + b"\x00\x01" + rest)


def track(handler, entry, offsets, sizes, tid, matrix=IDENTITY, name=b"", extra=b""):
    n = len(offsets)
    stbl = box(b"stbl", box(b"stsd", full() + struct.pack(">I", 1) + entry) +
               box(b"stts", full() + struct.pack(">III", 1, n, 100)) +
               box(b"stsc", full() + struct.pack(">IIII", 1, 1, 1, 1)) +
               box(b"stsz", full() + struct.pack(">II", 0, n) + b"".join(struct.pack(">I", s) for s in sizes)) +
               box(b"stco", full() + struct.pack(">I", n) + b"".join(struct.pack(">I", o) for o in offsets)))
    head = box(b"vmhd", full(0, 1) + b"\x00" * 8) if handler == b"vide" else box(b"nmhd", full())
    minf = box(b"minf", head + box(b"dinf", box(b"dref", full() + struct.pack(">I", 1) + box(b"url ", full(0, 1)))) + stbl)
    mdia = box(b"mdia", box(b"mdhd", full() + struct.pack(">IIIIHH", 7, 7, 1000, 100 * n, 0x55C4, 0)) +
               box(b"hdlr", full() + b"\x00" * 4 + handler + b"\x00" * 12 + name + b"\x00") + minf)
    tkhd = box(b"tkhd", full(0, 3) + struct.pack(">IIIII", 7, 7, tid, 0, 100 * n) + b"\x00" * 16 + matrix +
               struct.pack(">II", 64 << 16, 64 << 16))
    return box(b"trak", tkhd + box(b"edts", box(b"elst", full() + struct.pack(">IIII", 1, 100 * n, 0, 0x10000))) +
               extra + mdia)


def text(kind, value):
    return box(kind, struct.pack(">HH", len(value), 0x55C4) + value)


def keyed(entries):
    keys = full() + struct.pack(">I", len(entries))
    items = b""
    for i, (k, v) in enumerate(entries):
        keys += struct.pack(">I", 8 + len(k)) + b"mdta" + k
        items += struct.pack(">II", 8 + 16 + len(v), i + 1) + box(b"data", struct.pack(">II", 1, 0) + v)
    # QuickTime's movie-level "meta" is a plain box, without version and flags.
    return box(b"meta", box(b"hdlr", full() + b"\x00" * 4 + b"mdta" + b"\x00" * 13) + box(b"keys", keys) +
               box(b"ilst", items))


XMP = b"<x:xmpmeta><rdf:Description exif:GPSLatitude='52,31.2N'/></x:xmpmeta>"
XMP_ID = bytes.fromhex("be7acfcb97a942e89c71999491e3afac")
C2PA_ID = bytes.fromhex("d8fec3d61b0e483c92975828877ec481")


def movie(front):
    ftyp = box(b"ftyp", b"qt  \x00\x00\x02\x00qt  ")
    samples = [[b"\x00\x00\x00\x05\x65\x88\x84\x00\x33"], [b"face 0.3 0.2"], [b"DEVC\x00\x01\x00\x10GPS5 52.52"],
               [struct.pack(">I", 1234567)]]
    def build(media_at):
        offsets, at = [], media_at
        for s in samples:
            offsets.append([at])
            at += len(s[0])
        tracks = (track(b"vide", visual(b"avc1", b"Phone 12"), offsets[0], [len(samples[0][0])], 1, TURNED, b"Phone",
                        box(b"tref", box(b"cdsc", struct.pack(">I", 2)))) +
                  track(b"meta", plain(b"mebx", box(b"keys", b"mdtacom.apple.quicktime.detected-face")), offsets[1],
                        [len(samples[1][0])], 2) +
                  track(b"meta", plain(b"gpmd"), offsets[2], [len(samples[2][0])], 3) +
                  track(b"tmcd", plain(b"tmcd", struct.pack(">IIIIBB", 0, 0, 1000, 100, 10, 0)), offsets[3], [4], 4))
        udta = box(b"udta", text(b"\xa9xyz", b"+52.5200+013.4050/") + text(b"\xa9mak", b"Phone") +
                   box(b"FIRM", b"HD9.01") + box(b"XMP_", XMP) + box(b"free", b"xx"))
        meta = keyed([(b"com.apple.quicktime.location.ISO6709", b"+52.5200+013.4050/"),
                      (b"com.apple.quicktime.content.identifier", b"5E2C1A8B")])
        mvhd = box(b"mvhd", full() + struct.pack(">IIII", 7, 7, 1000, 100) + b"\x00\x01\x00\x00\x01\x00" +
                   b"\x00" * 10 + IDENTITY + b"\x00" * 24 + struct.pack(">I", 5))
        return box(b"moov", mvhd + tracks + udta + meta)
    mdat = box(b"mdat", b"".join(s[0] for s in samples))
    after = box(b"uuid", C2PA_ID + b"jumbc2pa") + box(b"uuid", XMP_ID + XMP) + box(b"free", b"pad") + b"\x01\x02tail"
    if front:
        moov = build(0)
        moov = build(len(ftyp) + len(moov) + 8)
        return ftyp + moov + mdat + after
    return ftyp + mdat + build(len(ftyp) + 8) + after


write_seeds({"front": movie(True), "end": movie(False),
             "fragment": box(b"ftyp", b"isom\x00\x00\x00\x00isom") + box(b"moov", box(b"mvex")) + box(b"moof")})
