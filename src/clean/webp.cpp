// WebP cleaner: rebuilds the RIFF container from the chunks that draw the
// picture (the coded image, its alpha, the canvas header, the colour profile
// and the animation with its frames) and drops every other chunk, at the top
// level and inside animation frames, after noting what it held. The "VP8X"
// header loses the announcement bits of what is gone; bytes behind the RIFF
// body go as well.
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

// A FourCC as the little-endian number its four bytes read as, so that the
// per-chunk lookups are integer compares: a file can be millions of chunks.
constexpr uint32_t fourCC(const char (&t)[5]) {
    return uint32_t(uint8_t(t[0])) | uint32_t(uint8_t(t[1])) << 8 | uint32_t(uint8_t(t[2])) << 16 |
           uint32_t(uint8_t(t[3])) << 24;
}
constexpr uint32_t kVP8X = fourCC("VP8X"), kICCP = fourCC("ICCP"), kANMF = fourCC("ANMF");

// What becomes of a chunk.
enum class Fate : uint8_t {
    keep,   // draws the picture: copied where `where` allows it, dropped (as unknown) elsewhere
    exif,   // dropped; its TIFF structure is inspected
    xmp,    // dropped; its packet is scanned
    list,   // dropped; a "LIST" of type "INFO" is read entry by entry
    text,   // a text entry of an INFO list, also when it stands on its own:
            // dropped, and named by `flag` when its text is not blank
    named,  // dropped and named by `flag`
};
// Where a kept chunk belongs.
constexpr uint8_t kTop = 1, kFrame = 2;

struct ChunkKind {
    uint32_t id;
    Fate fate;
    uint8_t where = 0;
    bool findings::* flag = nullptr;
};

// Every chunk this cleaner knows; any other is metadata of some program and
// is dropped. Both walks over a file ask this table alone, so what is noted
// as removed is exactly what the output leaves out. The chunks of the
// picture come first: they are the ones met most.
constexpr ChunkKind kChunks[] = {
    {fourCC("VP8 "), Fate::keep, kTop | kFrame},
    {fourCC("VP8L"), Fate::keep, kTop | kFrame},
    {fourCC("ALPH"), Fate::keep, kTop | kFrame},
    {kVP8X, Fate::keep, kTop},
    {kICCP, Fate::keep, kTop},
    {fourCC("ANIM"), Fate::keep, kTop},
    {kANMF, Fate::keep, kTop},
    {fourCC("EXIF"), Fate::exif},
    {fourCC("XMP "), Fate::xmp},
    {fourCC("LIST"), Fate::list},
    // A signed provenance manifest: besides the signature it carries copies
    // of the capture data (position, camera, author).
    {fourCC("C2PA"), Fate::named, 0, &findings::credentials},
    // Texts the writer filled in. Technical entries (resolution, palette,
    // sharpness) and ids nobody here knows count only as metadata.
    // Artist, copyright holder, and the people who made or ordered the file:
    {fourCC("IART"), Fate::text, 0, &findings::owner},
    {fourCC("ICOP"), Fate::text, 0, &findings::owner},
    {fourCC("IENG"), Fate::text, 0, &findings::owner},
    {fourCC("ITCH"), Fate::text, 0, &findings::owner},
    {fourCC("ICMS"), Fate::text, 0, &findings::owner},
    {fourCC("ICMT"), Fate::text, 0, &findings::comment},
    // Title, subject and keywords describe the picture, as their EXIF kin do.
    {fourCC("INAM"), Fate::text, 0, &findings::caption},
    {fourCC("ISBJ"), Fate::text, 0, &findings::caption},
    {fourCC("IKEY"), Fate::text, 0, &findings::caption},
    {fourCC("ICRD"), Fate::text, 0, &findings::timestamp},
    {fourCC("IDIT"), Fate::text, 0, &findings::timestamp},
    {fourCC("ISFT"), Fate::text, 0, &findings::software},
};

// The table's entry for `id`, or null for a chunk nobody here knows.
const ChunkKind* kindOf(uint32_t id) {
    for (const ChunkKind& k : kChunks) {
        if (k.id == id) return &k;
    }
    return nullptr;
}

bool keeps(const ChunkKind* k, uint8_t where) { return k && k->fate == Fate::keep && (k->where & where); }

// One entry of a "LIST" of type "INFO", or an entry standing on its own: a
// text the writer filled in, named by its FourCC.
void noteInfoEntry(uint32_t id, ByteView value, findings& f) {
    if (!nonBlankValue(value)) return;
    f.anyMetadata = true;
    const ChunkKind* k = kindOf(id);
    if (k && k->fate == Fate::text) f.*k->flag = true;
}

// "LIST" payload: list type (4), then for "INFO" entries of
//   FourCC (4) | text length n (4, little-endian) | text | 0x00 if n is odd
// Any other list type is metadata of some other program. An entry cut off
// by the end of its list is read as far as it goes.
void noteList(ByteView data, findings& f) {
    Reader r(data);
    const ByteView type = r.bytes(4);
    if (!r.ok() || textOf(type) != "INFO") return;
    while (r.remaining() >= 8) {
        const uint32_t id = r.le32();
        const uint32_t n = r.le32();
        noteInfoEntry(id, r.bytes(std::min<uint64_t>(n, r.remaining())), f);
        if ((n & 1) && !r.atEnd()) r.skip(1);
    }
}

// Notes what a dropped chunk held; every dropped chunk is metadata, even an
// empty one. The orientation of an "EXIF" chunk counts only when `own` says
// it is the file's own: one inside an animation frame turns nothing for any
// reader, and has no place to go back to.
void noteDropped(const ChunkKind* k, ByteView data, findings& f, bool own) {
    f.anyMetadata = true;
    switch (k ? k->fate : Fate::keep) {
        case Fate::exif: {
            const int orientation = f.orientation;
            parseTIFF(isExifPrefix(data) ? data.subspan(6) : data, f);
            if (!own) f.orientation = orientation;
            break;
        }
        case Fate::xmp:
            noteXMP(data, f);
            break;
        case Fate::list:
            noteList(data, f);
            break;
        case Fate::text:
            noteInfoEntry(k->id, data, f);
            break;
        case Fate::named:
            f.*k->flag = true;
            break;
        case Fate::keep:  // unknown, or a picture chunk out of its place
            break;
    }
}

// An "ANMF" payload: the frame's header (position, size, duration, flags),
// then the frame's own chunks.
constexpr size_t kFrameHeader = 16;

// Walks the chunks of an animation frame, calling visit(id, payload) for
// each; `left` gets the bytes behind the last one, too few for a chunk
// header. False when the frame has no header or a chunk runs past its end.
template <class Visit>
bool walkFrame(ByteView frame, size_t& left, Visit&& visit) {
    if (frame.size() < kFrameHeader) return false;
    Reader r(frame.subspan(kFrameHeader));
    while (r.remaining() >= 8) {
        const uint32_t id = r.le32();
        const uint32_t n = r.le32();
        if (!r.has(n)) return false;
        visit(id, r.bytes(n));
        if ((n & 1) && !r.atEnd()) r.skip(1);
    }
    left = r.remaining();
    return true;
}

size_t chunkSize(ByteView data) { return 8 + data.size() + (data.size() & 1); }

// The payload size of a cleaned frame: its header and the chunks it keeps.
size_t keptFrameSize(ByteView frame) {
    size_t size = kFrameHeader, left = 0;
    walkFrame(frame, left, [&](uint32_t id, ByteView data) {
        if (keeps(kindOf(id), kFrame)) size += chunkSize(data);
    });
    return size;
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
        const uint32_t id = r.le32();
        const uint32_t n = r.le32();
        if (n > end - r.pos()) {
            if (!r.has(n)) return Error::of(errTruncated);
            end = in.size();
        }
        visit(index++, id, r.bytes(n));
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

// A kept chunk as it stood, with a zero pad byte: the payload (the
// picture, in the large chunks) copied or kept.
void putKept(CleanOutput& o, ByteView in, uint32_t id, ByteView data, size_t keepFrom) {
    putLE32(o.bytes, id);
    putLE32(o.bytes, static_cast<uint32_t>(data.size()));
    putInput(o, in, size_t(data.data() - in.data()), data.size(), keepFrom);
    if (data.size() & 1) o.bytes.push_back(0);
}

// The RIFF body ends where its size says (padded to even, as any chunk is),
// and what follows it was appended by something else: a trailer, however
// long. A size past the end of the file means the file was cut short. A size
// below 4, or one that ends inside a chunk's payload, is stale; then the
// chunks alone say where the file ends.
Error riffEnd(ByteView in, size_t& declaredEnd) {
    Reader header(in);
    header.skip(4);
    const uint32_t riffSize = header.le32();
    if (riffSize > in.size() - 8) return Error::of(errTruncated);
    declaredEnd = riffSize < 4 ? in.size() : std::min<size_t>(in.size(), size_t{8} + riffSize + (riffSize & 1));
    return {};
}

// What the first walk over the chunks decides for the second, which writes.
// Two walks instead of a list of chunks: a file of many tiny chunks would
// otherwise cost several times its size in records.
struct webpPlan {
    static constexpr size_t kNone = SIZE_MAX;
    size_t firstExif = kNone;  // index of the first dropped "EXIF": the orientation goes back there
    size_t vp8x = kNone;       // index of the first "VP8X" that has a flag byte
    size_t keptCount = 0;
    size_t body = 4;  // "WEBP"
    size_t stop = 0;  // where the chunks end
    bool framesWhole = true;
    Bytes orientation;  // the "EXIF" chunk's payload written back, if any
};

// The first walk: notes what the dropped chunks hold and sizes the output.
Error planChunks(ByteView in, size_t declaredEnd, webpPlan& p, findings& f) {
    size_t end = declaredEnd;
    return walkChunks(in, end, p.stop, [&](size_t i, uint32_t id, ByteView data) {
        const ChunkKind* kind = kindOf(id);
        if (!keeps(kind, kTop)) {
            if (kind && kind->fate == Fate::exif) {
                if (p.firstExif == webpPlan::kNone) p.firstExif = i;
                if (int own = ownOrientationTIFF(data)) {
                    // Ours, from an earlier cleaning: only the first comes back.
                    f.orientation = own;
                    if (i != p.firstExif) f.anyMetadata = true;
                    return;
                }
            }
            noteDropped(kind, data, f, true);
            return;
        }
        ++p.keptCount;
        if (id == kVP8X && !data.empty() && p.vp8x == webpPlan::kNone) p.vp8x = i;
        if (id == kICCP) f.colorProfile = true;
        if (id != kANMF) {
            p.body += chunkSize(data);
            return;
        }
        size_t left = 0;
        p.framesWhole = p.framesWhole && walkFrame(data, left, [&](uint32_t inner, ByteView part) {
            const ChunkKind* k = kindOf(inner);
            if (!keeps(k, kFrame)) noteDropped(k, part, f, false);
        });
        if (left) f.anyMetadata = true;
        p.body += 8 + keptFrameSize(data);
    });
}

// Whether the orientation goes back, and what the report may say of it.
void planOrientation(webpPlan& p, findings& f) {
    if (p.vp8x == webpPlan::kNone) {
        // A simple-format file (no "VP8X", or one too short to hold its flag
        // byte) has no way to announce an "EXIF" chunk, and readers ignore one
        // that is not announced; turning the file into the extended format
        // would mean inventing a canvas header. So the orientation is lost
        // here, and the report must not claim it was kept: besides an
        // animation frame's "EXIF", the one place a findings field is ever
        // cleared.
        f.orientation = 0;
    } else if (p.firstExif != webpPlan::kNone && turnsPicture(f.orientation)) {
        p.orientation = minimalOrientationTIFF(f.orientation);
        p.body += 8 + p.orientation.size();
    }
    // An "EXIF" chunk that goes without one coming back, even our own.
    if (p.firstExif != webpPlan::kNone && p.orientation.empty()) f.anyMetadata = true;
}

// The second walk writes: kept chunks as they stand (with zero pad bytes),
// "VP8X" without the flags of what is gone, frames without what they do not
// keep.
void writeChunks(ByteView in, size_t declaredEnd, const webpPlan& p, CleanOutput& o, size_t keepFrom) {
    Bytes& out = o.bytes;
    putRiffHeader(out, p.body);
    size_t end = declaredEnd, stop = 0;
    (void)walkChunks(in, end, stop, [&](size_t i, uint32_t id, ByteView data) {
        if (i == p.firstExif && !p.orientation.empty()) putChunk(out, "EXIF", p.orientation);
        if (!keeps(kindOf(id), kTop)) return;
        if (id == kVP8X && !data.empty()) {
            const size_t at = out.size() + 8;
            putKept(o, in, id, data, 0);  // copied: its flag byte changes
            out[at] &= kKeepFlags;
            if (i == p.vp8x && !p.orientation.empty()) out[at] |= kFlagExif;
            return;
        }
        if (id != kANMF) {
            putKept(o, in, id, data, keepFrom);
            return;
        }
        putLE32(out, id);
        putLE32(out, static_cast<uint32_t>(keptFrameSize(data)));
        append(out, data.first(kFrameHeader));
        size_t left = 0;
        walkFrame(data, left, [&](uint32_t inner, ByteView part) {
            if (keeps(kindOf(inner), kFrame)) putKept(o, in, inner, part, keepFrom);
        });
    });
}

}  // namespace

CleanOutput cleanWebP(ByteView in, Bytes room, size_t keepFrom) {
    if (in.size() < 12 || std::memcmp(in.data(), "RIFF", 4) != 0 || std::memcmp(in.data() + 8, "WEBP", 4) != 0)
        return cleanFailure(Error::of(errNotWebP));
    CleanOutput o;
    findings& f = o.found;
    size_t declaredEnd = 0;
    if (Error e = riffEnd(in, declaredEnd); e.failed()) return cleanFailure(std::move(e));
    webpPlan plan;
    if (Error e = planChunks(in, declaredEnd, plan, f); e.failed()) return cleanFailure(std::move(e));
    // A frame without its header, or with a chunk that runs past its end:
    // no reader can show it, and what it holds cannot be told apart.
    if (!plan.framesWhole) return cleanFailure(Error::of(errNotWebP));
    // Bytes too few for a chunk header at the end of the body, and all behind it.
    if (plan.stop != in.size()) {
        f.trailer = true;
        f.anyMetadata = true;
    }
    if (plan.keptCount == 0) return cleanFailure(Error::of(errNotWebP));
    planOrientation(plan, f);
    o.bytes = std::move(room);
    reserveLarge(o.bytes, 8 + ownBytesRoom(plan.body, keepFrom));
    writeChunks(in, declaredEnd, plan, o, keepFrom);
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
