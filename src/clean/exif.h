#pragma once
// Inspection of EXIF (TIFF structure) and XMP blocks before a cleaner drops
// them: sets the matching flags of the caller's findings record and picks up
// the main image's orientation. Never fails, never changes the bytes.
#include "clean/findings.h"
#include "core/bytes.h"

namespace brisdal::clean {

// `tiff` begins with the TIFF header (any six-byte EXIF identifier removed).
void parseTIFF(ByteView tiff, findings& f);
// Scans an XMP packet for sensitive properties.
void noteXMP(ByteView packet, findings& f);
// "Exif" in any ASCII letter case followed by two zero bytes.
bool isExifPrefix(ByteView b);

// The 26-byte little-endian TIFF structure holding only an orientation:
// header, one directory with the single entry 0x0112 SHORT 1 = o, no next.
Bytes minimalOrientationTIFF(int orientation);

}  // namespace brisdal::clean
