#!/usr/bin/env python3
"""Writes a small seed corpus for tiff_fuzz (bare TIFF structures, no EXIF
identifier) into the folder given: both byte orders, sub-directories, a GPS
directory, a next-linked thumbnail directory, a loop, values stored inline and
behind offsets."""
import struct

from seedlib import hostile, write_seeds


def build(little, dirs):
    """dirs: list of (entries, next index or None); entries are (tag, type, count, value)
    where value is bytes (inline, up to 4), ("dir", index) for a pointer, or ("data", bytes)."""
    e = "<" if little else ">"
    # Lay out the directories first, then the out-of-line data.
    offsets, at = [], 8
    for entries, _ in dirs:
        offsets.append(at)
        at += 2 + 12 * len(entries) + 4
    data = b""
    body = b""
    for entries, nxt in dirs:
        body += struct.pack(e + "H", len(entries))
        for tag, typ, count, value in entries:
            if isinstance(value, tuple) and value[0] == "dir":
                field = struct.pack(e + "I", offsets[value[1]])
            elif isinstance(value, tuple) and value[0] == "data":
                field = struct.pack(e + "I", at + len(data))
                data += value[1]
            else:
                field = value.ljust(4, b"\0")
            body += struct.pack(e + "HHI", tag, typ, count) + field
        body += struct.pack(e + "I", offsets[nxt] if nxt is not None else 0)
    head = (b"II" if little else b"MM") + struct.pack(e + "HI", 42, 8)
    return head + body + data


def main():
    seeds = {}
    for little in (True, False):
        e = "<" if little else ">"
        order = "le" if little else "be"
        seeds["full_" + order] = build(little, [
            ([(0x010F, 2, 6, ("data", b"Canon\0")), (0x0110, 2, 4, b"M1\0"), (0x0112, 3, 1, struct.pack(e + "H", 6)),
              (0x0131, 2, 4, b"GIM\0"), (0x8769, 4, 1, ("dir", 1)), (0x8825, 4, 1, ("dir", 2))], 3),
            ([(0x9003, 2, 20, ("data", b"2024:01:01 10:00:00\0")), (0x927C, 7, 8, ("data", b"MAKERNOT")),
              (0xA005, 4, 1, ("dir", 4)), (0xA431, 2, 4, b"123\0"), (0xA434, 2, 4, b"L1\0")], None),
            ([(0x0001, 2, 2, b"N\0"), (0x0002, 5, 3, ("data", b"\0" * 24))], None),
            ([(0x0201, 4, 1, b"\0\0\0\0"), (0x0202, 4, 1, b"\0\0\0\x10")], None),
            ([(0x0001, 2, 4, b"R98\0")], None),
        ])
    seeds["loop"] = build(True, [([(0x8769, 4, 1, ("dir", 1))], 0), ([(0x8769, 4, 1, ("dir", 0))], 1)])
    seeds["subifds"] = build(True, [([(0x014A, 4, 2, ("dir", 1))], None), ([(0x010E, 2, 5, ("data", b"hello"))], None)])
    seeds["user_comment"] = build(False, [([(0x9286, 7, 12, ("data", b"ASCII\0\0\0text"))], None)])
    seeds["empty"] = build(True, [([], None)])
    # Directories entered at every byte of a run of equal bytes.
    seeds["hostile_fanout"] = hostile("jpeg_exif_fanout", 60 << 10).split(b"Exif\x00\x00", 1)[1][:48 << 10]
    write_seeds(seeds, "{}.tif")


if __name__ == "__main__":
    main()
