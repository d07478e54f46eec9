#pragma once
// Builders shared by the format tests: byte strings written as text, joined
// pieces, the findings a case expects, and the two small TIFF blocks the
// cleaners meet most. The TIFF blocks are spelled out byte by byte on purpose,
// so the tests do not check the program against its own writer.
#include <initializer_list>
#include <string_view>

#include "clean/findings.h"
#include "core/bytes.h"

namespace brisdal::clean::fixture {

inline Bytes B(std::string_view s) { return Bytes(s.begin(), s.end()); }

inline Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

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
    return {0x49, 0x49, 0x2A, 0x00, 0x08, 0x00, 0x00, 0x00, 0x02, 0x00, 0x12, 0x01, 0x03, 0x00,
            0x01, 0x00, 0x00, 0x00, o,    0x00, 0x00, 0x00, 0x0F, 0x01, 0x02, 0x00, 0x04, 0x00,
            0x00, 0x00, 'C',  'a',  'm',  0x00, 0x00, 0x00, 0x00, 0x00};
}

// The 26-byte orientation-only TIFF the cleaners write:
//   49 49 2A 00 08 00 00 00 | 01 00 | 12 01 03 00 01 00 00 00 o 00 00 00 | 00 00 00 00
inline Bytes ownTIFF(uint8_t o) {
    return {0x49, 0x49, 0x2A, 0x00, 0x08, 0x00, 0x00, 0x00, 0x01, 0x00, 0x12, 0x01, 0x03,
            0x00, 0x01, 0x00, 0x00, 0x00, o,    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
}

}  // namespace brisdal::clean::fixture
