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

// A chunk type as one number, so that the per-chunk tests are integer
// compares: a file can be millions of chunks of twelve bytes.
constexpr uint32_t typeCode(const char (&t)[5]) {
    return uint32_t(uint8_t(t[0])) << 24 | uint32_t(uint8_t(t[1])) << 16 | uint32_t(uint8_t(t[2])) << 8 |
           uint32_t(uint8_t(t[3]));
}

// Ancillary chunks that describe the image itself (colour, brightness range,
// transparency, geometry, animation, palette statistics, the GIF blocks a
// converter carried over) and carry nothing personal.
constexpr uint32_t kKeptAncillary[] = {
    typeCode("acTL"), typeCode("bKGD"), typeCode("cHRM"), typeCode("cICP"), typeCode("cLLi"),
    typeCode("fcTL"), typeCode("fdAT"), typeCode("gAMA"), typeCode("gIFg"), typeCode("gIFt"),
    typeCode("gIFx"), typeCode("hIST"), typeCode("iCCP"), typeCode("mDCv"), typeCode("oFFs"),
    typeCode("pCAL"), typeCode("pHYs"), typeCode("sBIT"), typeCode("sCAL"), typeCode("sPLT"),
    typeCode("sRGB"), typeCode("tRNS"),
};

// Both walks ask this, so what is noted as removed is what the copy leaves out.
bool kept(uint32_t type, ByteView data) {
    // Bit 5 of the first type byte clear (an uppercase letter) marks a chunk
    // a decoder must understand; dropping one would break the image.
    const uint8_t first = uint8_t(type >> 24);
    if (first >= 'A' && first <= 'Z') return true;
    // A GIF application block is kept unless it is an XMP packet in disguise.
    if (type == typeCode("gIFx")) return !gIFxHoldsXMP(data);
    return std::find(std::begin(kKeptAncillary), std::end(kKeptAncillary), type) != std::end(kKeptAncillary);
}

// One chunk's place in the file, as the walk meets it.
struct ChunkAt {
    size_t start = 0;  // the length field
    size_t end = 0;    // after the CRC
    uint32_t type = 0;
    ByteView data;
};

// Reads the chunk at the reader's position; false when it runs past the end.
bool readChunk(Reader& r, ChunkAt& c) {
    if (r.remaining() < 12) return false;
    c.start = r.pos();
    const uint32_t n = r.be32();
    c.type = r.be32();
    if (!r.has(uint64_t{n} + 4)) return false;
    c.data = r.bytes(n);
    r.skip(4);
    c.end = r.pos();
    return true;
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

CleanOutput cleanPNG(ByteView in, Bytes room, size_t keepFrom) {
    if (in.size() < 20 || !std::equal(std::begin(kSignature), std::end(kSignature), in.begin()))
        return cleanFailure(Error::of(errNotPNG));

    CleanOutput o;
    findings& f = o.found;
    InflateBudget budget(in.size());

    // First walk: check the structure, note what the dropped chunks hold and
    // count what stays. The second walk below copies; keeping nothing per
    // chunk in between holds the memory to the input and its copy, however
    // many chunks there are.
    constexpr size_t kNone = SIZE_MAX;
    // Where the first dropped eXIf chunk stood: the orientation goes back
    // there, once, after every chunk has been seen (a later eXIf with a valid
    // orientation wins, as in the other formats).
    size_t exifAt = kNone;
    size_t keptBytes = 0;
    Reader r(in);
    r.skip(8);
    for (bool ended = false; !ended;) {
        ChunkAt c;
        if (!readChunk(r, c)) return cleanFailure(Error::of(errTruncated));
        ended = c.type == typeCode("IEND");
        if (kept(c.type, c.data)) {
            keptBytes += c.end - c.start;
            if (c.type == typeCode("iCCP")) f.colorProfile = true;
            continue;
        }
        if (c.type == typeCode("eXIf")) {
            if (exifAt == kNone) exifAt = c.start;
            if (int own = ownOrientationTIFF(c.data)) {
                // Ours, from an earlier cleaning: only the first comes back.
                f.orientation = own;
                if (c.start != exifAt) f.anyMetadata = true;
                continue;
            }
        }
        notePNGChunk(in.subspan(c.start + 4, 4), c.data, f, budget);
    }
    const size_t end = r.pos();
    if (!r.atEnd()) {
        f.trailer = true;
        f.anyMetadata = true;
    }

    // Only eXIf chunks can give an orientation, so one from 2 to 8 always has
    // a place to go back to; 1 is upright and needs no chunk.
    Bytes chunk;
    if (exifAt != kNone && turnsPicture(f.orientation)) chunk = orientationChunk(f.orientation);
    Bytes& out = o.bytes;
    out = std::move(room);
    reserveLarge(out, sizeof kSignature + ownBytesRoom(keptBytes, keepFrom) + chunk.size());
    append(out, ByteView(kSignature));
    // Second walk, over chunks known to be whole: kept chunks are copied (or
    // kept) in runs, each dropped chunk ends one.
    Reader w(in.first(end));
    w.skip(8);
    size_t run = w.pos();
    while (!w.atEnd()) {
        ChunkAt c;
        readChunk(w, c);
        if (kept(c.type, c.data)) continue;
        putInput(o, in, run, c.start - run, keepFrom);
        if (c.start == exifAt) append(out, chunk);
        run = c.end;
    }
    putInput(o, in, run, end - run, keepFrom);
    return o;
}

}  // namespace brisdal::clean
