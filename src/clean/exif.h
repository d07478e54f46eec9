#pragma once
// Inspection of EXIF blocks (their TIFF structure) before a cleaner drops
// them: sets the matching flags of the caller's findings record and picks up
// the main image's orientation. Never fails, never changes the bytes.
#include "clean/findings.h"
#include "core/bytes.h"

namespace brisdal::clean {

// `tiff` begins with the TIFF header (any six-byte EXIF identifier removed).
void parseTIFF(ByteView tiff, findings& f);
// "Exif" in any ASCII letter case followed by two zero bytes.
bool isExifPrefix(ByteView b);

// The 26-byte little-endian TIFF structure holding only an orientation:
// header, one directory with the single entry 0x0112 SHORT 1 = o, no next.
Bytes minimalOrientationTIFF(int orientation);
// The orientation (2 to 8) when `data` is exactly such a structure, else 0:
// a block the cleaners wrote themselves.
int ownOrientationTIFF(ByteView data);

// Locates the value of one directory entry whose 4-byte value field starts at
// `valuePos`: in the field itself when it takes at most 4 bytes, otherwise at
// the offset the field holds. False (and `value` untouched) when the type has
// no size, the count is 0 or implausibly large, or the bytes lie outside.
bool tiffValue(ByteView tiff, uint16_t type, uint32_t count, uint64_t valuePos, bool little, ByteView& value);

// True when bytes remain after trimming 0x00, space, tab, CR and LF from both
// ends, i.e. when at least one byte is none of these.
bool nonBlankValue(ByteView v);

}  // namespace brisdal::clean
