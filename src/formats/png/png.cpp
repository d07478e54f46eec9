// PNG cleaner: keeps the signature, every critical chunk and the ancillary
// chunks that change how the pixels look, each only in the fixed form that
// says how; drops everything else after noting what it held, and everything
// after IEND.
//
// File layout: 8-byte signature, then chunks of
//   length (4, big-endian) | type (4) | data (length) | CRC (4)
// Kept chunks are copied whole, CRC included and unchecked: a viewer that
// accepted the input accepts the same bytes again.
#include <zlib.h>

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "core/fields.h"
#include "core/fourcc.h"
#include "core/icc.h"
#include "core/text.h"
#include "formats/cleaners.h"
#include "formats/exif.h"
#include "formats/png/png_inspect.h"

namespace brisdal::clean {
namespace {

constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

// Ancillary chunks that describe the image itself (colour, brightness range,
// transparency, geometry, animation, palette statistics, GIF frame timing)
// and carry nothing personal, with the sizes their fields allow. A decoder
// ignores a chunk of the wrong size, so the bytes of one would reach nobody
// but a reader looking for them.
struct KeptKind {
    uint32_t type;
    uint32_t minSize, maxSize;
};
constexpr KeptKind kKeptAncillary[] = {
    {fourcc("acTL"), 8, 8}, {fourcc("bKGD"), 1, 6},   {fourcc("cHRM"), 32, 32}, {fourcc("cICP"), 4, 4},
    {fourcc("cLLi"), 8, 8}, {fourcc("fcTL"), 26, 26}, {fourcc("fdAT"), 4, ~0u}, {fourcc("gAMA"), 4, 4},
    {fourcc("gIFg"), 4, 4}, {fourcc("hIST"), 2, 512}, {fourcc("iCCP"), 3, ~0u}, {fourcc("mDCv"), 24, 24},
    {fourcc("oFFs"), 9, 9}, {fourcc("pHYs"), 9, 9},   {fourcc("sBIT"), 1, 4},   {fourcc("sCAL"), 4, 160},
    {fourcc("sRGB"), 1, 1}, {fourcc("tRNS"), 1, 256},
};

// The critical chunks a decoder knows. Any other chunk marked critical stops
// every standard decoder, so a file holding one is not a picture anyone sees.
constexpr uint32_t kCritical[] = {fourcc("IHDR"), fourcc("PLTE"), fourcc("IDAT"), fourcc("IEND")};

// The name a kept colour profile is given when the one in the file is not a
// writer's generic name: that one is free text, and the profile reads the
// same under any name.
constexpr std::string_view kProfileName = "ICC profile";

// What the walks do with one chunk.
enum class Keep { copy, drop, renameProfile, emptyEnd };

// sCAL: unit (1 metre, 2 radian), then two positive numbers in ASCII
// separated by a zero byte. Anything else is text in a numeric field.
bool fixedSCAL(ByteView d) {
    if (d[0] != 1 && d[0] != 2) return false;
    int zeros = 0;
    for (size_t i = 1; i < d.size(); ++i) {
        const uint8_t c = d[i];
        if (c == 0) {
            ++zeros;
        } else if (!((c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-')) {
            return false;
        }
    }
    return zeros == 1 && d[1] != 0 && d.back() != 0;
}

// Whether an iCCP chunk (name NUL, method 0, zlib stream) holds one whole
// colour profile.
bool iccpHoldsProfile(ByteView data) {
    CString name = splitCString(data);
    if (!name.found || name.text.empty() || name.text.size() > 79 || name.rest.size() < 2 || name.rest[0] != 0)
        return false;
    const ByteView stream = name.rest.subspan(1);
    Inflated p = inflateCapped(stream, profileCapFor(stream.size()));
    return !p.failed && readsAsICCProfile(p.out);
}

// Names that writers give every profile they embed. Such a name stays as it
// is: it says nothing about anyone, and a copy that changed it would differ
// from its input and so be reported as having lost something. Any other name
// may be a description someone typed, so it is replaced and that is noted.
bool genericProfileName(ByteView data) {
    static constexpr std::string_view kGeneric[] = {
        "icc profile", "icc", "icc_profile", "photoshop icc profile", "embedded profile", "profile"};
    const std::string name = simpleLower(splitCString(data).text);
    return std::find(std::begin(kGeneric), std::end(kGeneric), name) != std::end(kGeneric);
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

// The decisions both walks take, in the same order over the same chunks, so
// that what is noted as removed is what the copy leaves out. Only the first
// colour profile counts: PNG allows one. Its check inflates the profile, so
// the second walk takes the answer of the first.
struct Rules {
    bool profileSeen = false;
    bool iccpMet = false;
    size_t profileAt = SIZE_MAX;
    bool profileOK = false;
    // From IHDR and PLTE: the sizes of the chunks that hold one value a
    // channel or one a palette entry follow from them.
    int colourType = -1;
    size_t paletteEntries = 0;

    void restart() {
        profileSeen = false;
        iccpMet = false;
        colourType = -1;
        paletteEntries = 0;
    }

    // The one size the colour type allows for background, transparency and
    // significant bits, or 0 when it allows none; a palette's transparency
    // may be shorter than the palette.
    bool sizeFitsColour(uint32_t type, size_t n) const {
        static constexpr uint8_t kBackground[7] = {2, 0, 6, 1, 2, 0, 6};
        static constexpr uint8_t kTransparency[7] = {2, 0, 6, 0, 0, 0, 0};
        static constexpr uint8_t kBits[7] = {1, 0, 3, 3, 2, 0, 4};
        if (colourType < 0 || colourType > 6) return false;
        if (type == fourcc("bKGD")) return n == kBackground[colourType];
        if (type == fourcc("sBIT")) return n == kBits[colourType];
        if (type == fourcc("tRNS")) return colourType == 3 ? n <= paletteEntries : n == kTransparency[colourType];
        if (type == fourcc("hIST")) return n == 2 * paletteEntries;
        return true;
    }

    Keep decide(const ChunkAt& c) {
        const uint32_t type = c.type;
        const ByteView data = c.data;
        const uint8_t first = uint8_t(type >> 24);
        if (first >= 'A' && first <= 'Z') {
            if (type == fourcc("IHDR")) colourType = data.size() == 13 ? data[9] : -1;
            if (type == fourcc("PLTE")) {
                // A palette a decoder skips (in a grey picture, or of a
                // length that is no whole number of entries) is dropped.
                if (data.empty() || data.size() % 3 || data.size() > 768 || colourType == 0 || colourType == 4)
                    return Keep::drop;
                paletteEntries = data.size() / 3;
            }
            if (type == fourcc("IEND") && !data.empty()) return Keep::emptyEnd;
            return Keep::copy;
        }
        auto k = std::find_if(std::begin(kKeptAncillary), std::end(kKeptAncillary),
                              [&](const KeptKind& kind) { return kind.type == type; });
        if (k == std::end(kKeptAncillary) || data.size() < k->minSize || data.size() > k->maxSize) return Keep::drop;
        if (type == fourcc("sCAL") && !fixedSCAL(data)) return Keep::drop;
        if (!sizeFitsColour(type, data.size())) return Keep::drop;
        if (type == fourcc("iCCP")) {
            // Only the first is read: PNG allows one, and reading every one
            // would let a file of many inflate many times its size.
            if (std::exchange(iccpMet, true)) return Keep::drop;
            if (profileAt != c.start) {
                profileAt = c.start;
                profileOK = iccpHoldsProfile(data);
            }
            if (!profileOK) return Keep::drop;
            profileSeen = true;
            return genericProfileName(data) ? Keep::copy : Keep::renameProfile;
        }
        return Keep::copy;
    }
};

bool criticalKnown(uint32_t type) {
    const uint8_t first = uint8_t(type >> 24);
    if (!(first >= 'A' && first <= 'Z')) return true;
    return std::find(std::begin(kCritical), std::end(kCritical), type) != std::end(kCritical);
}

// A whole chunk of `type` around `data`, its CRC over type and data.
Bytes chunkOf(std::string_view type, ByteView data) {
    Bytes c;
    c.reserve(12 + data.size());
    putBE32(c, static_cast<uint32_t>(data.size()));
    append(c, viewOf(type));
    append(c, data);
    putBE32(c, static_cast<uint32_t>(crc32(0, c.data() + 4, static_cast<uInt>(c.size() - 4))));
    return c;
}

// A complete eXIf chunk holding only the orientation.
Bytes orientationChunk(int orientation) { return chunkOf("eXIf", minimalOrientationTIFF(orientation)); }

// iCCP under the neutral name, around the compressed profile as it was.
Bytes renamedProfile(ByteView data) {
    Bytes d(kProfileName.begin(), kProfileName.end());
    d.push_back(0);
    append(d, splitCString(data).rest);
    return chunkOf("iCCP", d);
}

// iCCP for a profile that came as text: compressed anew.
Bytes profileChunk(ByteView profile) {
    uLongf n = compressBound(static_cast<uLong>(profile.size()));
    Bytes z(n);
    if (compress2(z.data(), &n, profile.data(), static_cast<uLong>(profile.size()), 9) != Z_OK) return {};
    z.resize(n);
    Bytes d(kProfileName.begin(), kProfileName.end());
    append(d, Bytes{0, 0});
    append(d, z);
    return chunkOf("iCCP", d);
}

// What a dropped chunk of a kind that is otherwise kept held: a first
// profile that is none (so it held something else), a later one, or fields
// in a size no decoder reads.
void noteMisfit(uint32_t type, bool firstProfile, findings& f) {
    f.anyMetadata = true;
    if (type == fourcc("iCCP") && firstProfile) f.caption = true;
}

constexpr Bytes::value_type kEmptyEnd[] = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};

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
    // A colour profile met as text, for a file with no iCCP of its own.
    Bytes textProfile;
    Rules rules;
    Reader r(in);
    r.skip(8);
    for (bool ended = false; !ended;) {
        ChunkAt c;
        if (!readChunk(r, c)) return cleanFailure(Error::of(errTruncated));
        if (!criticalKnown(c.type)) return cleanFailure(Error::of(errNotPNG));
        ended = c.type == fourcc("IEND");
        // Every decoder stops at a header of another size; its bytes beyond
        // the thirteen would be copied with it.
        if (c.type == fourcc("IHDR") && c.data.size() != 13) return cleanFailure(Error::of(errNotPNG));
        const bool firstProfile = c.type == fourcc("iCCP") && !rules.iccpMet;
        const Keep k = rules.decide(c);
        // A palette picture whose palette decoders reject shows nowhere.
        if (k == Keep::drop && c.type == fourcc("PLTE") && rules.colourType == 3)
            return cleanFailure(Error::of(errNotPNG));
        if (k != Keep::drop) {
            keptBytes += c.end - c.start + (k == Keep::renameProfile ? kProfileName.size() : 0);
            if (c.type == fourcc("iCCP")) f.colorProfile = true;
            if (k == Keep::emptyEnd || k == Keep::renameProfile) f.anyMetadata = true;
            continue;
        }
        if (c.type == fourcc("eXIf")) {
            if (exifAt == kNone) exifAt = c.start;
            if (int own = ownOrientationTIFF(c.data)) {
                // Ours, from an earlier cleaning: only the first comes back.
                f.orientation = own;
                if (c.start != exifAt) f.anyMetadata = true;
                continue;
            }
        }
        if (c.type == fourcc("PLTE") || std::any_of(std::begin(kKeptAncillary), std::end(kKeptAncillary),
                                                    [&](const KeptKind& kind) { return kind.type == c.type; })) {
            noteMisfit(c.type, firstProfile, f);
            continue;
        }
        notePNGChunk(in.subspan(c.start + 4, 4), c.data, f, budget, &textProfile);
    }
    const size_t end = r.pos();
    if (!r.atEnd()) {
        f.trailer = true;
        f.anyMetadata = true;
    }

    // The profile that came as text goes where an iCCP must stand, straight
    // after IHDR, when the file has no profile of its own.
    Bytes profile;
    if (!textProfile.empty()) {
        if (!rules.profileSeen) profile = profileChunk(textProfile);
        // The text goes either way; when its profile does not take its place
        // the file still changes, and the line must say so.
        if (profile.empty())
            f.anyMetadata = true;
        else
            f.colorProfile = true;
    }
    textProfile = {};

    // Only eXIf chunks can give an orientation, so one from 2 to 8 always has
    // a place to go back to; 1 is upright and needs no chunk.
    Bytes chunk;
    if (exifAt != kNone && turnsPicture(f.orientation)) chunk = orientationChunk(f.orientation);
    Bytes& out = o.bytes;
    out = std::move(room);
    reserveLarge(out, sizeof kSignature + ownBytesRoom(keptBytes, keepFrom) + chunk.size() + profile.size());
    append(out, ByteView(kSignature));
    // Second walk, over chunks known to be whole: kept chunks are copied (or
    // kept) in runs; each dropped or rewritten chunk ends one.
    rules.restart();
    Reader w(in.first(end));
    w.skip(8);
    size_t run = w.pos();
    while (!w.atEnd()) {
        ChunkAt c;
        readChunk(w, c);
        const Keep k = rules.decide(c);
        if (k == Keep::copy) {
            if (c.type == fourcc("IHDR") && !profile.empty()) {
                putInput(o, in, run, c.end - run, keepFrom);
                append(out, profile);
                profile = {};
                run = c.end;
            }
            continue;
        }
        putInput(o, in, run, c.start - run, keepFrom);
        if (k == Keep::renameProfile) append(out, renamedProfile(c.data));
        if (k == Keep::emptyEnd) append(out, ByteView(kEmptyEnd));
        if (c.start == exifAt) append(out, chunk);
        run = c.end;
    }
    putInput(o, in, run, end - run, keepFrom);
    return o;
}

}  // namespace brisdal::clean
