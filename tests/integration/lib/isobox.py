"""The boxes of HEIF and movie files, for the tests' own readers and the
fixtures they build by hand: a reader apart from the cleaner's, so that a
fault in one is not hidden by the same fault in the other."""
import struct


def box(kind, payload):
    return struct.pack(">I4s", 8 + len(payload), kind) + payload


def num(d, p, n):
    """The big-endian number of n bytes at p, and the position after it."""
    return int.from_bytes(d[p:p + n], "big"), p + n


def boxes(d, start, end):
    """The boxes in d[start:end] as (kind, start, payload start, end), as
    their headers declare them: a size of 0 runs to `end`, a size of 1 is
    followed by a 64-bit one. Sizes are taken as they stand; a reader that
    must not step past `end` checks what it is given."""
    p = start
    while end - p >= 8:
        size, kind = struct.unpack(">I4s", d[p:p + 8])
        head = 8
        if size == 1:
            size, head = struct.unpack(">Q", d[p + 8:p + 16])[0], 16
        elif size == 0:
            size = end - p
        yield kind, p, p + head, p + size
        p += size
