#pragma once
// The numbers that render an HDR gain map, read from the bytes a camera
// wrote and written again by the cleaner: the ISO 21496-1 metadata (a JPEG
// APP2 segment, a HEIF "tmap" item) and the fractions in which it and
// Apple's maker note store them. Nothing of the input is copied: every field
// written is one the reader understood as a number of plausible size, and a
// structure that does not read that way is not kept at all.
#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "core/bytes.h"

namespace brisdal::clean {

// A fraction as it will be written. Every value that renders a gain map is a
// small number (a few stops of headroom, a gamma near 1), so one beyond
// kGainMapMaxValue is no such value. A denominator up to
// kGainMapKeptDenominator is written as stored; a larger one (room for four
// bytes of anything) is replaced by the closest fraction whose denominator is
// at most kGainMapRoundedDenominator, which differs by less than a
// millionth of a millionth for the values met. Either way the denominator's
// top byte is zero, so no run of more than seven printable bytes survives
// in a numerator and denominator written side by side.
struct GainMapFraction {
    int64_t n = 0;
    uint32_t d = 1;

    double value() const { return double(n) / double(d); }
    bool operator==(const GainMapFraction&) const = default;
};
inline constexpr int64_t kGainMapMaxValue = 1024;
inline constexpr uint32_t kGainMapKeptDenominator = 0xFFFFFF;
inline constexpr uint32_t kGainMapRoundedDenominator = 1u << 21;  // numerators stay within 32 bits

// n / d as a fraction within the bounds: unchanged when d is small enough
// already, otherwise the closest fraction with a small denominator. Nothing
// when d is 0 or the value is out of range.
std::optional<GainMapFraction> gainMapFraction(int64_t n, uint64_t d);
// The same for a value stored as a floating-point number.
std::optional<GainMapFraction> gainMapFraction(double v);

// ISO 21496-1 GainMapMetadata, from minimum_version on, as version 0 of the
// standard defines it. The per-channel numbers are for one channel or three.
struct IsoGainMapChannel {
    GainMapFraction min, max, gamma, baseOffset, alternateOffset;
    bool operator==(const IsoGainMapChannel&) const = default;
};
struct IsoGainMapMetadata {
    bool multichannel = false;
    bool useBaseColourSpace = false;
    bool backwardDirection = false;
    bool commonDenominator = false;  // one denominator for every fraction
    GainMapFraction baseHeadroom, alternateHeadroom;
    std::array<IsoGainMapChannel, 3> channels;  // the first one, or all three

    size_t channelCount() const { return multichannel ? 3 : 1; }
    bool operator==(const IsoGainMapMetadata&) const = default;
};

// The metadata in `b`, which must be exactly as long as its flags announce.
// Nothing for a version other than 0, a field out of range, a zero
// denominator or gamma, or any byte beyond the numbers.
std::optional<IsoGainMapMetadata> readIsoGainMap(ByteView b);
// The bytes for `m`: as long as the structure it was read from.
Bytes writeIsoGainMap(const IsoGainMapMetadata& m);
// `b` read and written again; empty when it does not read.
Bytes rewriteIsoGainMap(ByteView b);

// The version alone (minimum_version 0, writer_version any), as the primary
// image of a JPEG carries it; the cleaner writes it as four zero bytes.
inline constexpr size_t kIsoGainMapVersionSize = 4;
bool isIsoGainMapVersion(ByteView b);

// A HEIF "tmap" item's data: a version byte (0), then the metadata. Writes
// it anew into `dst`, as long as `src`; false, and `dst` untouched, when it
// does not read.
bool rewriteToneMap(ByteView src, std::span<uint8_t> dst);

}  // namespace brisdal::clean
