#pragma once
// Inspection of EXIF blocks (their TIFF structure) before a cleaner drops
// them: sets the matching flags of the caller's findings record and picks up
// the main image's orientation. Never fails, never changes the bytes.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/bytes.h"
#include "formats/findings.h"

namespace brisdal::clean {

// `tiff` begins with the TIFF header (any six-byte EXIF identifier removed).
void parseTIFF(ByteView tiff, findings& f);
// "Exif" in any ASCII letter case followed by two zero bytes.
bool isExifPrefix(ByteView b);

// One numeric entry of an Apple maker note: its TIFF type and count as
// stored, and its value as the cleaner writes it, from the number read (a
// fraction with a small denominator, see gainmap.h), in the byte order of
// the maker note it came from.
struct AppleNumber {
    bool present = false;
    uint16_t type = 0;
    uint32_t count = 0;
    Bytes value;  // the one value, at most kAppleValueMax bytes

    bool operator==(const AppleNumber&) const = default;
};

// What of an Apple maker note stays: the two numbers with which an HDR
// screen renders an Apple gain map, tag 0x0021 (HDRHeadroom) and tag 0x0030
// (HDRGain), and the content identifier, tag 0x0011, that pairs the photo of
// a Live Photo with its video. Only a single value of a numeric type is taken
// for a number, only a UUID for the identifier; anything else in the maker
// note is never read into it.
struct AppleHdr {
    AppleNumber headroom;   // 0x0021
    AppleNumber gain;       // 0x0030
    std::string contentID;  // 0x0011: 36 characters (isContentIdentifier), or empty
    bool little = false;    // the maker note's byte order ("II" in its header)
    uint16_t version = 1;   // the two bytes behind "Apple iOS\0", big-endian

    bool present() const { return headroom.present || gain.present || !contentID.empty(); }
    // Just the identifier, for a picture whose HDR numbers go.
    AppleHdr identifierOnly() const {
        AppleHdr id;
        id.contentID = contentID;
        id.little = little;
        id.version = version;
        return id.present() ? id : AppleHdr{};
    }
    bool operator==(const AppleHdr&) const = default;
};

inline constexpr uint32_t kAppleValueMax = 8;  // one RATIONAL, SRATIONAL or DOUBLE

// A content identifier as Apple writes it, a UUID: 8-4-4-4-12 hexadecimal
// digits joined by hyphens. It is a random number that links only the two
// halves of one Live Photo; any other text in its place could carry anything.
bool isContentIdentifier(std::string_view s);

// The HDR numbers of the Apple maker note in a TIFF structure (`tiff` begins
// with the header): the MakerNote entry 0x927C of the EXIF directory, or of
// the main one, holding "Apple iOS\0", a 2-byte version, "MM" or "II" and a
// directory at byte 14 whose offsets count from the maker note's start.
// Bounded and silent on damaged input: whatever cannot be read is absent.
AppleHdr appleHdrOf(ByteView tiff);

// The TIFF structure the cleaners write. Without Apple numbers: the 26-byte
// little-endian form holding only an orientation (header, one directory with
// the single entry 0x0112 SHORT 1 = o, no next). With them: a big-endian form,
// laid out as iPhones write theirs, whose main directory holds the
// orientation (when from 1 to 8) and a pointer to an EXIF directory whose
// only entry is a minimal Apple maker note with just those numbers. The
// caller that must fit it into a given room checks the size.
Bytes minimalOrientationTIFF(int orientation, const AppleHdr& hdr = {});
// The orientation (2 to 8) when `data` is exactly the 26-byte form, else 0:
// a block the cleaners wrote themselves.
int ownOrientationTIFF(ByteView data);
// True when `data` is a structure minimalOrientationTIFF writes, in either
// form, followed by nothing but zero bytes (as in a HEIF item); `orientation`
// is then the one it holds (0 for none).
bool isOwnTIFF(ByteView data, int& orientation);

// Locates the value of one directory entry whose 4-byte value field starts at
// `valuePos`: in the field itself when it takes at most 4 bytes, otherwise at
// the offset the field holds. False (and `value` untouched) when the type has
// no size, the count is 0 or implausibly large, or the bytes lie outside.
bool tiffValue(ByteView tiff, uint16_t type, uint32_t count, uint64_t valuePos, bool little, ByteView& value);

// True when bytes remain after trimming 0x00, space, tab, CR and LF from both
// ends, i.e. when at least one byte is none of these.
bool nonBlankValue(ByteView v);

}  // namespace brisdal::clean
