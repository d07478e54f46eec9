#!/usr/bin/env python3
"""Writes small "iloc" payloads (after the box header) for iloc_fuzz into the folder given as argument."""
import struct

from seedlib import write_seeds


def num(v, n):
    return v.to_bytes(n, "big") if n else b""


def iloc(version, sizes, items):
    """items: (id, method, base, [(index, offset, length)])."""
    off_size, len_size, base_size, idx_size = sizes
    wide = version >= 2
    out = bytes([version, 0, 0, 0, (off_size << 4) | len_size, (base_size << 4) | idx_size])
    out += struct.pack(">I" if wide else ">H", len(items))
    for item_id, method, base, extents in items:
        out += struct.pack(">I" if wide else ">H", item_id)
        if version in (1, 2):
            out += struct.pack(">H", method)
        out += struct.pack(">H", 0) + num(base, base_size) + struct.pack(">H", len(extents))
        for index, offset, length in extents:
            if version in (1, 2) and idx_size:
                out += num(index, idx_size)
            out += num(offset, off_size) + num(length, len_size)
    return out


TWO = [(1, 0, 0, [(0, 600, 24)]), (2, 1, 0, [(0, 0, 8), (1, 8, 8)])]

seeds = {
    "v0": iloc(0, (4, 4, 0, 0), [(1, 0, 0, [(0, 600, 24)])]),
    "v1": iloc(1, (4, 4, 0, 0), TWO),
    "v1_base": iloc(1, (4, 4, 4, 0), [(1, 0, 1000, [(0, 6, 24)])]),
    "v2_index": iloc(2, (4, 4, 0, 4), [(70000, 0, 0, [(3, 600, 24), (4, 624, 10)])]),
    "v3": iloc(3, (4, 4, 0, 0), [(5, 0, 0, [(0, 600, 24)])]),
    "odd_widths": iloc(1, (3, 1, 2, 0), TWO),
    "eight_bytes": iloc(2, (8, 8, 8, 8), TWO),
    "zero_widths": iloc(1, (0, 0, 0, 0), [(1, 0, 0, [(0, 0, 0)] * 4)]),
    "empty": iloc(1, (4, 4, 0, 0), []),
    # Extents that take no bytes in the table: a few bytes declare many.
    "zero_width_many": iloc(1, (0, 0, 0, 0), [(k, 0, 0, [(0, 0, 0)] * 65535) for k in range(1, 17)]),
}


if __name__ == "__main__":
    write_seeds(seeds)
