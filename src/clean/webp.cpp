// WebP cleaner: rebuilds the RIFF container without its "EXIF" and "XMP "
// chunks and clears their announcement bits in the "VP8X" header chunk. Image,
// animation and colour-profile chunks, and chunks nobody here knows, pass
// through unchanged.
#include <algorithm>
#include <cstring>

#include "clean/batch_memory.h"
#include "clean/cleaners.h"
#include "clean/exif.h"
#include "clean/xmp.h"
#include "clean/webp_container.h"
#include "core/fields.h"

namespace brisdal::clean {
namespace {

// "VP8X" flag byte: 0x20 ICC profile, 0x10 alpha, 0x08 EXIF, 0x04 XMP, 0x02 animation.
constexpr uint8_t kFlagExif = 0x08;
constexpr uint8_t kKeepFlags = 0xF3;  // all but EXIF and XMP

// A chunk as the cleaner handles it internally: a view of its payload, into
// the input or into a small buffer of ours (the changed "VP8X", the written
// "EXIF"). The image payload is thus copied once, straight into the output,
// instead of once into a webpChunk and once more into the file.
struct ChunkRef {
    std::string_view id;
    ByteView data;
};

Bytes writeRefs(const std::vector<ChunkRef>& chunks, Bytes room) {
    size_t body = 4;  // "WEBP"
    for (const ChunkRef& c : chunks) body += 8 + c.data.size() + (c.data.size() & 1);
    Bytes out = std::move(room);
    reserveLarge(out, 8 + body);
    append(out, viewOf("RIFF"));
    putLE32(out, static_cast<uint32_t>(body));
    append(out, viewOf("WEBP"));
    for (const ChunkRef& c : chunks) {
        for (size_t i = 0; i < 4; ++i) out.push_back(i < c.id.size() ? uint8_t(c.id[i]) : 0);
        putLE32(out, static_cast<uint32_t>(c.data.size()));
        append(out, c.data);
        if (c.data.size() & 1) out.push_back(0);
    }
    return out;
}

}  // namespace

Bytes writeWebP(const std::vector<webpChunk>& chunks, Bytes room) {
    std::vector<ChunkRef> refs;
    refs.reserve(chunks.size());
    for (const webpChunk& c : chunks) refs.push_back({c.id, c.data});
    return writeRefs(refs, std::move(room));
}

CleanOutput cleanWebP(ByteView in, Bytes room) {
    if (in.size() < 12 || std::memcmp(in.data(), "RIFF", 4) != 0 || std::memcmp(in.data() + 8, "WEBP", 4) != 0)
        return cleanFailure(Error::of(errNotWebP));

    CleanOutput o;
    findings& f = o.found;

    // The RIFF size field is not trusted: the walk runs to the physical end,
    // so chunks appended behind a stale size are seen (and cleaned) too.
    std::vector<ChunkRef> chunks;
    Reader r(in);
    r.skip(12);
    while (r.remaining() >= 8) {
        ByteView id = r.bytes(4);
        uint32_t n = r.le32();
        if (!r.has(n)) return cleanFailure(Error::of(errTruncated));
        chunks.push_back({textOf(id), r.bytes(n)});
        // Odd payloads are padded to even length; some writers leave the final
        // pad byte off, which readers accept.
        if ((n & 1) && !r.atEnd()) r.skip(1);
    }
    if (!r.atEnd()) {  // 1 to 7 bytes: too short for a chunk, so appended by something else
        f.trailer = true;
        f.anyMetadata = true;
    }

    constexpr size_t kNone = SIZE_MAX;
    std::vector<ChunkRef> kept;
    kept.reserve(chunks.size() + 1);
    std::vector<Bytes> headers;  // changed copies of "VP8X" payloads; moving a Bytes keeps its buffer
    size_t exifAt = kNone;       // where the first dropped "EXIF" stood among the kept chunks
    size_t vp8x = kNone;         // the first "VP8X" that has a flag byte
    for (ChunkRef c : chunks) {
        if (c.id == "VP8X") {
            if (!c.data.empty()) {
                headers.emplace_back(c.data.begin(), c.data.end());
                headers.back()[0] &= kKeepFlags;
                c.data = headers.back();
                if (vp8x == kNone) vp8x = headers.size() - 1;
            }
        } else if (c.id == "XMP ") {
            noteXMP(c.data, f);
            continue;
        } else if (c.id == "EXIF") {
            if (exifAt == kNone) exifAt = kept.size();
            if (int own = ownOrientationTIFF(c.data)) {
                f.orientation = own;
            } else {
                parseTIFF(isExifPrefix(c.data) ? c.data.subspan(6) : c.data, f);
                f.anyMetadata = true;
            }
            continue;
        } else if (c.id == "ICCP") {
            f.colorProfile = true;
        }
        kept.push_back(c);
    }
    if (kept.empty()) return cleanFailure(Error::of(errNotWebP));

    Bytes orientation;
    if (vp8x == kNone) {
        // A simple-format file (no "VP8X", or one too short to hold its flag
        // byte) has no way to announce an "EXIF" chunk, and readers ignore one
        // that is not announced; turning the file into the extended format
        // would mean inventing a canvas header. So the orientation is lost
        // here, and the report must not claim it was kept: this is the one
        // place a findings field is ever cleared.
        f.orientation = 0;
    } else if (exifAt != kNone && turnsPicture(f.orientation)) {
        headers[vp8x][0] |= kFlagExif;
        orientation = minimalOrientationTIFF(f.orientation);
        kept.insert(kept.begin() + static_cast<ptrdiff_t>(exifAt), ChunkRef{"EXIF", orientation});
    }
    o.bytes = writeRefs(kept, std::move(room));
    return o;
}

}  // namespace brisdal::clean
