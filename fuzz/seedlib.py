"""What the seed scripts share: writing the seeds, and the small TIFF blocks
the PNG and WebP seeds carry in their EXIF chunks."""
import os
import struct
import sys


def hostile(kind, size):
    """A crafted file from bench/hostile_gen.py (the benchmark's generator),
    made small enough for a seed: it starts the fuzzer where work or memory
    once grew faster than the input."""
    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "bench"))
    import hostile_gen
    return hostile_gen.make(kind, size)


def write_seeds(seeds, name="seed_{}"):
    """Writes each seed (bytes, or text as UTF-8) into the folder given as the
    script's argument, under `name` filled with the seed's key."""
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    for key, data in seeds.items():
        if isinstance(data, str):
            data = data.encode("utf-8")
        with open(os.path.join(out, name.format(key)), "wb") as f:
            f.write(data)


def tiff_with_make(orientation, make=b"Cam\x00"):
    """Little-endian: IFD0 with Orientation and an inline Make, no next IFD."""
    entries = struct.pack("<HHIHH", 0x0112, 3, 1, orientation, 0)
    entries += struct.pack("<HHI", 0x010F, 2, 4) + make
    return b"II*\x00" + struct.pack("<I", 8) + struct.pack("<H", 2) + entries + b"\x00\x00\x00\x00"


def own_tiff(orientation):
    """The 26-byte orientation-only TIFF the cleaners write."""
    return b"II*\x00\x08\x00\x00\x00\x01\x00" + struct.pack("<HHIHH", 0x0112, 3, 1, orientation, 0) + b"\x00" * 4
