#!/usr/bin/env python3
"""Assembles the window's four Direct3D shaders (shader model 4.0) into DXBC
containers and writes them as a C++ table.

The program compiles its HLSL with d3dcompiler_47.dll when that works; these
blobs are what it falls back to where the compiler cannot compile (Wine built
without an HLSL front end). They do what the HLSL texts next to them in
d3d11_windows.cpp and in Dear ImGui's DX11 renderer say.

Usage: assemble.py <output.inc>
"""
import hashlib
import struct
import sys

# --- operands ---------------------------------------------------------------
TEMP, INPUT, OUTPUT, IMM32, SAMPLER, RESOURCE, CBUF = 0, 1, 2, 4, 6, 7, 8
COMP = {"x": 0, "y": 1, "z": 2, "w": 3}


def _mask(m):
    return sum(1 << COMP[c] for c in m)


def _swz(s):
    s = (s + s[-1] * 4)[:4]
    return sum(COMP[c] << (2 * i) for i, c in enumerate(s))


def dst(kind, reg, mask="xyzw"):
    # 4 components, mask mode, 1-D immediate index
    return [2 | (_mask(mask) << 4) | (kind << 12) | (1 << 20), reg]


def src(kind, reg, swz="xyzw"):
    if len(swz) == 1:  # select one component
        return [2 | (2 << 2) | (COMP[swz] << 4) | (kind << 12) | (1 << 20), reg]
    return [2 | (1 << 2) | (_swz(swz) << 4) | (kind << 12) | (1 << 20), reg]


def cbuf(slot, index, swz="xyzw"):
    return [2 | (1 << 2) | (_swz(swz) << 4) | (CBUF << 12) | (2 << 20), slot, index]


def f32(v):
    return struct.unpack("<I", struct.pack("<f", v))[0]


def imm(*vals):
    words = [v if isinstance(v, int) else f32(v) for v in vals]
    if len(words) == 1:
        return [1 | (IMM32 << 12)] + words
    return [2 | (IMM32 << 12)] + words


def no_comp(kind, reg):
    return [(kind << 12) | (1 << 20), reg]


# --- instructions -----------------------------------------------------------
OP = dict(add=0, and_=1, exp=25, ftoi=27, ge=29, ishl=41, ld=45, log=47, mad=50, mov=54, movc=55, mul=56,
          ret=62, sample=69, utof=86, dcl_resource=88, dcl_constantbuffer=89, dcl_sampler=90, dcl_input=95,
          dcl_input_sgv=96, dcl_input_ps=98, dcl_input_ps_siv=100, dcl_output=101, dcl_output_siv=103,
          dcl_temps=104)


def ins(name, *operands, control=0):
    body = [w for op in operands for w in op]
    return [OP[name] | (control << 11) | ((1 + len(body)) << 24)] + body


def program(kind, code):  # kind: 0 pixel, 1 vertex
    words = [w for i in code for w in i]
    return [(kind << 16) | 0x40, len(words) + 2] + words


# --- signatures -------------------------------------------------------------
def signature(elements):
    """elements: (name, index, sysval, comptype, register, mask, rwmask)"""
    head = struct.pack("<II", len(elements), 8)
    table_size = 24 * len(elements)
    names = b""
    offsets = {}
    for e in elements:
        if e[0] not in offsets:
            offsets[e[0]] = 8 + table_size + len(names)
            names += e[0].encode() + b"\0"
    table = b""
    for name, index, sysval, comptype, reg, mask, rw in elements:
        table += struct.pack("<IIIIIBBH", offsets[name], index, sysval, comptype, reg, mask, rw, 0)
    data = head + table + names
    return data + b"\xab" * (-len(data) % 4)


UINT, FLOAT = 1, 3
SV_POSITION, SV_VERTEX_ID, SV_TARGET = 1, 6, 64


# --- container and its checksum (MD5 with its own padding) -------------------
def _md5_transform(state, block):
    import math
    K = [int(abs(math.sin(i + 1)) * 2**32) & 0xFFFFFFFF for i in range(64)]
    R = [7, 12, 17, 22] * 4 + [5, 9, 14, 20] * 4 + [4, 11, 16, 23] * 4 + [6, 10, 15, 21] * 4
    X = struct.unpack("<16I", block)
    a, b, c, d = state
    for i in range(64):
        if i < 16:
            f, g = (b & c) | (~b & d), i
        elif i < 32:
            f, g = (d & b) | (~d & c), (5 * i + 1) % 16
        elif i < 48:
            f, g = b ^ c ^ d, (3 * i + 5) % 16
        else:
            f, g = c ^ (b | ~d), (7 * i) % 16
        f = (f + a + K[i] + X[g]) & 0xFFFFFFFF
        a, d, c = d, c, b
        b = (b + ((f << R[i]) | (f >> (32 - R[i])))) & 0xFFFFFFFF
    return [(s + v) & 0xFFFFFFFF for s, v in zip(state, (a, b, c, d))]


INIT = [0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476]


def _md5(data):  # plain MD5, to check the transform against hashlib
    msg = data + b"\x80" + b"\0" * (-(len(data) + 9) % 64) + struct.pack("<Q", len(data) * 8)
    st = INIT
    for i in range(0, len(msg), 64):
        st = _md5_transform(st, msg[i:i + 64])
    return struct.pack("<4I", *st)


def dxbc_checksum(data):
    n = len(data)
    bits = n * 8
    tail = (bits >> 2) | 1
    st = INIT
    full = n - n % 64
    for i in range(0, full, 64):
        st = _md5_transform(st, data[i:i + 64])
    rest = data[full:]
    if len(rest) >= 56:
        st = _md5_transform(st, (rest + b"\x80").ljust(64, b"\0"))
        st = _md5_transform(st, struct.pack("<I", bits) + b"\0" * 56 + struct.pack("<I", tail))
    else:
        block = (struct.pack("<I", bits) + rest + b"\x80").ljust(60, b"\0") + struct.pack("<I", tail)
        st = _md5_transform(st, block)
    return struct.pack("<4I", *st)


def container(chunks):
    header = 4 + 16 + 4 + 4 + 4 + 4 * len(chunks)
    body = b""
    offsets = []
    for tag, data in chunks:
        offsets.append(header + len(body))
        body += tag + struct.pack("<I", len(data)) + data
    total = header + len(body)
    after_checksum = struct.pack("<III", 1, total, len(chunks)) + struct.pack("<%dI" % len(chunks), *offsets) + body
    return b"DXBC" + dxbc_checksum(after_checksum) + after_checksum


def shader(isgn, osgn, prog):
    code = struct.pack("<%dI" % len(prog), *prog)
    return container([(b"ISGN", signature(isgn)), (b"OSGN", signature(osgn)), (b"SHDR", code)])


# --- the shaders --------------------------------------------------------------
def imgui_vs():
    # out.pos = ProjectionMatrix * float4(pos, 0, 1); out.col = col; out.uv = uv
    code = [
        ins("dcl_constantbuffer", cbuf(0, 4)),
        ins("dcl_input", dst(INPUT, 0, "xy")),
        ins("dcl_input", dst(INPUT, 1)),
        ins("dcl_input", dst(INPUT, 2, "xy")),
        ins("dcl_output_siv", dst(OUTPUT, 0), [SV_POSITION]),
        ins("dcl_output", dst(OUTPUT, 1)),
        ins("dcl_output", dst(OUTPUT, 2, "xy")),
        ins("dcl_temps", [1]),
        ins("mul", dst(TEMP, 0), cbuf(0, 1), src(INPUT, 0, "yyyy")),
        ins("mad", dst(TEMP, 0), cbuf(0, 0), src(INPUT, 0, "xxxx"), src(TEMP, 0)),
        ins("add", dst(OUTPUT, 0), src(TEMP, 0), cbuf(0, 3)),
        ins("mov", dst(OUTPUT, 1), src(INPUT, 1)),
        ins("mov", dst(OUTPUT, 2, "xy"), src(INPUT, 2, "xyxx")),
        ins("ret"),
    ]
    isgn = [("POSITION", 0, 0, FLOAT, 0, 0x3, 0x3), ("COLOR", 0, 0, FLOAT, 1, 0xF, 0xF),
            ("TEXCOORD", 0, 0, FLOAT, 2, 0x3, 0x3)]
    osgn = [("SV_POSITION", 0, SV_POSITION, FLOAT, 0, 0xF, 0x0), ("COLOR", 0, 0, FLOAT, 1, 0xF, 0x0),
            ("TEXCOORD", 0, 0, FLOAT, 2, 0x3, 0xC)]
    return shader(isgn, osgn, program(1, code))


PS_IN = [("SV_POSITION", 0, SV_POSITION, FLOAT, 0, 0xF, 0x0), ("COLOR", 0, 0, FLOAT, 1, 0xF, 0xF),
         ("TEXCOORD", 0, 0, FLOAT, 2, 0x3, 0x3)]
PS_OUT = [("SV_Target", 0, SV_TARGET, FLOAT, 0, 0xF, 0x0)]


def imgui_ps():
    # col * texture0.Sample(sampler0, uv)
    code = [
        ins("dcl_sampler", no_comp(SAMPLER, 0)),
        ins("dcl_resource", no_comp(RESOURCE, 0), [0x5555], control=3),  # texture2d, float4
        ins("dcl_input_ps", dst(INPUT, 1), control=2),                    # linear
        ins("dcl_input_ps", dst(INPUT, 2, "xy"), control=2),
        ins("dcl_output", dst(OUTPUT, 0)),
        ins("dcl_temps", [1]),
        ins("sample", dst(TEMP, 0), src(INPUT, 2, "xyxx"), src(RESOURCE, 0), no_comp(SAMPLER, 0)),
        ins("mul", dst(OUTPUT, 0), src(TEMP, 0), src(INPUT, 1)),
        ins("ret"),
    ]
    return shader(PS_IN, PS_OUT, program(0, code))


def composite_vs():
    # a triangle covering the screen from the vertex number alone
    code = [
        ins("dcl_input_sgv", dst(INPUT, 0, "x"), [SV_VERTEX_ID]),
        ins("dcl_output_siv", dst(OUTPUT, 0), [SV_POSITION]),
        ins("dcl_temps", [1]),
        ins("ishl", dst(TEMP, 0, "x"), src(INPUT, 0, "x"), imm(1)),
        ins("and_", dst(TEMP, 0, "x"), src(TEMP, 0, "x"), imm(2)),
        ins("and_", dst(TEMP, 0, "y"), src(INPUT, 0, "x"), imm(2)),
        ins("utof", dst(TEMP, 0, "xy"), src(TEMP, 0, "xyxx")),
        ins("mad", dst(OUTPUT, 0, "xy"), src(TEMP, 0, "xyxx"), imm(2.0, -2.0, 0.0, 0.0), imm(-1.0, 1.0, 0.0, 0.0)),
        ins("mov", dst(OUTPUT, 0, "zw"), imm(0.0, 0.0, 0.0, 1.0)),
        ins("ret"),
    ]
    isgn = [("SV_VertexID", 0, SV_VERTEX_ID, UINT, 0, 0x1, 0x1)]
    osgn = [("SV_Position", 0, SV_POSITION, FLOAT, 0, 0xF, 0x0)]
    return shader(isgn, osgn, program(1, code))


def composite_ps():
    # the texel at this pixel, sRGB-decoded to linear light
    lo = 1.0 / 12.92
    code = [
        ins("dcl_resource", no_comp(RESOURCE, 0), [0x5555], control=3),
        ins("dcl_input_ps_siv", dst(INPUT, 0, "xy"), [SV_POSITION], control=4),  # linear noperspective
        ins("dcl_output", dst(OUTPUT, 0)),
        ins("dcl_temps", [4]),
        ins("ftoi", dst(TEMP, 0, "xy"), src(INPUT, 0, "xyxx")),
        ins("mov", dst(TEMP, 0, "zw"), imm(0, 0, 0, 0)),
        ins("ld", dst(TEMP, 0), src(TEMP, 0), src(RESOURCE, 0)),
        ins("mul", dst(TEMP, 1, "xyz"), src(TEMP, 0, "xyzx"), imm(lo, lo, lo, 0.0)),
        ins("mad", dst(TEMP, 2, "xyz"), src(TEMP, 0, "xyzx"), imm(1 / 1.055, 1 / 1.055, 1 / 1.055, 0.0),
            imm(0.055 / 1.055, 0.055 / 1.055, 0.055 / 1.055, 0.0)),
        ins("log", dst(TEMP, 2, "xyz"), src(TEMP, 2, "xyzx")),
        ins("mul", dst(TEMP, 2, "xyz"), src(TEMP, 2, "xyzx"), imm(2.4, 2.4, 2.4, 0.0)),
        ins("exp", dst(TEMP, 2, "xyz"), src(TEMP, 2, "xyzx")),
        ins("ge", dst(TEMP, 3, "xyz"), imm(0.04045, 0.04045, 0.04045, 0.0), src(TEMP, 0, "xyzx")),
        ins("movc", dst(OUTPUT, 0, "xyz"), src(TEMP, 3, "xyzx"), src(TEMP, 1, "xyzx"), src(TEMP, 2, "xyzx")),
        ins("mov", dst(OUTPUT, 0, "w"), src(TEMP, 0, "w")),
        ins("ret"),
    ]
    isgn = [("SV_Position", 0, SV_POSITION, FLOAT, 0, 0xF, 0x3)]
    return shader(isgn, PS_OUT, program(0, code))


def main():
    for sample in (b"", b"abc", bytes(range(200))):
        assert _md5(sample) == hashlib.md5(sample).digest(), "MD5 transform is wrong"
    table = [
        ("imguiVS", "vs_4_0", "ProjectionMatrix", imgui_vs()),
        ("imguiPS", "ps_4_0", "texture0.Sample", imgui_ps()),
        ("compositeVS", "vs_4_0", "SV_VertexID", composite_vs()),
        ("compositePS", "ps_4_0", "frame.Load", composite_ps()),
    ]
    out = ["// Generated by assemble.py; do not edit.", ""]
    for name, _, _, blob in table:
        out.append("alignas(4) static const unsigned char %s[%d] = {" % (name, len(blob)))
        for i in range(0, len(blob), 16):
            out.append("    " + ", ".join("0x%02x" % b for b in blob[i:i + 16]) + ",")
        out.append("};")
    out.append("")
    out.append("static const precompiledShader precompiledShaders[] = {")
    for name, target, marker, blob in table:
        out.append('    {"%s", "%s", %s, sizeof %s},' % (target, marker, name, name))
    out.append("};")
    with open(sys.argv[1], "w") as f:
        f.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
