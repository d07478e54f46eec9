"""The chunks of WebP files, for the fixtures the tests build by hand where
no tool writes what they need."""
import struct


def chunk(fourcc, data):
    return fourcc + struct.pack("<I", len(data)) + data + b"\0" * (len(data) % 2)


def chunks(body):
    """(fourcc, payload) of each chunk in a RIFF body, padding passed over."""
    at = 0
    while at + 8 <= len(body):
        n = struct.unpack("<I", body[at + 4:at + 8])[0]
        yield body[at:at + 4], body[at + 8:at + 8 + n]
        at += 8 + n + n % 2


def write(name, body):
    open(name, "wb").write(b"RIFF" + struct.pack("<I", len(body) + 4) + b"WEBP" + body)


def insert(src, dst, before, extra):
    """Writes src to dst with `extra` put in front of the first chunk whose
    fourcc is `before` (at the end when it is None)."""
    body = open(src, "rb").read()[12:]
    at = body.find(before) if before else len(body)
    write(dst, body[:at] + extra + body[at:])
