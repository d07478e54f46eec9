#!/usr/bin/env python3
"""Writes a small but complete RGB display profile (description, white point,
primaries, tone curves, copyright) for tests and the benchmark corpus: the
image libraries and exiftool accept it, and a changed byte would show.
Usage: make-icc.py <output> <description>"""
import struct
import sys


def xyz(x, y, z):
    return b"XYZ \0\0\0\0" + struct.pack(">3i", x, y, z)


def curv(gamma):  # u8.8
    return b"curv\0\0\0\0" + struct.pack(">IH", 1, gamma) + b"\0\0"


def profile(description):
    name = description.encode("ascii") + b"\0"
    desc = b"desc\0\0\0\0" + struct.pack(">I", len(name)) + name + b"\0" * 78
    tags = [(b"desc", desc), (b"wtpt", xyz(63190, 65536, 54061)), (b"rXYZ", xyz(28578, 14581, 912)),
            (b"gXYZ", xyz(25241, 46981, 6362)), (b"bXYZ", xyz(9376, 3972, 46799)), (b"rTRC", curv(563)),
            (b"gTRC", curv(563)), (b"bTRC", curv(563)), (b"cprt", b"text\0\0\0\0none\0\0\0\0")]
    table, data, off = b"", b"", 128 + 4 + 12 * len(tags)
    for sig, t in tags:
        t += b"\0" * (-len(t) % 4)
        table += sig + struct.pack(">II", off + len(data), len(t))
        data += t
    body = struct.pack(">I", len(tags)) + table + data
    hdr = (struct.pack(">I", 128 + len(body)) + b"none" + bytes([2, 0x10, 0, 0]) + b"mntrRGB XYZ "
           + struct.pack(">6H", 2024, 1, 1, 0, 0, 0) + b"acspAPPL" + b"\0" * 24
           + struct.pack(">3i", 63190, 65536, 54061) + b"test" + b"\0" * 44)
    return hdr + body


if __name__ == "__main__":
    with open(sys.argv[1], "wb") as f:
        f.write(profile(sys.argv[2]))
