// PNG cleaner: keeps the signature, every critical chunk and the ancillary
// chunks that change how the pixels look; drops everything else after noting
// what it held, and everything after IEND.
//
// File layout: 8-byte signature, then chunks of
//   length (4, big-endian) | type (4) | data (length) | CRC (4)
// Kept chunks are copied whole, CRC included and unchecked: a viewer that
// accepted the input accepts the same bytes again.
#include <zlib.h>

#include <algorithm>
#include <vector>

#include "clean/batch_memory.h"
#include "clean/cleaners.h"
#include "clean/exif.h"
#include "clean/png_inspect.h"
#include "core/fields.h"

namespace brisdal::clean {
namespace {

constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

// Ancillary chunks that describe the image itself (colour, transparency,
// geometry, animation, palette statistics) and carry nothing personal.
constexpr char kKeptAncillary[][5] = {
    "acTL", "bKGD", "cHRM", "cICP", "fcTL", "fdAT", "gAMA", "gIFg", "gIFt", "gIFx",
    "hIST", "iCCP", "oFFs", "pCAL", "pHYs", "sBIT", "sCAL", "sPLT", "sRGB", "tRNS",
};

bool kept(ByteView type) {
    // Bit 5 of the first type byte clear (an uppercase letter) marks a chunk
    // a decoder must understand; dropping one would break the image.
    if (type[0] >= 'A' && type[0] <= 'Z') return true;
    return std::any_of(std::begin(kKeptAncillary), std::end(kKeptAncillary),
                       [&](const char* t) { return isChunkType(type, t); });
}

// A complete eXIf chunk holding only the orientation; its CRC covers type and
// data as usual.
Bytes orientationChunk(int orientation) {
    Bytes tiff = minimalOrientationTIFF(orientation);
    Bytes c;
    c.reserve(12 + tiff.size());
    putBE32(c, static_cast<uint32_t>(tiff.size()));
    append(c, viewOf("eXIf"));
    append(c, tiff);
    putBE32(c, static_cast<uint32_t>(crc32(0, c.data() + 4, static_cast<uInt>(c.size() - 4))));
    return c;
}

}  // namespace

CleanOutput cleanPNG(ByteView in, Bytes room) {
    if (in.size() < 20 || !std::equal(std::begin(kSignature), std::end(kSignature), in.begin()))
        return cleanFailure(Error::of(errNotPNG));

    CleanOutput o;
    findings& f = o.found;
    // The kept chunks as runs of the input, written out once at the end: the
    // orientation chunk then goes in without moving what follows it.
    std::vector<ByteView> runs;
    auto keep = [&](ByteView chunk) {
        if (!runs.empty() && runs.back().data() + runs.back().size() == chunk.data())
            runs.back() = ByteView(runs.back().data(), runs.back().size() + chunk.size());
        else
            runs.push_back(chunk);
    };

    // Where the first dropped eXIf chunk stood, as the index of the run it
    // comes before: the orientation goes back there, once, after every chunk
    // has been seen (a later eXIf with a valid orientation wins, as in the
    // other formats). A dropped chunk always ends a run, so no run spans it.
    constexpr size_t kNone = SIZE_MAX;
    size_t exifAt = kNone;

    Reader r(in);
    r.skip(8);
    bool ended = false;
    for (;;) {
        if (ended) {
            if (!r.atEnd()) {
                f.trailer = true;
                f.anyMetadata = true;
            }
            break;
        }
        if (r.remaining() < 12) return cleanFailure(Error::of(errTruncated));
        size_t start = r.pos();
        uint32_t n = r.be32();
        ByteView type = r.bytes(4);
        if (!r.has(uint64_t{n} + 4)) return cleanFailure(Error::of(errTruncated));
        ByteView data = r.bytes(n);
        r.skip(4);
        if (isChunkType(type, "IEND")) ended = true;

        if (kept(type)) {
            keep(in.subspan(start, r.pos() - start));
            if (isChunkType(type, "iCCP")) f.colorProfile = true;
            continue;
        }
        if (isChunkType(type, "eXIf")) {
            if (exifAt == kNone) exifAt = runs.size();
            if (int own = ownOrientationTIFF(data)) {
                f.orientation = own;
                continue;
            }
        }
        notePNGChunk(type, data, f);
    }

    // Only eXIf chunks can give an orientation, so one from 2 to 8 always has
    // a place to go back to; 1 is upright and needs no chunk.
    Bytes chunk;
    if (exifAt != kNone && turnsPicture(f.orientation)) chunk = orientationChunk(f.orientation);
    size_t total = sizeof kSignature + chunk.size();
    for (ByteView run : runs) total += run.size();
    Bytes& out = o.bytes;
    out = std::move(room);
    reserveLarge(out, total);
    append(out, ByteView(kSignature));
    for (size_t i = 0; i <= runs.size(); ++i) {
        if (i == exifAt) append(out, chunk);
        if (i < runs.size()) append(out, runs[i]);
    }
    return o;
}

}  // namespace brisdal::clean
