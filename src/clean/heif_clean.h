#pragma once
// The pieces of the in-place HEIF cleaner, open to the tests and fuzzers.
//
// The cleaner never rebuilds the container: the output is a copy of the input
// in which only metadata bytes are overwritten (Exif items with a minimal Exif
// block, XMP items and XMP "uuid" payloads with zeros), so every box size and
// offset stays valid. It first plans every write and refuses the file unless
// it can be sure the writes touch nothing but metadata.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "clean/findings.h"
#include "core/bytes.h"
#include "core/error.h"

namespace brisdal::clean {

// A byte range of the file, start inclusive, end exclusive.
struct span {
    int64_t start = 0;
    int64_t end = 0;
    bool operator==(const span&) const = default;
};
// "{start end}", as diagnostics print it.
std::string formatSpan(span s);

enum class regionKind { exif, xmp };

// One metadata extent to rewrite.
struct region {
    span at;
    regionKind kind = regionKind::exif;
    uint32_t item = 0;
    // All zero bytes: cleaned before (by us, or empty to begin with). Left as
    // it is, but still kept clear of other items' data.
    bool clean = false;
};

// Everything the cleaner will change, and what it must not touch.
struct heifPlan {
    std::vector<region> regions;  // item order, extent order within an item
    std::vector<span> uuidSpans;  // XMP "uuid" payloads after the identifier, walk order
    std::vector<span> others;     // extents of all items that are not metadata
};

// Reads the structure and decides every write, with every safety check; on
// success the writes of `plan` are exactly what cleanHEIF changes (regions not
// marked clean, and the uuid spans).
Error planHEIF(ByteView in, heifPlan& plan);

// True when the bytes contain "x:xmpmeta" or "<?xpacket", in any letter case.
bool looksLikeXMP(ByteView b);

// The TIFF structure at `offset` of an Exif item extent, directly or behind
// the six-byte EXIF identifier; the view runs to the end of `b`.
std::optional<ByteView> tiffAt(ByteView b, uint64_t offset);

// Where the TIFF structure of one Exif item extent begins. Writers disagree
// on the layout: the standard one is a 32-bit offset followed by "Exif\0\0"
// and the TIFF header, others store the EXIF identifier or the bare TIFF
// structure, and some count the offset from the start of the field.
std::optional<ByteView> heifExifTIFF(ByteView b);

// Inspects the TIFF structure of one Exif item extent, if it has one.
void parseExifItem(ByteView b, findings& f);

// Overwrites one Exif item extent with 00 00 00 06 "Exif\0\0" and a minimal
// little-endian TIFF structure (holding only the orientation when it is 2 to
// 8), zeros after it; an extent too small for that becomes all zero. Fails
// for an extent shorter than 8 bytes.
Error writeEmptyExif(std::span<uint8_t> b, int orientation);

}  // namespace brisdal::clean
