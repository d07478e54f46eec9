// Inspection of the TIFF structure inside EXIF blocks.
//
// It only reads and only ever sets flags of the caller's findings record. A
// damaged or hostile block yields fewer findings, never an error, and the walk
// is bounded by the limits below whatever the offsets say.
#include "formats/exif.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cctype>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

#include "core/limits.h"
#include "core/text.h"
#include "formats/gainmap.h"

namespace brisdal::clean {
namespace {

// Entries, all directories of one block together: directories that do not
// overlap hold at most one 12-byte entry per 12 bytes of the block, so a
// block can honestly hold no more than size / 12. Overlapping ones can be
// entered at every byte offset and re-read the same bytes as thousands of
// directories, which made a 48 KB block cost millions of entries. At most
// size / 12 are read, which keeps the walk linear in the block and never cuts
// an honest one short; a directory that would go past that ends the walk.
// Only the entries that lie inside the block are counted, so that a
// directory cut off by the end of the block is read as far as it goes.
constexpr size_t kBlockBytesPerEntry = 12;

// How a directory was reached; it decides how its entries are classified.
enum class DirKind { main, exif, gps, other };

// Bytes per value of each TIFF field type; 0 for types without a size.
unsigned typeSize(uint16_t type) {
    static constexpr std::array<uint8_t, 13> kSize = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8};
    return type < kSize.size() ? kSize[type] : 0;
}

bool isBlankByte(uint8_t c) { return c == 0x00 || c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool anyNonBlank(ByteView v) {
    return std::any_of(v.begin(), v.end(), [](uint8_t c) { return !isBlankByte(c); });
}

// The non-blank test for values of one block. Any number of entries may point
// at the same run of blanks; scanning it anew for each would make the walk
// cost the number of entries times the length of the run. Values longer than
// a few words therefore consult an index of the block, built on first need:
// which 8-byte groups hold a non-blank byte, and a count of the 64-byte blocks
// that do. A value then costs its ragged ends of under 8 bytes each and a few
// lookups, whatever its length. The index takes 5 bytes per 64 of the block.
class BlankIndex {
public:
    explicit BlankIndex(ByteView data) : data_(data) {}

    bool nonBlank(ByteView v) {
        if (v.size() <= kDirect) return anyNonBlank(v);
        // `v` is a view into the block: find where it lies.
        const size_t off = static_cast<size_t>(v.data() - data_.data());
        const size_t end = off + v.size();
        const size_t g0 = (off + kGroup - 1) / kGroup;  // first group wholly inside
        const size_t g1 = end / kGroup;                 // one past the last
        Reader r(data_);
        ByteView head, tail;
        if (!r.peekAt(off, g0 * kGroup - off, head) || !r.peekAt(g1 * kGroup, end - g1 * kGroup, tail))
            return anyNonBlank(v);
        if (anyNonBlank(head) || anyNonBlank(tail)) return true;
        build();
        return anyGroup(g0, g1);
    }

private:
    static constexpr size_t kGroup = 8;           // bytes per group
    static constexpr size_t kGroupsPerBlock = 8;  // groups per mask byte
    static constexpr size_t kBlock = kGroup * kGroupsPerBlock;
    // Values up to this length are scanned: it costs no more than the index.
    static constexpr size_t kDirect = 2 * kGroup;

    // Whether any of the groups g0 .. g1-1 holds a non-blank byte.
    bool anyGroup(size_t g0, size_t g1) const {
        if (g0 >= g1) return false;
        auto bits = [](size_t from, size_t to) {  // bits from .. to-1 of a mask byte
            return static_cast<uint8_t>((0xFFu << from) & ~(0xFFu << to));
        };
        const size_t b0 = (g0 + kGroupsPerBlock - 1) / kGroupsPerBlock;  // first block wholly inside
        const size_t b1 = g1 / kGroupsPerBlock;                          // one past the last
        if (b0 > b1) return (mask_[b1] & bits(g0 % kGroupsPerBlock, g1 % kGroupsPerBlock)) != 0;
        if (g0 % kGroupsPerBlock != 0 && (mask_[b0 - 1] & bits(g0 % kGroupsPerBlock, kGroupsPerBlock)) != 0)
            return true;
        if (g1 % kGroupsPerBlock != 0 && (mask_[b1] & bits(0, g1 % kGroupsPerBlock)) != 0) return true;
        return before_[b1] != before_[b0];
    }

    void build() {
        if (!before_.empty()) return;
        const size_t groups = data_.size() / kGroup;
        const size_t blocks = (groups + kGroupsPerBlock - 1) / kGroupsPerBlock;
        mask_.assign(blocks, 0);
        before_.reserve(blocks + 1);
        before_.push_back(0);
        Reader r(data_);
        for (size_t b = 0; b < blocks; ++b) {
            for (size_t k = 0; k < kGroupsPerBlock && r.has(kGroup); ++k) {
                if (anyNonBlank(r.bytes(kGroup))) mask_[b] = static_cast<uint8_t>(mask_[b] | (1u << k));
            }
            before_.push_back(before_.back() + (mask_[b] != 0 ? 1 : 0));
        }
    }

    ByteView data_;
    // mask_[b]: bit k is set when group 8b + k holds a non-blank byte.
    std::vector<uint8_t> mask_;
    // before_[b]: how many of the blocks 0 .. b-1 hold a non-blank byte.
    std::vector<uint32_t> before_;
};

// State of one parseTIFF call, passed down the recursion.
struct Walk {
    ByteView tiff;
    bool little;
    findings& f;
    std::unordered_set<uint32_t> visited;
    BlankIndex blanks;
    size_t entriesLeft;
};

void parseIFD(Walk& w, uint32_t d, unsigned depth, DirKind kind);
bool identifierOnlyNote(ByteView note);

// Follows a sub-directory pointer. Only a LONG entry is a pointer; its value
// field is the offset of one directory whatever the count says (some writers
// give the count in bytes).
void followPointer(Walk& w, uint16_t type, uint32_t count, uint64_t valuePos, unsigned depth, DirKind kind) {
    if (type != 4 || count == 0) return;
    Reader r(w.tiff);
    if (!r.seek(valuePos) || !r.has(4)) return;
    parseIFD(w, r.u32(w.little), depth + 1, kind);
}

void noteTag(Walk& w, uint16_t tag, uint16_t type, uint32_t count, uint64_t valuePos, unsigned depth, DirKind kind) {
    findings& f = w.f;
    ByteView value;
    const bool hasValue = tiffValue(w.tiff, type, count, valuePos, w.little, value);
    // An Apple maker note with nothing but a Live Photo's identifier is
    // written again as it is: nothing of it goes.
    if (tag == 0x927C && kind != DirKind::gps && hasValue && identifierOnlyNote(value)) return;
    f.anyMetadata = true;
    if (kind == DirKind::gps) {
        f.gps = true;
        return;
    }
    auto nb = [&] { return hasValue && w.blanks.nonBlank(value); };
    switch (tag) {
        case 0x010E:  // ImageDescription
        case 0x9286:  // UserComment
        case 0x9C9B:  // XPTitle
        case 0x9C9C:  // XPComment
        case 0x9C9E:  // XPKeywords
        case 0x9C9F:  // XPSubject
            if (nb()) f.caption = true;
            break;
        case 0x010F:  // Make
        case 0x0110:  // Model
            if (nb()) f.camera = true;
            break;
        case 0x0112:  // Orientation: only the main image's counts.
            if (kind == DirKind::main && hasValue && value.size() >= 2) {
                Reader r(value);
                const uint16_t o = r.u16(w.little);
                if (o >= 1 && o <= 8) f.orientation = o;
            }
            break;
        case 0x0131:  // Software
            if (nb()) f.software = true;
            break;
        case 0x0132:  // DateTime
        case 0x9003:  // DateTimeOriginal
        case 0x9004:  // DateTimeDigitized
        case 0x9010:  // OffsetTime
        case 0x9011:  // OffsetTimeOriginal
        case 0x9012:  // OffsetTimeDigitized
        case 0x9290:  // SubSecTime
        case 0x9291:  // SubSecTimeOriginal
        case 0x9292:  // SubSecTimeDigitized
            if (nb()) f.timestamp = true;
            break;
        case 0x013B:  // Artist
        case 0x8298:  // Copyright
        case 0x9C9D:  // XPAuthor
        case 0xA430:  // CameraOwnerName
            if (nb()) f.owner = true;
            break;
        case 0x014A:  // SubIFDs
        case 0xA005:  // Interoperability directory
            followPointer(w, type, count, valuePos, depth, DirKind::other);
            break;
        case 0x0201:  // JPEGInterchangeFormat
        case 0x0202:  // JPEGInterchangeFormatLength
            f.thumbnail = true;
            break;
        case 0x8769:  // EXIF directory
            followPointer(w, type, count, valuePos, depth, DirKind::exif);
            break;
        case 0x8825:  // GPS directory: the pointer alone gives the position away.
            f.gps = true;
            followPointer(w, type, count, valuePos, depth, DirKind::gps);
            break;
        case 0x927C:  // MakerNote
            f.makerNotes = true;
            break;
        case 0xA420:  // ImageUniqueID
            if (nb()) f.uniqueID = true;
            break;
        case 0xA431:  // BodySerialNumber
        case 0xC62F:  // CameraSerialNumber
            if (nb()) f.serial = true;
            break;
        case 0xA432:  // LensSpecification
        case 0xA433:  // LensMake
        case 0xA434:  // LensModel
            f.lens = true;
            break;
        case 0xA435:  // LensSerialNumber
            if (nb()) f.serial = true;
            f.lens = true;
            break;
        default:
            f.otherExif = true;
            break;
    }
}

// One directory at offset d:
//   d          count n (2 bytes)
//   d + 2      n entries of 12 bytes: tag, type, count, value field
//   d + 2+12n  offset of the next directory (4 bytes), 0 for none
void parseIFD(Walk& w, uint32_t d, unsigned depth, DirKind kind) {
    if (depth > kExifMaxDepth || d == 0 || w.visited.contains(d)) return;
    Reader r(w.tiff);
    if (!r.seek(d) || !r.has(2)) return;
    if (w.visited.size() >= kExifMaxDirectories) return;
    w.visited.insert(d);
    const uint16_t n = r.u16(w.little);
    if (n > kExifMaxEntries) return;
    const size_t inside = std::min<size_t>(n, r.remaining() / 12);
    if (inside > w.entriesLeft) {
        w.entriesLeft = 0;  // the block has had its share: the walk ends here
        return;
    }
    w.entriesLeft -= inside;
    for (uint16_t k = 0; k < n; ++k) {
        // An entry cut off by the end of the block ends the directory; the
        // next link behind the missing entries cannot be trusted either.
        if (!r.has(12)) return;
        const uint16_t tag = r.u16(w.little);
        const uint16_t type = r.u16(w.little);
        const uint32_t count = r.u32(w.little);
        const uint64_t valuePos = r.pos();
        (void)r.skip(4);
        noteTag(w, tag, type, count, valuePos, depth, kind);
    }
    if (!r.has(4)) return;
    const uint32_t next = r.u32(w.little);
    if (next == 0) return;
    // In EXIF the directory behind the first one describes the thumbnail;
    // any next link is taken as a second image.
    w.f.thumbnail = true;
    w.f.anyMetadata = true;
    parseIFD(w, next, depth + 1, DirKind::other);
}

}  // namespace

bool tiffValue(ByteView tiff, uint16_t type, uint32_t count, uint64_t valuePos, bool little, ByteView& value) {
    const unsigned size = typeSize(type);
    if (size == 0 || count == 0 || count > kExifMaxCount) return false;
    const uint64_t total = uint64_t(count) * size;
    if (total > tiff.size()) return false;
    Reader r(tiff);
    if (!r.seek(valuePos)) return false;
    if (total <= 4) {
        // Left-aligned in the value field itself.
        ByteView v = r.bytes(total);
        if (!r.ok()) return false;
        value = v;
        return true;
    }
    const uint32_t off = r.u32(little);
    if (!r.ok()) return false;
    return r.peekAt(off, total, value);
}

bool nonBlankValue(ByteView v) { return anyNonBlank(v); }

namespace {

// The orientation of a structure that is exactly a form the cleaners write
// (zero bytes may follow, as in a HEIF item), or 0; -1 for the Apple form
// without an orientation.
int writtenOrientation(ByteView tiff) {
    int o = 0;
    if (!isOwnTIFF(tiff, o)) return 0;
    return o == 0 ? -1 : o;
}

}  // namespace

void parseTIFF(ByteView tiff, findings& f) {
    // What a cleaner wrote itself carries nothing but the orientation it
    // keeps on purpose: checking or cleaning a cleaned file again must not
    // report it as capture settings found.
    if (const int o = writtenOrientation(tiff)) {
        if (o > 0) f.orientation = o;
        return;
    }
    // Header: "II" or "MM", 42 in that byte order, offset of the first directory.
    Reader r(tiff);
    if (!r.has(8)) return;
    const uint8_t b0 = r.u8(), b1 = r.u8();
    if (b0 != b1 || (b0 != 'I' && b0 != 'M')) return;
    const bool little = b0 == 'I';
    if (r.u16(little) != 42) return;
    const uint32_t first = r.u32(little);
    Walk w{tiff, little, f, {}, BlankIndex(tiff), tiff.size() / kBlockBytesPerEntry};
    parseIFD(w, first, 0, DirKind::main);
}

bool isExifPrefix(ByteView b) {
    Reader r(b);
    ByteView id = r.bytes(6);
    if (!r.ok()) return false;
    return equalFoldASCII(textOf(id.first(4)), "exif") && id[4] == 0 && id[5] == 0;
}

namespace {

constexpr std::string_view kAppleMakerNote = std::string_view("Apple iOS\0", 10);
constexpr uint16_t kAppleHeadroomTag = 0x0021, kAppleGainTag = 0x0030, kAppleContentIDTag = 0x0011;
// The identifier as written: 36 characters and the terminating zero, behind
// the directory at an even offset.
constexpr uint32_t kContentIDCount = 37, kContentIDRoom = 38;

// Numeric TIFF types: SHORT, LONG, RATIONAL, SSHORT, SLONG, SRATIONAL,
// FLOAT, DOUBLE. Text and byte arrays never pass as HDR numbers.
bool numericType(uint16_t type) {
    switch (type) {
        case 3:
        case 4:
        case 5:
        case 8:
        case 9:
        case 10:
        case 11:
        case 12:
            return true;
        default:
            return false;
    }
}

// The value field position of the entry `tag` in the directory at `dir`, or
// nothing; `type` and `count` are set with it.
bool findEntry(ByteView tiff, uint64_t dir, bool little, uint16_t tag, uint16_t& type, uint32_t& count,
               uint64_t& valuePos) {
    Reader r(tiff);
    if (!r.seek(dir) || !r.has(2)) return false;
    const uint16_t n = r.u16(little);
    if (n > kAppleMaxEntries) return false;
    for (uint16_t k = 0; k < n && r.has(12); ++k) {
        const uint16_t t = r.u16(little);
        type = r.u16(little);
        count = r.u32(little);
        valuePos = r.pos();
        (void)r.skip(4);
        if (t == tag) return true;
    }
    return false;
}

// The maker note's bytes, from the EXIF directory or the main one.
ByteView makerNoteOf(ByteView tiff, bool little, uint32_t first) {
    uint16_t type = 0;
    uint32_t count = 0;
    uint64_t pos = 0;
    ByteView note;
    auto noteAt = [&](uint64_t dir) {
        return findEntry(tiff, dir, little, 0x927C, type, count, pos) && typeSize(type) == 1 &&
               tiffValue(tiff, type, count, pos, little, note);
    };
    if (findEntry(tiff, first, little, 0x8769, type, count, pos) && (type == 4 || type == 13)) {
        Reader r(tiff);
        if (r.seek(pos) && r.has(4) && noteAt(r.u32(little))) return note;
    }
    if (noteAt(first)) return note;
    return {};
}

void put16(Bytes& b, uint16_t v, bool little) { little ? putLE16(b, v) : putBE16(b, v); }
void put32(Bytes& b, uint32_t v, bool little) { little ? putLE32(b, v) : putBE32(b, v); }

// An Apple HDR number written anew in its own type and byte order from the
// value read, never its stored bytes: integers as they are, fractions and
// floating-point values rounded to a fraction with a small denominator
// (gainMapFraction). Nothing for a value no HDR rendering uses: out of
// range, a zero denominator, a negative one where the type is unsigned.
std::optional<Bytes> appleNumberWritten(uint16_t type, ByteView v, bool little) {
    Reader r(v);
    Bytes b;
    auto integer = [&](int64_t n, auto put) -> std::optional<Bytes> {
        if (n < -kGainMapMaxValue || n > kGainMapMaxValue) return std::nullopt;
        put(n);
        return b;
    };
    auto fraction = [&](std::optional<GainMapFraction> f, bool isSigned) -> std::optional<Bytes> {
        if (!f || (!isSigned && f->n < 0)) return std::nullopt;
        put32(b, uint32_t(int32_t(f->n)), little);
        put32(b, f->d, little);
        return b;
    };
    auto real = [&](std::optional<GainMapFraction> f, bool isDouble) -> std::optional<Bytes> {
        if (!f) return std::nullopt;
        if (isDouble) {
            const uint64_t bits = std::bit_cast<uint64_t>(f->value());
            const uint32_t hi = uint32_t(bits >> 32), lo = uint32_t(bits);
            put32(b, little ? lo : hi, little);
            put32(b, little ? hi : lo, little);
        } else {
            put32(b, std::bit_cast<uint32_t>(float(f->value())), little);
        }
        return b;
    };
    switch (type) {
        case 3:
            return integer(r.u16(little), [&](int64_t n) { put16(b, uint16_t(n), little); });
        case 8:
            return integer(int16_t(r.u16(little)), [&](int64_t n) { put16(b, uint16_t(n), little); });
        case 4:
            return integer(r.u32(little), [&](int64_t n) { put32(b, uint32_t(n), little); });
        case 9:
            return integer(int32_t(r.u32(little)), [&](int64_t n) { put32(b, uint32_t(n), little); });
        case 5: {
            const uint32_t n = r.u32(little), d = r.u32(little);
            return fraction(gainMapFraction(int64_t(n), d), false);
        }
        case 10: {
            int64_t n = int32_t(r.u32(little)), d = int32_t(r.u32(little));
            if (d < 0) n = -n, d = -d;
            return fraction(gainMapFraction(n, uint64_t(d)), true);
        }
        case 11:
            return real(gainMapFraction(double(std::bit_cast<float>(r.u32(little)))), false);
        case 12: {
            const uint64_t first = r.u32(little), second = r.u32(little);
            const uint64_t bits = little ? second << 32 | first : first << 32 | second;
            return real(gainMapFraction(std::bit_cast<double>(bits)), true);
        }
        default:
            return std::nullopt;
    }
}

void readAppleNumber(ByteView note, uint64_t dir, bool little, uint16_t tag, AppleNumber& out) {
    uint16_t type = 0;
    uint32_t count = 0;
    uint64_t pos = 0;
    if (!findEntry(note, dir, little, tag, type, count, pos) || !numericType(type)) return;
    // Each is a single number: more values would be room to carry other bytes.
    if (count != 1) return;
    ByteView v;
    if (!tiffValue(note, type, count, pos, little, v)) return;
    const std::optional<Bytes> written = appleNumberWritten(type, v, little);
    if (!written) return;
    out.present = true;
    out.type = type;
    out.count = count;
    out.value = *written;
}

// The content identifier: ASCII, the 36 characters with or without their
// terminating zero. Empty for anything else.
std::string readContentID(ByteView note, uint64_t dir, bool little) {
    uint16_t type = 0;
    uint32_t count = 0;
    uint64_t pos = 0;
    if (!findEntry(note, dir, little, kAppleContentIDTag, type, count, pos) || type != 2) return {};
    if (count != kContentIDCount && count != kContentIDCount - 1) return {};
    ByteView v;
    if (!tiffValue(note, type, count, pos, little, v)) return {};
    if (count == kContentIDCount && v.back() != 0) return {};
    const std::string id(textOf(v.first(kContentIDCount - 1)));
    return isContentIdentifier(id) ? id : std::string();
}

// The Apple maker note holding just the HDR numbers and the identifier:
//   0   "Apple iOS" 00, version (2, big-endian), "MM" or "II"
//   14  count k, k entries (tag, type, count, value or offset), next 0
//   ..  the values longer than 4 bytes, each at an even offset
// Offsets count from the start of the maker note.
Bytes appleMakerNote(const AppleHdr& hdr) {
    const bool le = hdr.little;
    Bytes b(kAppleMakerNote.begin(), kAppleMakerNote.end());
    putBE16(b, hdr.version);
    b.push_back(le ? 'I' : 'M');
    b.push_back(le ? 'I' : 'M');
    const AppleNumber* entries[2] = {&hdr.headroom, &hdr.gain};
    const uint16_t tags[2] = {kAppleHeadroomTag, kAppleGainTag};
    const bool withID = isContentIdentifier(hdr.contentID);
    uint16_t k = withID ? 1 : 0;
    for (const AppleNumber* e : entries) k = uint16_t(k + (e->present ? 1 : 0));
    put16(b, k, le);
    size_t valueAt = 14 + 2 + 12 * size_t(k) + 4;
    Bytes values;
    // Entries in ascending tag order: the identifier (0x0011) leads.
    if (withID) {
        put16(b, kAppleContentIDTag, le);
        put16(b, 2, le);
        put32(b, kContentIDCount, le);
        put32(b, uint32_t(valueAt), le);
        append(values, viewOf(hdr.contentID));
        values.resize(kContentIDRoom, 0);
    }
    for (int i = 0; i < 2; ++i) {
        const AppleNumber& e = *entries[i];
        if (!e.present) continue;
        put16(b, tags[i], le);
        put16(b, e.type, le);
        put32(b, e.count, le);
        if (e.value.size() <= 4) {
            append(b, e.value);
            b.resize(b.size() + 4 - e.value.size(), 0);
        } else {
            put32(b, uint32_t(valueAt + values.size()), le);
            append(values, e.value);
            if (values.size() % 2) values.push_back(0);
        }
    }
    put32(b, 0, le);
    append(b, values);
    return b;
}

// The big-endian form with the Apple maker note:
//   0   "MM" 00 2A, main directory at 8
//   8   count 1 or 2: [0x0112 SHORT 1 orientation], 0x8769 LONG 1 -> e; next 0
//   e   count 1: 0x927C UNDEFINED n -> e + 18; next 0
//   e+18 the maker note, n bytes
Bytes appleTIFF(int orientation, const AppleHdr& hdr) {
    const bool withOrientation = orientation >= 1 && orientation <= 8;
    const uint16_t n0 = withOrientation ? 2 : 1;
    const uint32_t exifAt = 8 + 2 + 12 * n0 + 4;
    const Bytes note = appleMakerNote(hdr);
    Bytes b = {'M', 'M', 0x00, 0x2A};
    putBE32(b, 8);
    putBE16(b, n0);
    if (withOrientation) {
        putBE16(b, 0x0112);
        putBE16(b, 3);
        putBE32(b, 1);
        putBE16(b, uint16_t(orientation));
        putBE16(b, 0);
    }
    putBE16(b, 0x8769);
    putBE16(b, 4);
    putBE32(b, 1);
    putBE32(b, exifAt);
    putBE32(b, 0);
    putBE16(b, 1);
    putBE16(b, 0x927C);
    putBE16(b, 7);
    putBE32(b, uint32_t(note.size()));
    putBE32(b, exifAt + 18);
    putBE32(b, 0);
    append(b, note);
    return b;
}

// Longest Apple form: header, main directory with two entries, EXIF
// directory, maker note with three entries, two values of kAppleValueMax and
// the identifier.
constexpr size_t kAppleTIFFMax = 8 + 30 + 18 + 14 + 42 + 2 * kAppleValueMax + kContentIDRoom;

}  // namespace

bool isContentIdentifier(std::string_view s) {
    if (s.size() != 36) return false;
    for (size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
        if (hyphen ? c != '-' : !std::isxdigit(static_cast<unsigned char>(c))) return false;
    }
    return true;
}

namespace {

// Whether an Apple maker note holds the identifier and nothing else: one
// entry, a content identifier, and no other byte but blanks beside the
// header, the directory and the identifier's value.
bool identifierOnlyNote(ByteView note) {
    Reader m(note);
    ByteView id = m.bytes(kAppleMakerNote.size());
    if (!m.ok() || textOf(id) != kAppleMakerNote || !m.has(4)) return false;
    (void)m.be16();
    const uint8_t o0 = m.u8(), o1 = m.u8();
    if (o0 != o1 || (o0 != 'I' && o0 != 'M')) return false;
    const bool little = o0 == 'I';
    if (!m.has(2) || m.u16(little) != 1 || readContentID(note, 14, little).empty()) return false;
    // Blank out what is read, then nothing may be left.
    Bytes rest(note.begin(), note.end());
    std::fill(rest.begin(), rest.begin() + std::min<size_t>(rest.size(), 14 + 18), uint8_t(0));
    Reader v(note);
    (void)v.seek(14 + 2 + 4);
    const uint32_t count = v.u32(little), at = v.u32(little);
    if (at < rest.size())
        std::fill(rest.begin() + at, rest.begin() + std::min<size_t>(rest.size(), size_t(at) + count), uint8_t(0));
    return !anyNonBlank(rest);
}

}  // namespace

AppleHdr appleHdrOf(ByteView tiff) {
    AppleHdr hdr;
    Reader r(tiff);
    if (!r.has(8)) return hdr;
    const uint8_t b0 = r.u8(), b1 = r.u8();
    if (b0 != b1 || (b0 != 'I' && b0 != 'M')) return hdr;
    const bool little = b0 == 'I';
    if (r.u16(little) != 42) return hdr;
    const ByteView note = makerNoteOf(tiff, little, r.u32(little));
    Reader m(note);
    ByteView id = m.bytes(kAppleMakerNote.size());
    if (!m.ok() || textOf(id) != kAppleMakerNote || !m.has(4)) return hdr;
    const uint16_t version = m.be16();
    const uint8_t o0 = m.u8(), o1 = m.u8();
    if (o0 != o1 || (o0 != 'I' && o0 != 'M')) return hdr;
    hdr.little = o0 == 'I';
    hdr.version = version;
    readAppleNumber(note, 14, hdr.little, kAppleHeadroomTag, hdr.headroom);
    readAppleNumber(note, 14, hdr.little, kAppleGainTag, hdr.gain);
    hdr.contentID = readContentID(note, 14, hdr.little);
    if (!hdr.present()) return {};
    return hdr;
}

Bytes minimalOrientationTIFF(int orientation, const AppleHdr& hdr) {
    if (hdr.present()) return appleTIFF(orientation, hdr);
    // 0   49 49 2A 00        "II", 42
    // 4   08 00 00 00        first directory at 8
    // 8   01 00              one entry
    // 10  12 01 03 00        tag 0x0112 Orientation, type 3 SHORT
    // 14  01 00 00 00        count 1
    // 18  vv vv 00 00        the value, left-aligned
    // 22  00 00 00 00        no next directory
    Bytes b;
    b.reserve(26);
    b.push_back('I');
    b.push_back('I');
    putLE16(b, 42);
    putLE32(b, 8);
    putLE16(b, 1);
    putLE16(b, 0x0112);
    putLE16(b, 3);
    putLE32(b, 1);
    putLE16(b, static_cast<uint16_t>(orientation));
    putLE16(b, 0);
    putLE32(b, 0);
    return b;
}

int ownOrientationTIFF(ByteView data) {
    if (data.size() != 26) return 0;
    for (int o = 2; o <= 8; ++o) {
        const Bytes own = minimalOrientationTIFF(o);
        if (std::equal(own.begin(), own.end(), data.begin(), data.end())) return o;
    }
    return 0;
}

bool isOwnTIFF(ByteView data, int& orientation) {
    auto zerosFrom = [&](size_t n) {
        return std::all_of(data.begin() + ptrdiff_t(n), data.end(), [](uint8_t b) { return b == 0; });
    };
    if (data.size() >= 26) {
        if (const int o = ownOrientationTIFF(data.first(26)); o != 0 && zerosFrom(26)) {
            orientation = o;
            return true;
        }
    }
    // The Apple form: only a short big-endian block is worth rebuilding.
    static constexpr uint8_t kHead[8] = {'M', 'M', 0x00, 0x2A, 0x00, 0x00, 0x00, 0x08};
    if (data.size() < sizeof kHead || !std::equal(kHead, kHead + 8, data.begin())) return false;
    const AppleHdr hdr = appleHdrOf(data.first(std::min(data.size(), kAppleTIFFMax)));
    if (!hdr.present()) return false;
    Reader r(data);
    (void)r.skip(8);
    // The orientation entry, when there is one, leads the main directory.
    const uint16_t n0 = r.be16(), tag = r.be16(), type = r.be16();
    const uint32_t count = r.be32();
    const uint16_t value = r.be16();
    const int o = n0 == 2 && tag == 0x0112 && type == 3 && count == 1 ? value : 0;
    const Bytes own = minimalOrientationTIFF(o, hdr);
    if (own.size() > data.size() || !std::equal(own.begin(), own.end(), data.begin()) || !zerosFrom(own.size()))
        return false;
    orientation = o;
    return true;
}

}  // namespace brisdal::clean
