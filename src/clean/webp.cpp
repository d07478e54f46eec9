// WebP cleaner: rebuilds the RIFF container without its "EXIF", "XMP " and
// "LIST" chunks and clears the announcement bits of the first two in the
// "VP8X" header chunk. Image, animation and colour-profile chunks, and chunks
// nobody here knows, pass through unchanged; bytes behind the RIFF body go.
#include <algorithm>
#include <cstring>
#include <string_view>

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

// One entry of a "LIST" of type "INFO": a text the writer filled in, named
// by its FourCC. Technical entries (resolution, palette, sharpness) and ids
// nobody here knows count only as metadata.
void noteInfoEntry(std::string_view id, ByteView value, findings& f) {
    if (!nonBlankValue(value)) return;
    f.anyMetadata = true;
    if (id == "IART" || id == "ICOP" || id == "IENG" || id == "ITCH" || id == "ICMS") {
        f.owner = true;  // artist, copyright holder, and the people who made or ordered the file
    } else if (id == "ICMT") {
        f.comment = true;
    } else if (id == "INAM" || id == "ISBJ" || id == "IKEY") {
        f.caption = true;  // title, subject and keywords describe the picture, as their EXIF kin do
    } else if (id == "ICRD" || id == "IDIT") {
        f.timestamp = true;
    } else if (id == "ISFT") {
        f.software = true;
    }
}

// "LIST" payload: list type (4), then for "INFO" entries of
//   FourCC (4) | text length n (4, little-endian) | text | 0x00 if n is odd
// Any other list type is metadata of some other program. An entry cut off
// by the end of its list is read as far as it goes.
void noteList(ByteView data, findings& f) {
    Reader r(data);
    const ByteView type = r.bytes(4);
    if (!r.ok() || textOf(type) != "INFO") {
        if (!data.empty()) f.anyMetadata = true;
        return;
    }
    while (r.remaining() >= 8) {
        const std::string_view id = textOf(r.bytes(4));
        const uint32_t n = r.le32();
        noteInfoEntry(id, r.bytes(std::min<uint64_t>(n, r.remaining())), f);
        if ((n & 1) && !r.atEnd()) r.skip(1);
    }
    if (nonBlankValue(r.rest())) f.anyMetadata = true;
}

// Walks the chunks of the RIFF body, [12, end) of `in`, calling
// visit(index, id, payload) for each; `end` is the body's end as the header
// gives it, moved to the end of the file when the header is stale. Gives the
// offset where the walk stopped: what lies behind it is not the image's.
template <class Visit>
Error walkChunks(ByteView in, size_t& end, size_t& stop, Visit&& visit) {
    Reader r(in);
    r.skip(12);
    size_t index = 0;
    while (end - r.pos() >= 8) {
        ByteView id = r.bytes(4);
        uint32_t n = r.le32();
        if (n > end - r.pos()) {
            if (!r.has(n)) return Error::of(errTruncated);
            end = in.size();
        }
        visit(index++, textOf(id), r.bytes(n));
        // Odd payloads are padded to even length; some writers leave the final
        // pad byte off, which readers accept.
        if ((n & 1) && r.pos() < end) r.skip(1);
    }
    stop = r.pos();
    return {};
}

// "RIFF" | size | "WEBP", for a body (the "WEBP" tag and the chunks) of `body` bytes.
void putRiffHeader(Bytes& out, size_t body) {
    append(out, viewOf("RIFF"));
    putLE32(out, static_cast<uint32_t>(body));
    append(out, viewOf("WEBP"));
}

// FourCC (an id shorter than four is filled with zeros) | size.
void putChunkHeader(Bytes& out, std::string_view id, size_t size) {
    for (size_t i = 0; i < 4; ++i) out.push_back(i < id.size() ? uint8_t(id[i]) : 0);
    putLE32(out, static_cast<uint32_t>(size));
}

// The header | payload | zero pad.
void putChunk(Bytes& out, std::string_view id, ByteView data) {
    putChunkHeader(out, id, data.size());
    append(out, data);
    if (data.size() & 1) out.push_back(0);
}

size_t chunkSize(ByteView data) { return 8 + data.size() + (data.size() & 1); }

}  // namespace

CleanOutput cleanWebP(ByteView in, Bytes room, size_t keepFrom) {
    if (in.size() < 12 || std::memcmp(in.data(), "RIFF", 4) != 0 || std::memcmp(in.data() + 8, "WEBP", 4) != 0)
        return cleanFailure(Error::of(errNotWebP));

    CleanOutput o;
    findings& f = o.found;

    // The RIFF body ends where its size says (padded to even, as any chunk
    // is), and what follows it was appended by something else: a trailer,
    // however long. A size past the end of the file means the file was cut
    // short. A size below 4, or one that ends inside a chunk's payload, is
    // stale; then the chunks alone say where the file ends.
    Reader header(in);
    header.skip(4);
    const uint32_t riffSize = header.le32();
    if (riffSize > in.size() - 8) return cleanFailure(Error::of(errTruncated));
    const size_t declaredEnd =
        riffSize < 4 ? in.size() : std::min<size_t>(in.size(), size_t{8} + riffSize + (riffSize & 1));

    // Two walks over the chunks instead of a list of them: a file of many
    // tiny chunks would otherwise cost several times its size in records.
    // The first notes what the dropped chunks hold and decides the output.
    constexpr size_t kNone = SIZE_MAX;
    size_t firstExif = kNone;  // index of the first dropped "EXIF": the orientation goes back there
    size_t vp8x = kNone;       // index of the first "VP8X" that has a flag byte
    size_t keptCount = 0;
    size_t body = 4;  // "WEBP"
    size_t end = declaredEnd, stop = 0;
    Error walked = walkChunks(in, end, stop, [&](size_t i, std::string_view id, ByteView data) {
        if (id == "XMP ") {
            noteXMP(data, f);
            return;
        }
        if (id == "EXIF") {
            if (firstExif == kNone) firstExif = i;
            if (int own = ownOrientationTIFF(data)) {
                f.orientation = own;
            } else {
                parseTIFF(isExifPrefix(data) ? data.subspan(6) : data, f);
                f.anyMetadata = true;
            }
            return;
        }
        if (id == "LIST") {
            noteList(data, f);
            return;
        }
        if (id == "VP8X" && !data.empty() && vp8x == kNone) vp8x = i;
        if (id == "ICCP") f.colorProfile = true;
        ++keptCount;
        body += chunkSize(data);
    });
    if (walked.failed()) return cleanFailure(std::move(walked));
    // Bytes too few for a chunk header at the end of the body, and all behind it.
    if (stop != in.size()) {
        f.trailer = true;
        f.anyMetadata = true;
    }
    if (keptCount == 0) return cleanFailure(Error::of(errNotWebP));

    Bytes orientation;
    if (vp8x == kNone) {
        // A simple-format file (no "VP8X", or one too short to hold its flag
        // byte) has no way to announce an "EXIF" chunk, and readers ignore one
        // that is not announced; turning the file into the extended format
        // would mean inventing a canvas header. So the orientation is lost
        // here, and the report must not claim it was kept: this is the one
        // place a findings field is ever cleared.
        f.orientation = 0;
    } else if (firstExif != kNone && turnsPicture(f.orientation)) {
        orientation = minimalOrientationTIFF(f.orientation);
        body += 8 + orientation.size();
    }

    // The second walk writes: kept chunks as they stand (with zero pad
    // bytes), "VP8X" without the flags of what is gone.
    Bytes& out = o.bytes;
    out = std::move(room);
    reserveLarge(out, 8 + ownBytesRoom(body, keepFrom));
    putRiffHeader(out, body);
    end = declaredEnd;
    (void)walkChunks(in, end, stop, [&](size_t i, std::string_view id, ByteView data) {
        if (i == firstExif && !orientation.empty()) putChunk(out, "EXIF", orientation);
        if (id == "XMP " || id == "EXIF" || id == "LIST") return;
        if (id == "VP8X" && !data.empty()) {
            const size_t at = out.size() + 8;
            putChunk(out, id, data);
            out[at] &= kKeepFlags;
            if (i == vp8x && !orientation.empty()) out[at] |= kFlagExif;
            return;
        }
        // Header and pad written; the payload (the picture, in the large
        // chunks) copied or kept.
        putChunkHeader(out, id, data.size());
        putInput(o, in, size_t(data.data() - in.data()), data.size(), keepFrom);
        if (data.size() & 1) out.push_back(0);
    });
    return o;
}

Bytes writeWebP(const std::vector<webpChunk>& chunks, Bytes room) {
    size_t body = 4;  // "WEBP"
    for (const webpChunk& c : chunks) body += chunkSize(c.data);
    Bytes out = std::move(room);
    reserveLarge(out, 8 + body);
    putRiffHeader(out, body);
    for (const webpChunk& c : chunks) putChunk(out, c.id, c.data);
    return out;
}

}  // namespace brisdal::clean
