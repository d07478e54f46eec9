// Plans the cleaning of a video as patches over a copy of it.
#include "formats/movie/movie.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>
#include <string_view>

#include "core/errors.h"
#include "core/text.h"
#include "formats/heif/heif_boxes.h"
#include "formats/heif/heif_clean.h"
#include "formats/heif/heif_movie.h"
#include "formats/xmp.h"

namespace brisdal::clean {
namespace {

using Flag = bool findings::*;

// The identifiers of "uuid" boxes that say what they hold: an XMP packet
// (be7acfcb-97a9-42e8-9c71-999491e3afac) and a store of content credentials
// (d8fec3d6-1b0e-483c-9297-5828877ec481).
constexpr uint8_t kXMPUUID[16] = {0xBE, 0x7A, 0xCF, 0xCB, 0x97, 0xA9, 0x42, 0xE8,
                                  0x9C, 0x71, 0x99, 0x94, 0x91, 0xE3, 0xAF, 0xAC};
constexpr uint8_t kC2PAUUID[16] = {0xD8, 0xFE, 0xC3, 0xD6, 0x1B, 0x0E, 0x48, 0x3C,
                                   0x92, 0x97, 0x58, 0x28, 0x87, 0x7E, 0xC4, 0x81};
// The first form of spherical video marks a track as a 360-degree picture in
// a "uuid" box of its own (ffcc8263-f855-4a93-8814-587a02521fdd): without it
// the picture plays flat.
constexpr uint8_t kSphericalUUID[16] = {0xFF, 0xCC, 0x82, 0x63, 0xF8, 0x55, 0x4A, 0x93,
                                        0x88, 0x14, 0x58, 0x7A, 0x02, 0x52, 0x1F, 0xDD};

// The keys of a keyed list that stay. The content identifier pairs the two
// halves of a Live Photo: a random number that links only the photo and its
// video, and it stays in both. The capture rate tells a phone to play a
// slow-motion clip slowly. Neither says anything of a person or a place.
constexpr std::string_view kKeptKeys[] = {"com.apple.quicktime.content.identifier", "com.android.capture.fps"};

bool keptKey(ByteView name) {
    return std::find(std::begin(kKeptKeys), std::end(kKeptKeys), textOf(name)) != std::end(kKeptKeys);
}

// Bounds on what a hostile file can make the plan hold or do: top-level
// boxes read one header at a time, and ranges of sample data to zero.
constexpr size_t kMaxTopBoxes = size_t{1} << 20;
constexpr size_t kMaxZeroRanges = size_t{1} << 20;
// What is read of a timecode track's samples to tell whether they hold
// anything: a timecode sample is four or eight bytes.
constexpr uint64_t kTimecodeRead = uint64_t{1} << 20;
// What is read of the first samples of a sensor track to tell whether it
// holds positions.
constexpr uint64_t kSensorPeek = uint64_t{64} << 10;
// Padding and boxes that go are read in blocks of this size to tell whether
// they hold anything besides zeros.
constexpr size_t kScanBlock = size_t{1} << 20;

Error invalid(const std::string& why) { return Error::wrap(Error::of(errNotMovie), "%w: " + why); }

uint32_t be32At(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

bool allZero(ByteView b) {
    return std::all_of(b.begin(), b.end(), [](uint8_t c) { return c == 0; });
}

struct fileRange {
    uint64_t start = 0, end = 0;
};

// Sorts and joins ranges that overlap or touch.
void mergeRanges(std::vector<fileRange>& rs) {
    std::sort(rs.begin(), rs.end(), [](fileRange a, fileRange b) { return a.start < b.start; });
    size_t out = 0;
    for (const fileRange& r : rs) {
        if (out > 0 && r.start <= rs[out - 1].end) {
            rs[out - 1].end = std::max(rs[out - 1].end, r.end);
        } else {
            rs[out++] = r;
        }
    }
    rs.resize(out);
}

// True when [start, end) shares a byte with one of the sorted, apart ranges.
bool hits(const std::vector<fileRange>& rs, uint64_t start, uint64_t end) {
    auto it = std::upper_bound(rs.begin(), rs.end(), start, [](uint64_t v, fileRange r) { return v < r.end; });
    return it != rs.end() && it->start < end;
}

// A top-level box, by its header alone.
struct topBox {
    uint32_t type = 0;
    uint64_t start = 0, payload = 0, end = 0;
};

// The kinds that stand at the top of movie files. A box of another kind
// that runs past the end is taken for bytes appended after the file.
bool topKind(uint32_t t) {
    switch (t) {
        case fourcc("ftyp"):
        case fourcc("moov"):
        case fourcc("mdat"):
        case fourcc("free"):
        case fourcc("skip"):
        case fourcc("wide"):
        case fourcc("uuid"):
        case fourcc("meta"):
        case fourcc("udta"):
        case fourcc("pnot"):
        case fourcc("PICT"):
        case fourcc("moof"):
        case fourcc("mfra"):
        case fourcc("sidx"):
        case fourcc("styp"):
        case fourcc("ssix"):
        case fourcc("prft"):
        case fourcc("emsg"):
        case fourcc("junk"):
            return true;
    }
    return false;
}

// A movie fragment describes samples outside "moov": a fragmented movie is
// not cleaned. The indexes that come with fragments ("sidx", "mfra") say
// nothing without them and go like any other box.
bool fragmentKind(uint32_t t) { return t == fourcc("moof"); }

bool printableType(const uint8_t* t) {
    return std::all_of(t, t + 4, [](uint8_t c) { return (c >= 0x20 && c < 0x7F) || c == 0xA9; });
}

// Reads the top-level box headers. Bytes at the end that are no box (a type
// that is not four characters, a size too small, or a box of an unknown kind
// that does not fit) are a trailer: `tail` is where they start.
Error readTopLevel(const movieSource& read, uint64_t size, std::vector<topBox>& boxes, uint64_t& tail) {
    uint64_t pos = 0;
    for (; size - pos >= 8;) {
        if (boxes.size() >= kMaxTopBoxes) return invalid("more than " + std::to_string(kMaxTopBoxes) + " boxes");
        uint8_t h[16];
        if (!read(pos, h, 8)) return Error::of(errReadShort);
        const uint32_t type = be32At(h + 4);
        const bool known = printableType(h + 4) && topKind(type);
        uint64_t len = be32At(h), header = 8;
        if (len == 1) {
            if (size - pos < 16) {
                if (known) return Error::of(errTruncated);
                break;
            }
            if (!read(pos + 8, h + 8, 8)) return Error::of(errReadShort);
            len = uint64_t(be32At(h + 8)) << 32 | be32At(h + 12);
            header = 16;
        } else if (len == 0) {
            if (!known) break;
            len = size - pos;
        }
        if (!printableType(h + 4) || len < header) break;
        if (len > size - pos) {
            if (known) return Error::of(errTruncated);
            break;
        }
        if (boxes.empty() && !known) break;
        boxes.push_back({type, pos, pos + header, pos + len});
        pos += len;
    }
    if (boxes.empty()) return invalid("no box at the start");
    tail = pos;
    return {};
}

// The name fields of handlers and sample descriptions that say nothing but
// the kind of data, as every writer of a kind puts them.
bool genericName(std::string_view name) {
    for (std::string_view g : {"VideoHandler",
                               "SoundHandler",
                               "DataHandler",
                               "SubtitleHandler",
                               "TextHandler",
                               "TimeCodeHandler",
                               "Core Media Video",
                               "Core Media Audio",
                               "Core Media Data Handler",
                               "Core Media Metadata",
                               "Core Media Time Code",
                               "Core Media Text",
                               "Apple Video Media Handler",
                               "Apple Sound Media Handler",
                               "Apple Alias Data Handler",
                               "Alias Data Handler",
                               "ISO Media file produced by Google Inc.",
                               "HEVC",
                               "H.264",
                               "AVC Coding",
                               "HEVC Coding",
                               "avc1",
                               "hvc1",
                               "hev1",
                               "AVC",
                               "MPEG-4 Video"}) {
        if (name == g) return true;
    }
    return false;
}

// The text of a name field: a C string, or a Pascal string whose first byte
// is its length; blanks and zeros trimmed.
std::string_view nameText(ByteView b) {
    std::string_view t = textOf(b);
    if (!t.empty() && uint8_t(t[0]) < 0x20) t.remove_prefix(1);
    t = t.substr(0, t.find('\0'));
    while (!t.empty() && (t.back() == ' ' || uint8_t(t.back()) < 0x20)) t.remove_suffix(1);
    while (!t.empty() && t.front() == ' ') t.remove_prefix(1);
    return t;
}

// User-data entries of action cameras, by their type.
struct cameraEntry {
    std::string_view type;
    Flag flag;
};
constexpr cameraEntry kCameraEntries[] = {
    {"FIRM", &findings::software},  {"LENS", &findings::lens},      {"CAME", &findings::serial},
    {"SNum", &findings::serial},    {"MUID", &findings::uniqueID},  {"GUMI", &findings::uniqueID},
    {"SETT", &findings::otherExif}, {"AMBA", &findings::otherExif},
};

// The entries of user data that are no one's metadata but say how the file
// plays: loudness, track selection and kind, hint information, and the
// chapter titles a user gave.
bool keptUserData(uint32_t t) {
    switch (t) {
        case fourcc("ludt"):
        case fourcc("tsel"):
        case fourcc("kind"):
        case fourcc("hnti"):
        case fourcc("chpl"):
            return true;
    }
    return false;
}

enum class trackRole {
    keep,      // samples and tables stay as they are
    timecode,  // stays, with its samples zeroed: the time of day goes
    empty,     // a timed metadata track: gone, samples zeroed
};

struct trackInfo {
    heifBox trak;
    trackRole role = trackRole::keep;
    uint32_t id = 0;
    std::string format;               // of the first sample description
    std::vector<heifBox> references;  // the boxes inside "tref"
};

// A box's change inside the movie box: zeros over [at, at + size), or, with
// `retype`, "free" over the four type bytes at `at`.
struct edit {
    size_t at = 0, size = 0;
    bool retype = false;
};

class planner {
public:
    planner(const movieSource& read, uint64_t size, moviePlan& plan)
        : read_(read), size_(size), plan_(plan), f_(plan.found) {}

    Error run(const std::function<void(uint64_t)>& beforeHold);

private:
    // --- the movie box, in memory -------------------------------------------
    ByteView buf() const { return moov_; }
    boxReader children(const heifBox& b, size_t skip = 0) const { return boxReader::children(buf(), b, skip); }
    ByteView payload(const heifBox& b) const { return payloadOf(buf(), b); }

    void zero(size_t at, size_t n) {
        if (n > 0) edits_.push_back({at, n, false});
    }
    void drop(const heifBox& b) {
        if (b.code() == fourcc("uuid")) uuid(b);
        edits_.push_back({b.start + 4, 4, true});
        zero(b.payload, b.end - b.payload);
    }
    void pad(const heifBox& b) { zero(b.payload, b.end - b.payload); }

    // Notes what a box of user data or an item list holds, as the image
    // sequences' cleaner names it. Whether the file holds metadata at all is
    // told by what the plan changes: a kept entry is no finding.
    void noteMetadata(const heifBox& b) { noteMetadata(b, buf()); }
    void noteMetadata(const heifBox& b, ByteView in) {
        const bool any = f_.anyMetadata;
        noteMovieMetadata(in, b, f_);
        f_.anyMetadata = any;
    }

    void uuid(const heifBox& b) {
        ByteView id;
        if (Reader(payload(b)).peekAt(0, 16, id) && std::memcmp(id.data(), kC2PAUUID, 16) == 0) f_.credentials = true;
        noteMetadata(b);
    }

    void movie(const heifBox& moov);
    void track(const heifBox& trak);
    void keptTrack(trackInfo& t, bool video, bool sound);
    void emptyTrack(trackInfo& t);
    void media(const heifBox& mdia, bool video, bool sound);
    void mediaInfo(const heifBox& minf, bool video, bool sound);
    void sampleTable(const heifBox& stbl, bool video, bool sound);
    void times(const heifBox& b);
    void orientation(const heifBox& tkhd);
    void handlerName(const heifBox& hdlr);
    void compressorNames(const heifBox& stsd);
    void vendors(const heifBox& stsd);
    void userData(const heifBox& udta);
    void meta(const heifBox& m);
    boxReader metaChildren(const heifBox& m) const;
    bool applyEdits();

    // --- the file around it -------------------------------------------------
    Error topLevel(const std::vector<topBox>& boxes, uint64_t tail);
    Error samples(const std::vector<topBox>& boxes);
    bool holdsAnything(uint64_t start, uint64_t end, bool& failed);
    Error readSmall(uint64_t start, uint64_t end, Bytes& out);
    void retypeTop(const topBox& b);
    void zeroTop(uint64_t start, uint64_t end);

    const movieSource& read_;
    const uint64_t size_;
    moviePlan& plan_;
    findings& f_;
    Bytes moov_;
    uint64_t moovAt_ = 0;
    bool fragmented_ = false;
    bool compressed_ = false;  // a compressed movie box ("cmov"): not read here
    bool broken_ = false;      // a sample table of a kept track runs past its box
    std::vector<edit> edits_;
    std::vector<trackInfo> tracks_;
    std::vector<fileRange> writes_;  // the file's bytes the patches cover
};

void planner::times(const heifBox& b) {
    // "mvhd", "tkhd" and "mdhd" begin alike: version, flags, creation time,
    // modification time; 32-bit times in version 0, 64-bit in version 1.
    const fullBox box = readFullBox(payload(b));
    const size_t width = box.version == 0 ? 4 : box.version == 1 ? 8 : 0;
    if (width == 0 || !box.fields.ok() || !box.fields.has(2 * width)) return;
    const size_t at = b.payload + kFullBoxHeader;
    if (!allZero(buf().subspan(at, 2 * width))) f_.timestamp = true;
    zero(at, 2 * width);
}

void planner::orientation(const heifBox& tkhd) {
    // The display matrix follows the times, the track ID, the duration and
    // 16 bytes of layer, group and volume; its first row and column tell how
    // the picture is turned or mirrored.
    const fullBox box = readFullBox(payload(tkhd));
    Reader r = box.fields;
    if (!r.ok() || box.version > 1 || !r.skip(box.version == 1 ? 48 : 36)) return;
    const auto sign = [](uint32_t v) { return v == 0 ? 0 : int32_t(v) > 0 ? 1 : -1; };
    const int a = sign(r.be32()), b = sign(r.be32());
    r.skip(4);
    const int c = sign(r.be32()), d = sign(r.be32());
    if (!r.ok()) return;
    struct turn {
        int a, b, c, d, o;
    };
    static constexpr turn kTurns[] = {
        {1, 0, 0, 1, 1}, {-1, 0, 0, 1, 2}, {-1, 0, 0, -1, 3}, {1, 0, 0, -1, 4},
        {0, 1, 1, 0, 5}, {0, 1, -1, 0, 6}, {0, -1, -1, 0, 7}, {0, -1, 1, 0, 8},
    };
    int o = 2;  // turned in some other way: still not upright as stored
    for (const turn& t : kTurns) {
        if (t.a == a && t.b == b && t.c == c && t.d == d) o = t.o;
    }
    if (f_.orientation == 0 || f_.orientation == 1) f_.orientation = o;
}

void planner::handlerName(const heifBox& hdlr) {
    // Version and flags, a component type, the handler type and 12 reserved
    // bytes (QuickTime names the writer's vendor in the first four); the name
    // is the rest.
    constexpr size_t kReserved = kFullBoxHeader + 8, kName = kReserved + 12;
    if (hdlr.end - hdlr.payload <= kReserved) return;
    if (hdlr.end - hdlr.payload > kName) {
        const std::string_view text = nameText(payload(hdlr).subspan(kName));
        if (!text.empty() && !genericName(text)) f_.software = true;
    }
    zero(hdlr.payload + kReserved, hdlr.end - hdlr.payload - kReserved);
}

void planner::vendors(const heifBox& stsd) {
    // QuickTime's sample descriptions of sound and pictures name the vendor
    // of the writer 20 bytes in ("appl", "FFMP"); ISO files hold zeros there.
    constexpr size_t kAt = 20, kLength = 4;
    boxReader entries = children(stsd, kFullBoxHeader + 4);
    for (heifBox e; entries.next(e);) {
        if (e.end - e.start >= kAt + kLength) zero(e.start + kAt, kLength);
    }
}

void planner::compressorNames(const heifBox& stsd) {
    // A visual sample description holds, 50 bytes into it, the 32-byte
    // Pascal string naming the compressor: often the encoder or the app.
    constexpr size_t kAt = 50, kLength = 32;
    boxReader entries = children(stsd, kFullBoxHeader + 4);
    for (heifBox e; entries.next(e);) {
        if (e.end - e.start < kAt + kLength) continue;
        const std::string_view text = nameText(buf().subspan(e.start + kAt, kLength));
        if (!text.empty() && !genericName(text)) f_.software = true;
        zero(e.start + kAt, kLength);
    }
}

void planner::userData(const heifBox& udta) {
    noteMetadata(udta);
    boxReader boxes = children(udta);
    for (heifBox b; boxes.next(b);) {
        for (const cameraEntry& c : kCameraEntries) {
            if (b.type == c.type && !allZero(payload(b))) f_.*c.flag = true;
        }
        if (keptUserData(b.code())) continue;
        if (b.code() == fourcc("meta")) {
            // Where a writer puts its keyed list: it may hold a Live
            // Photo's identifier.
            meta(b);
        } else if (b.code() == fourcc("free") || b.code() == fourcc("skip")) {
            pad(b);
        } else {
            drop(b);
        }
    }
}

boxReader planner::metaChildren(const heifBox& m) const {
    // QuickTime writes "meta" as a plain box, the others as a full box.
    ByteView probe;
    const bool plain = Reader(payload(m)).peekAt(4, 4, probe) && textOf(probe) == "hdlr";
    return children(m, plain ? 0 : kFullBoxHeader);
}

void planner::meta(const heifBox& m) {
    noteMetadata(m);
    // The entries kept (kKeptKeys) stand in a list keyed by the names of a
    // "keys" table (handler "mdta").
    std::string_view handler;
    std::vector<uint32_t> keep;  // their key numbers, counted from 1
    heifBox keys;
    bool haveKeys = false;
    {
        boxReader boxes = metaChildren(m);
        for (heifBox b; boxes.next(b);) {
            ByteView h;
            if (b.code() == fourcc("hdlr") && Reader(payload(b)).peekAt(8, 4, h)) handler = textOf(h);
            if (b.code() == fourcc("keys") && !haveKeys) {
                keys = b;
                haveKeys = true;
            }
        }
    }
    std::vector<std::pair<size_t, size_t>> otherKeys;  // the names of the other entries
    if (handler == "mdta" && haveKeys) {
        fullBox box = readFullBox(payload(keys));
        Reader& r = box.fields;
        const uint32_t count = r.be32();
        for (uint32_t i = 0; i < count && r.ok(); ++i) {
            const size_t at = keys.payload + r.pos();
            const uint32_t size = r.be32();  // with itself and the namespace
            if (!r.ok() || size < 8 || !r.has(size - 4)) break;
            r.skip(4);
            const ByteView name = r.bytes(size - 8);
            if (keptKey(name)) {
                keep.push_back(i + 1);
            } else {
                otherKeys.emplace_back(at + 8, size - 8);
            }
        }
    }
    boxReader boxes = metaChildren(m);
    for (heifBox b; boxes.next(b);) {
        const uint32_t code = b.code();
        if (code == fourcc("free") || code == fourcc("skip")) {
            pad(b);
        } else if (!keep.empty() && code == fourcc("hdlr")) {
            handlerName(b);
        } else if (!keep.empty() && code == fourcc("keys") && b.start == keys.start) {
            for (const auto& [at, n] : otherKeys) zero(at, n);
        } else if (!keep.empty() && code == fourcc("ilst")) {
            // An item's type is its key number; zeroed with the payload, the
            // item names no key and readers pass over it.
            boxReader items = children(b);
            for (heifBox item; items.next(item);) {
                if (std::find(keep.begin(), keep.end(), item.code()) == keep.end())
                    zero(item.start + 4, item.end - item.start - 4);
            }
        } else {
            drop(b);
        }
    }
}

// True when a sample table holds the entries it declares: a table that runs
// past its box places samples nowhere a reader can follow.
bool tableFits(uint32_t type, ByteView payload) {
    Reader r = readFullBox(payload).fields;
    uint64_t entry = 0;
    switch (type) {
        case fourcc("stco"):
            entry = 4;
            break;
        case fourcc("co64"):
            entry = 8;
            break;
        case fourcc("stts"):
            entry = 8;
            break;
        case fourcc("stsc"):
            entry = 12;
            break;
        case fourcc("stsz"):
            if (r.be32() != 0) return r.ok();  // one size for all
            entry = 4;
            break;
        default:
            return true;
    }
    const uint64_t count = r.be32();
    return r.ok() && count * entry <= r.remaining();
}

void planner::sampleTable(const heifBox& stbl, bool video, bool sound) {
    boxReader boxes = children(stbl);
    for (heifBox b; boxes.next(b);) {
        if (!tableFits(b.code(), payload(b))) broken_ = true;
        switch (b.code()) {
            case fourcc("stsd"):
                if (video) compressorNames(b);
                if (video || sound) vendors(b);
                break;
            case fourcc("stts"):
            case fourcc("ctts"):
            case fourcc("cslg"):
            case fourcc("stss"):
            case fourcc("stps"):
            case fourcc("stsh"):
            case fourcc("stdp"):
            case fourcc("sdtp"):
            case fourcc("stsc"):
            case fourcc("stsz"):
            case fourcc("stz2"):
            case fourcc("stco"):
            case fourcc("co64"):
            case fourcc("padb"):
            case fourcc("subs"):
            case fourcc("sbgp"):
            case fourcc("sgpd"):
            case fourcc("saiz"):
            case fourcc("saio"):
            case fourcc("csgp"):
                break;
            case fourcc("free"):
            case fourcc("skip"):
                pad(b);
                break;
            default:
                drop(b);
        }
    }
}

void planner::mediaInfo(const heifBox& minf, bool video, bool sound) {
    boxReader boxes = children(minf);
    for (heifBox b; boxes.next(b);) {
        switch (b.code()) {
            case fourcc("stbl"):
                sampleTable(b, video, sound);
                break;
            case fourcc("hdlr"):
                handlerName(b);
                break;
            case fourcc("vmhd"):
            case fourcc("smhd"):
            case fourcc("hmhd"):
            case fourcc("nmhd"):
            case fourcc("sthd"):
            case fourcc("gmhd"):
            case fourcc("dinf"):
                break;
            case fourcc("free"):
            case fourcc("skip"):
                pad(b);
                break;
            default:
                drop(b);
        }
    }
}

void planner::media(const heifBox& mdia, bool video, bool sound) {
    boxReader boxes = children(mdia);
    for (heifBox b; boxes.next(b);) {
        switch (b.code()) {
            case fourcc("mdhd"):
                times(b);
                break;
            case fourcc("hdlr"):
                handlerName(b);
                break;
            case fourcc("minf"):
                mediaInfo(b, video, sound);
                break;
            case fourcc("elng"):
                break;
            case fourcc("free"):
            case fourcc("skip"):
                pad(b);
                break;
            default:
                drop(b);
        }
    }
}

// The handler type of a track ("vide", "soun", "meta", ...) and the format of
// its first sample description ("avc1", "mebx", "gpmd", ...).
void describeTrack(ByteView in, const heifBox& trak, std::string& handler, std::string& format, uint32_t& id,
                   ByteView& description) {
    boxReader boxes = boxReader::children(in, trak);
    for (heifBox b; boxes.next(b);) {
        if (b.code() == fourcc("tkhd")) {
            const fullBox box = readFullBox(payloadOf(in, b));
            Reader r = box.fields;
            r.skip(box.version == 1 ? 16 : 8);
            const uint32_t v = r.be32();
            if (r.ok()) id = v;
        }
        if (b.code() != fourcc("mdia")) continue;
        boxReader inner = boxReader::children(in, b);
        for (heifBox c; inner.next(c);) {
            ByteView h;
            if (c.code() == fourcc("hdlr") && Reader(payloadOf(in, c)).peekAt(8, 4, h))
                handler = std::string(textOf(h));
            if (c.code() != fourcc("minf")) continue;
            boxReader info = boxReader::children(in, c);
            for (heifBox s; info.next(s);) {
                if (s.code() != fourcc("stbl")) continue;
                boxReader tables = boxReader::children(in, s);
                for (heifBox t; tables.next(t);) {
                    ByteView type;
                    if (t.code() == fourcc("stsd") && Reader(payloadOf(in, t)).peekAt(12, 4, type)) {
                        format = std::string(textOf(type));
                        description = payloadOf(in, t);
                    }
                }
            }
        }
    }
}

bool metadataFormat(std::string_view f) {
    for (std::string_view m : {"mebx", "gpmd", "camm", "rtmd", "djmd", "mett", "metx", "urim"}) {
        if (f == m) return true;
    }
    return false;
}

// A Live Photo's video marks the frame of its photo in a metadata track of
// its own, whose one key is the still image's time. With the content
// identifier that is what pairs the video with its photo, and it holds
// nothing but that mark.
bool stillImageMark(ByteView description) {
    const std::string_view d = textOf(description);
    size_t keys = 0;
    for (size_t at = d.find("keyd"); at != std::string_view::npos; at = d.find("keyd", at + 4)) ++keys;
    return keys == 1 && d.find("com.apple.quicktime.still-image-time") != std::string_view::npos;
}

void planner::track(const heifBox& trak) {
    trackInfo t;
    t.trak = trak;
    std::string handler;
    ByteView description;
    describeTrack(buf(), trak, handler, t.format, t.id, description);
    if ((handler == "meta" || handler == "camm" || metadataFormat(t.format)) && !stillImageMark(description)) {
        t.role = trackRole::empty;
        emptyTrack(t);
    } else {
        if (handler == "tmcd") t.role = trackRole::timecode;
        keptTrack(t, handler == "vide", handler == "soun");
    }
    tracks_.push_back(std::move(t));
}

void planner::emptyTrack(trackInfo& t) {
    // What the track held, as far as its description tells: the keys of a
    // metadata description name faces and locations, a sensor format its
    // readings (whose positions its first samples show, see samples()).
    boxReader boxes = children(t.trak);
    for (heifBox b; boxes.next(b);) {
        const ByteView p = payload(b);
        if (containsFoldASCII(p, "face")) f_.faces = true;
        if (containsFoldASCII(p, "location") || containsFoldASCII(p, "ISO6709")) f_.gps = true;
    }
    if (t.format == "gpmd" || t.format == "camm" || t.format == "rtmd" || t.format == "djmd") f_.sensors = true;
    drop(t.trak);
}

void planner::keptTrack(trackInfo& t, bool video, bool sound) {
    boxReader boxes = children(t.trak);
    for (heifBox b; boxes.next(b);) {
        switch (b.code()) {
            case fourcc("tkhd"):
                times(b);
                if (video) orientation(b);
                break;
            case fourcc("mdia"):
                media(b, video, sound);
                break;
            case fourcc("tref"): {
                boxReader refs = children(b);
                for (heifBox r; refs.next(r);) t.references.push_back(r);
                break;
            }
            case fourcc("edts"):
            case fourcc("tapt"):
            case fourcc("load"):
            case fourcc("clip"):
            case fourcc("matt"):
            case fourcc("kmat"):
            case fourcc("txas"):
                break;
            case fourcc("udta"):
                userData(b);
                break;
            case fourcc("meta"):
                meta(b);
                break;
            case fourcc("free"):
            case fourcc("skip"):
                pad(b);
                break;
            case fourcc("uuid"): {
                ByteView id;
                if (video && Reader(payload(b)).peekAt(0, 16, id) && std::memcmp(id.data(), kSphericalUUID, 16) == 0)
                    break;
                drop(b);
                break;
            }
            default:
                drop(b);
        }
    }
}

void planner::movie(const heifBox& moov) {
    boxReader boxes = children(moov);
    for (heifBox b; boxes.next(b);) {
        switch (b.code()) {
            case fourcc("mvhd"):
                times(b);
                break;
            case fourcc("trak"):
                track(b);
                break;
            case fourcc("udta"):
                userData(b);
                break;
            case fourcc("meta"):
                meta(b);
                break;
            case fourcc("iods"):
                break;
            case fourcc("mvex"):
                fragmented_ = true;
                break;
            case fourcc("cmov"):
                compressed_ = true;
                break;
            case fourcc("free"):
            case fourcc("skip"):
                pad(b);
                break;
            default:
                drop(b);
        }
    }
    // A reference to an emptied track names a track no more: its ID goes.
    std::vector<uint32_t> gone;
    for (const trackInfo& t : tracks_) {
        if (t.role == trackRole::empty && t.id != 0) gone.push_back(t.id);
    }
    if (gone.empty()) return;
    std::sort(gone.begin(), gone.end());
    for (const trackInfo& t : tracks_) {
        for (const heifBox& r : t.references) {
            for (size_t at = r.payload; at + 4 <= r.end; at += 4) {
                if (std::binary_search(gone.begin(), gone.end(), be32At(moov_.data() + at))) zero(at, 4);
            }
        }
    }
}

bool planner::applyEdits() {
    bool changed = false;
    for (const edit& e : edits_) {
        uint8_t* p = moov_.data() + e.at;
        if (e.retype) {
            if (std::memcmp(p, "free", 4) != 0) {
                std::memcpy(p, "free", 4);
                changed = true;
            }
        } else if (!allZero(ByteView(p, e.size))) {
            std::memset(p, 0, e.size);
            changed = true;
        }
    }
    return changed;
}

bool planner::holdsAnything(uint64_t start, uint64_t end, bool& failed) {
    Bytes block(std::min<uint64_t>(kScanBlock, end - start));
    for (uint64_t at = start; at < end;) {
        const size_t n = size_t(std::min<uint64_t>(block.size(), end - at));
        if (!read_(at, block.data(), n)) {
            failed = true;
            return false;
        }
        if (!allZero(ByteView(block.data(), n))) return true;
        at += n;
    }
    return false;
}

Error planner::readSmall(uint64_t start, uint64_t end, Bytes& out) {
    out.resize(size_t(end - start));
    if (!read_(start, out.data(), out.size())) return Error::of(errReadShort);
    return {};
}

void planner::retypeTop(const topBox& b) {
    if (b.type != fourcc("free")) {
        plan_.patches.push_back({b.start + 4, Bytes{'f', 'r', 'e', 'e'}, 0});
        writes_.push_back({b.start, b.end});
    }
}

void planner::zeroTop(uint64_t start, uint64_t end) {
    plan_.patches.push_back({start, {}, end - start});
    writes_.push_back({start, end});
}

Error planner::topLevel(const std::vector<topBox>& boxes, uint64_t tail) {
    for (const topBox& b : boxes) {
        switch (b.type) {
            case fourcc("ftyp"):
            case fourcc("moov"):
            case fourcc("mdat"):
            case fourcc("wide"):
                continue;
        }
        // Whatever else stands here goes; what it held is told first.
        if (b.type == fourcc("uuid") && b.end - b.payload >= 16) {
            uint8_t id[16];
            if (!read_(b.payload, id, 16)) return Error::of(errReadShort);
            if (std::memcmp(id, kC2PAUUID, 16) == 0) f_.credentials = true;
            if (std::memcmp(id, kXMPUUID, 16) == 0) {
                Bytes packet;
                if (b.end - b.payload - 16 <= kMovieBoxCap) {
                    if (Error e = readSmall(b.payload + 16, b.end, packet); e.failed()) return e;
                    if (looksLikeXMP(packet)) noteXMP(packet, f_);
                } else {
                    f_.xmp = true;
                }
            }
        } else if ((b.type == fourcc("meta") || b.type == fourcc("udta")) && b.end - b.start <= kMovieBoxCap) {
            Bytes box;
            if (Error e = readSmall(b.start, b.end, box); e.failed()) return e;
            heifBox hb;
            if (readBox(box, 0, box.size(), hb).ok()) noteMetadata(hb, box);
        } else if (b.type == fourcc("pnot") || b.type == fourcc("PICT")) {
            f_.thumbnail = true;
        }
        if (b.type != fourcc("free") && b.type != fourcc("skip")) retypeTop(b);
        bool failed = false;
        if (holdsAnything(b.payload, b.end, failed)) zeroTop(b.payload, b.end);
        if (failed) return Error::of(errReadShort);
    }
    if (tail < size_) {
        bool failed = false;
        if (holdsAnything(tail, size_, failed)) {
            f_.trailer = true;
            zeroTop(tail, size_);
        }
        if (failed) return Error::of(errReadShort);
    }
    return {};
}

Error planner::samples(const std::vector<topBox>& boxes) {
    std::vector<fileRange> media;
    for (const topBox& b : boxes) {
        if (b.type == fourcc("mdat")) media.push_back({b.payload, b.end});
    }
    // The samples of emptied tracks, zeroed where they lie; they must lie in
    // the media data, where nothing else is written.
    auto inMedia = [&](uint64_t start, uint64_t length) {
        auto in =
            std::upper_bound(media.begin(), media.end(), start, [](uint64_t v, fileRange r) { return v < r.end; });
        return in != media.end() && in->start <= start && start + length <= in->end;
    };
    std::vector<fileRange> emptied;
    for (const trackInfo& t : tracks_) {
        if (t.role != trackRole::empty) continue;
        bool peeked = t.format != "gpmd";
        Error bad;
        eachTrackChunk(buf(), t.trak, [&](uint64_t start, uint64_t length) {
            if (length == 0) return true;
            if (start > size_ || length > size_ - start) {
                bad = invalid("chunk " + std::to_string(start) + "+" + std::to_string(length) + " outside the file");
                return false;
            }
            if (!inMedia(start, length)) {
                bad = invalid("metadata chunk " + std::to_string(start) + " outside the media data");
                return false;
            }
            if (!peeked) {
                // A sensor track names its streams by four letters; "GPS5"
                // and "GPS9" are positions.
                peeked = true;
                Bytes head(size_t(std::min(length, kSensorPeek)));
                if (read_(start, head.data(), head.size()) &&
                    (containsFoldASCII(head, "GPS5") || containsFoldASCII(head, "GPS9")))
                    f_.gps = true;
            }
            if (emptied.size() >= kMaxZeroRanges) {
                bad = invalid("too many chunks of metadata");
                return false;
            }
            emptied.push_back({start, start + length});
            return true;
        });
        if (bad.failed()) return bad;
    }
    mergeRanges(emptied);
    for (const fileRange& r : emptied) {
        plan_.patches.push_back({r.start, {}, r.end - r.start});
        writes_.push_back(r);
    }
    mergeRanges(writes_);
    // Every chunk of a track that stays lies in the file and under no write.
    std::vector<fileRange> timecodes;
    uint64_t timecodeBytes = 0;
    for (const trackInfo& t : tracks_) {
        if (t.role == trackRole::empty) continue;
        Error bad;
        eachTrackChunk(buf(), t.trak, [&](uint64_t start, uint64_t length) {
            if (length == 0) return true;
            if (start > size_ || length > size_ - start) {
                bad = invalid("chunk " + std::to_string(start) + "+" + std::to_string(length) + " outside the file");
                return false;
            }
            if (hits(writes_, start, start + length)) {
                bad = invalid("samples at " + std::to_string(start) + " under metadata that goes");
                return false;
            }
            // Only what lies in the media data is a sample to zero.
            if (t.role == trackRole::timecode && timecodeBytes + length <= kTimecodeRead && inMedia(start, length)) {
                timecodes.push_back({start, start + length});
                timecodeBytes += length;
            }
            return true;
        });
        if (bad.failed()) return bad;
    }
    // A timecode track starts at zero: the time of day it held goes.
    mergeRanges(timecodes);
    for (const fileRange& r : timecodes) {
        bool failed = false;
        if (holdsAnything(r.start, r.end, failed)) {
            f_.timestamp = true;
            zeroTop(r.start, r.end);
        }
        if (failed) return Error::of(errReadShort);
    }
    return {};
}

Error planner::run(const std::function<void(uint64_t)>& beforeHold) {
    std::vector<topBox> boxes;
    uint64_t tail = 0;
    if (Error e = readTopLevel(read_, size_, boxes, tail); e.failed()) return e;
    const topBox* moov = nullptr;
    for (const topBox& b : boxes) {
        if (fragmentKind(b.type)) return invalid("fragmented");
        if (b.type != fourcc("moov")) continue;
        if (moov) return invalid("two movie boxes");
        moov = &b;
    }
    if (!moov) return invalid("no movie box");
    const uint64_t moovSize = moov->end - moov->start;
    if (moovSize > kMovieBoxCap) return invalid("movie box of " + std::to_string(moovSize) + " bytes");
    if (beforeHold) beforeHold(moovSize);
    moovAt_ = moov->start;
    moov_.resize(size_t(moovSize));
    if (!read_(moovAt_, moov_.data(), moov_.size())) return Error::of(errReadShort);
    heifBox m;
    if (readBox(buf(), 0, moov_.size(), m).failed()) return invalid("movie box");
    movie(m);
    if (fragmented_) return invalid("fragmented");
    if (compressed_) return invalid("compressed movie box");
    if (broken_) return invalid("a sample table runs past its box");
    if (Error e = topLevel(boxes, tail); e.failed()) return e;
    writes_.push_back({moov->start, moov->end});
    if (Error e = samples(boxes); e.failed()) return e;
    if (applyEdits()) plan_.patches.push_back({moovAt_, std::move(moov_), 0});
    std::sort(plan_.patches.begin(), plan_.patches.end(),
              [](const moviePatch& a, const moviePatch& b) { return a.at < b.at; });
    if (!plan_.patches.empty()) f_.anyMetadata = true;
    return {};
}

}  // namespace

moviePlan planMovie(const movieSource& read, uint64_t size, const std::function<void(uint64_t)>& beforeHold) {
    moviePlan plan;
    if (Error e = planner(read, size, plan).run(beforeHold); e.failed()) {
        moviePlan failed;
        failed.err = e;
        return failed;
    }
    return plan;
}

CleanOutput cleanMovie(ByteView in, Bytes room, size_t keepFrom) {
    moviePlan plan = planMovie(
        [in](uint64_t at, uint8_t* p, size_t n) {
            if (at > in.size() || n > in.size() - at) return false;
            std::memcpy(p, in.data() + at, n);
            return true;
        },
        in.size());
    if (plan.err.failed()) return cleanFailure(plan.err);
    CleanOutput out;
    out.bytes = std::move(room);
    out.bytes.clear();
    out.bytes.reserve(ownBytesRoom(in.size(), keepFrom));
    uint64_t pos = 0;
    for (const moviePatch& p : plan.patches) {
        putInput(out, in, size_t(pos), size_t(p.at - pos), keepFrom);
        if (p.bytes.empty()) {
            out.bytes.insert(out.bytes.end(), size_t(p.zeros), uint8_t{0});
        } else {
            append(out.bytes, p.bytes);
        }
        pos = p.at + p.size();
    }
    putInput(out, in, size_t(pos), size_t(in.size() - pos), keepFrom);
    out.found = plan.found;
    return out;
}

}  // namespace brisdal::clean
