#pragma once
// Builders shared by the format tests: byte strings written as text, joined
// pieces, big-endian fields and ISO boxes, the findings a case expects, and the two small TIFF blocks the
// cleaners meet most. The TIFF blocks are spelled out byte by byte on purpose,
// so the tests do not check the program against its own writer.
#include <initializer_list>
#include <string_view>

#include "core/bytes.h"
#include "formats/findings.h"

namespace brisdal::clean::fixture {

inline Bytes B(std::string_view s) { return Bytes(s.begin(), s.end()); }

inline Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

inline Bytes be16(uint16_t v) {
    Bytes b;
    putBE16(b, v);
    return b;
}
inline Bytes be32(uint32_t v) {
    Bytes b;
    putBE32(b, v);
    return b;
}
inline Bytes be64(uint64_t v) { return cat({be32(uint32_t(v >> 32)), be32(uint32_t(v))}); }
inline Bytes zeros(size_t n) { return Bytes(n, 0); }

// The smallest whole ICC profile: a 128-byte header that declares its size
// and carries the "acsp" signature, and a tag table of one entry pointing at
// `tail`, the profile's only data.
inline Bytes iccProfile(const Bytes& tail = {'d', 'a', 't', 'a'}) {
    Bytes p = be32(uint32_t(128 + 4 + 12 + tail.size()));
    p.resize(36, 0);
    p.insert(p.end(), {'a', 'c', 's', 'p'});
    p.resize(128, 0);
    for (const Bytes& b : {be32(1), Bytes{'d', 'e', 's', 'c'}, be32(128 + 4 + 12), be32(uint32_t(tail.size())), tail})
        p.insert(p.end(), b.begin(), b.end());
    return p;
}

// An ISO box: size (BE32) | type | payload
inline Bytes box(std::string_view type, const Bytes& payload) {
    Bytes b = be32(uint32_t(8 + payload.size()));
    append(b, viewOf(type));
    append(b, payload);
    return b;
}
// A JPEG segment: ff mm LL LL payload
inline Bytes seg(uint8_t marker, std::string_view payload) {
    Bytes s = {0xFF, marker};
    putBE16(s, uint16_t(payload.size() + 2));
    append(s, viewOf(payload));
    return s;
}
inline Bytes seg(uint8_t marker, const Bytes& payload) { return seg(marker, textOf(payload)); }
// The head of a full box: version | flags (3 bytes)
inline Bytes full(uint8_t version) { return {version, 0, 0, 0}; }

// The identifier of XMP packets in "uuid" boxes.
inline constexpr uint8_t kXMPUUID[16] = {0xBE, 0x7A, 0xCF, 0xCB, 0x97, 0xA9, 0x42, 0xE8,
                                         0x9C, 0x71, 0x99, 0x94, 0x91, 0xE3, 0xAF, 0xAC};

using Flag = bool findings::*;

inline findings want(std::initializer_list<Flag> flags, int orientation = 0) {
    findings f;
    for (Flag fl : flags) f.*fl = true;
    f.orientation = orientation;
    return f;
}

// Little-endian TIFF: IFD0 with Orientation = o and Make = "Cam" (inline).
//   49 49 2A 00 08 00 00 00 | 02 00 | 12 01 03 00 01 00 00 00 o 00 00 00
//   0F 01 02 00 04 00 00 00 'C' 'a' 'm' 00 | 00 00 00 00
inline Bytes tiffWithMake(uint8_t o) {
    return {0x49, 0x49, 0x2A, 0x00, 0x08, 0x00, 0x00, 0x00, 0x02, 0x00, 0x12, 0x01, 0x03,
            0x00, 0x01, 0x00, 0x00, 0x00, o,    0x00, 0x00, 0x00, 0x0F, 0x01, 0x02, 0x00,
            0x04, 0x00, 0x00, 0x00, 'C',  'a',  'm',  0x00, 0x00, 0x00, 0x00, 0x00};
}

// The 26-byte orientation-only TIFF the cleaners write:
//   49 49 2A 00 08 00 00 00 | 01 00 | 12 01 03 00 01 00 00 00 o 00 00 00 | 00 00 00 00
inline Bytes ownTIFF(uint8_t o) {
    return {0x49, 0x49, 0x2A, 0x00, 0x08, 0x00, 0x00, 0x00, 0x01, 0x00, 0x12, 0x01, 0x03,
            0x00, 0x01, 0x00, 0x00, 0x00, o,    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
}

// The coded pictures of a 1x1 pixel, as cwebp wrote them: a lossy key frame
// (a first partition of 13 bytes, one token partition) and a lossless stream
// (17 bytes, odd).
inline const Bytes kLossyPixel = {0xB0, 0x01, 0x00, 0x9D, 0x01, 0x2A, 0x01, 0x00, 0x01, 0x00, 0x02, 0x00, 0x34, 0x25,
                                  0xA0, 0x02, 0x74, 0xBA, 0x00, 0x04, 0x66, 0x80, 0x00, 0xFE, 0xEE, 0x76, 0x7F, 0xF7,
                                  0x06, 0x67, 0xD5, 0xD8, 0xE1, 0xFD, 0xCD, 0xC5, 0xB9, 0xFA, 0x14, 0x00, 0x00, 0x00};
inline const Bytes kLosslessPixel = {0x2F, 0x00, 0x00, 0x00, 0x00, 0x07, 0x50, 0xB3, 0xCE,
                                     0x34, 0xB3, 0xFF, 0x81, 0x88, 0xE8, 0x7F, 0x00};

}  // namespace brisdal::clean::fixture
