// Zeroes the dates and user data of HEIF image sequences in place.
#include "formats/heif/heif_movie.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

#include "core/text.h"
#include "formats/cleaners.h"
#include "formats/exif.h"
#include "formats/heif/heif_boxes.h"
#include "formats/xmp.h"

namespace brisdal::clean {
namespace {

using Flag = bool findings::*;

// What an entry in user data or in an item list says, by its type. Entries
// whose type starts with the byte A9 ("©") are text tags; the others are the
// four-letter user-data boxes of mobile-phone files and the item-list tags
// without that byte. A tag missing here is still zeroed wherever all tags
// are (every "©" entry, every item-list item) and then reported only as
// metadata in general.
struct tagKind {
    std::string_view type;
    Flag flag;
};
constexpr tagKind kTags[] = {
    {"\xA9"
     "xyz",
     &findings::gps},
    {"loci", &findings::gps},
    {"\xA9"
     "day",
     &findings::timestamp},
    {"yrrc", &findings::timestamp},
    {"\xA9"
     "nam",
     &findings::caption},
    {"\xA9"
     "des",
     &findings::caption},
    {"titl", &findings::caption},
    {"dscp", &findings::caption},
    {"desc", &findings::caption},
    {"ldes", &findings::caption},
    {"\xA9"
     "cmt",
     &findings::comment},
    {"\xA9"
     "ART",
     &findings::owner},
    {"\xA9"
     "aut",
     &findings::owner},
    {"\xA9"
     "cpy",
     &findings::owner},
    {"aART", &findings::owner},
    {"auth", &findings::owner},
    {"perf", &findings::owner},
    {"cprt", &findings::owner},
    {"\xA9"
     "mak",
     &findings::camera},
    {"\xA9"
     "mod",
     &findings::camera},
    {"\xA9"
     "swr",
     &findings::software},
    {"\xA9"
     "too",
     &findings::software},
    {"covr", &findings::thumbnail},
};

Flag tagFlag(std::string_view type) {
    for (const tagKind& t : kTags) {
        if (t.type == type) return t.flag;
    }
    return nullptr;
}

// Bytes at the start of a user-data entry that hold no value of their own:
// the text length and language of a "©" entry, version and flags (and the
// language, where it comes first) of the mobile-phone boxes. Nothing for a
// box that is no such entry: it is left alone.
std::optional<size_t> entryHead(std::string_view type) {
    if (type.size() == 4 && uint8_t(type[0]) == 0xA9) return 4;
    if (type == "yrrc") return 4;
    for (std::string_view t : {"loci", "titl", "dscp", "auth", "perf", "cprt", "albm", "kywd"}) {
        if (type == t) return 6;
    }
    return std::nullopt;
}

// Names in a "keys" table (as in "com.apple.quicktime.location.ISO6709"),
// matched in any ASCII letter case.
struct keyTerm {
    std::string_view term;  // lower case
    Flag flag;
};
constexpr keyTerm kKeyTerms[] = {
    {"location", &findings::gps},        {"creationdate", &findings::timestamp}, {"author", &findings::owner},
    {"artist", &findings::owner},        {"copyright", &findings::owner},        {"title", &findings::caption},
    {"displayname", &findings::caption}, {"description", &findings::caption},    {"comment", &findings::comment},
    {"make", &findings::camera},         {"model", &findings::camera},           {"software", &findings::software},
};

// The position in kKeyTerms of the first term the name holds; none past the end.
size_t keyTermOf(ByteView name) {
    size_t i = 0;
    while (i < std::size(kKeyTerms) && !containsFoldASCII(name, kKeyTerms[i].term)) ++i;
    return i;
}

bool overlaps(byteRange a, byteRange b) { return b.end > a.start && b.start < a.end; }

// The names of a "keys" table, each matched against the sensitive key terms
// on first use only: any number of items may name one long key.
class keyTable {
public:
    keyTable() = default;
    explicit keyTable(std::vector<ByteView> names) : names_(std::move(names)), terms_(names_.size(), kUnknown) {}
    size_t size() const { return names_.size(); }
    Flag flag(size_t i) {
        if (terms_[i] == kUnknown) terms_[i] = uint8_t(keyTermOf(names_[i]));
        return terms_[i] < std::size(kKeyTerms) ? kKeyTerms[terms_[i]].flag : nullptr;
    }

private:
    static constexpr uint8_t kUnknown = 0xFF;
    static_assert(std::size(kKeyTerms) < kUnknown);
    std::vector<ByteView> names_;
    std::vector<uint8_t> terms_;  // keyTermOf, once known
};

// One reading of the movie boxes. The boxes entered follow a fixed path
// (moov > trak > mdia, moov or trak > udta > meta > ilst > item), never a
// box's own type again, so the nesting it follows is at most six deep
// whatever the file holds.
//
// A box that does not fit its range ends the list it stands in, without a
// word: the boxes after it cannot be found, and what is not found is neither
// reported nor changed.
class movieReader {
public:
    movieReader(ByteView in, std::vector<byteRange>& zeroed, findings& f) : in_(in), zeroed_(zeroed), f_(f) {}

    // A "udta", "meta" or "uuid" box of a movie or a track.
    void metadata(const heifBox& b) { shared(b); }

    void movie(const heifBox& moov) {
        boxReader boxes = children(moov);
        for (heifBox b; boxes.next(b);) {
            switch (b.code()) {
                case fourcc("mvhd"):
                    times(b);
                    break;
                case fourcc("trak"):
                    track(b);
                    break;
                case fourcc("mvex"):
                case fourcc("iods"):
                    break;
                default:
                    shared(b);
            }
        }
    }

    // A fragment of a sequence: its header and the tables of its track
    // runs stay, a box of any other kind loses its payload.
    void fragment(const heifBox& moof) {
        boxReader boxes = children(moof);
        for (heifBox b; boxes.next(b);) {
            if (b.code() == fourcc("mfhd") || b.code() == fourcc("pssh")) continue;
            if (b.code() != fourcc("traf")) {
                shared(b);
                continue;
            }
            boxReader runs = children(b);
            for (heifBox r; runs.next(r);) {
                switch (r.code()) {
                    case fourcc("tfhd"):
                    case fourcc("trun"):
                    case fourcc("tfdt"):
                    case fourcc("sbgp"):
                    case fourcc("sgpd"):
                    case fourcc("subs"):
                    case fourcc("saiz"):
                    case fourcc("saio"):
                    case fourcc("senc"):
                        break;
                    default:
                        shared(r);
                }
            }
        }
    }

private:
    ByteView payload(const heifBox& b) const { return payloadOf(in_, b); }
    boxReader children(const heifBox& b) const { return boxReader::children(in_, b); }

    // Lists [start, end) for zeroing unless it is zero already; true when
    // listed. What changes is metadata, even when it names nothing.
    bool zero(size_t start, size_t end) {
        if (allZero(in_.subspan(start, end - start))) return false;
        zeroed_.push_back({int64_t(start), int64_t(end)});
        f_.anyMetadata = true;
        return true;
    }

    void note(Flag flag) {
        if (flag) f_.*flag = true;
        f_.anyMetadata = true;
    }

    // Boxes that may stand in the movie and in each track alike. A box of a
    // kind no sequence is read with keeps its header and loses its payload,
    // and padding its bytes.
    void shared(const heifBox& b) {
        switch (b.code()) {
            case fourcc("udta"):
                userData(b);
                break;
            case fourcc("meta"):
                meta(b);
                break;
            case fourcc("uuid"):
                if (!uuid(b)) zero(b.payload, b.end);
                break;
            case fourcc("free"):
            case fourcc("skip"):
                if (zero(b.payload, b.end)) f_.padding = true;
                break;
            default:
                zero(b.payload, b.end);
        }
    }

    // The name of a track's handler, and the fields no reader uses.
    void handlerName(const heifBox& hdlr) {
        for (const byteRange& r : handlerFreeText(hdlr)) {
            if (r.start < r.end) zero(size_t(r.start), size_t(r.end));
        }
    }

    // The data references of a track: the samples are in this file, so a
    // location (a path, a link) names nothing a reader needs.
    void dataReferences(const heifBox& minf) {
        boxReader boxes = children(minf);
        for (heifBox dinf; boxes.next(dinf);) {
            if (dinf.code() != fourcc("dinf")) continue;
            boxReader refs = children(dinf);
            for (heifBox dref; refs.next(dref);) {
                if (dref.code() != fourcc("dref")) continue;
                boxReader entries = boxReader::children(in_, dref, kFullBoxHeader + 4);
                for (heifBox e; entries.next(e);) {
                    if (e.end - e.payload > kFullBoxHeader) zero(e.payload + kFullBoxHeader, e.end);
                }
            }
        }
    }

    void track(const heifBox& trak) {
        boxReader boxes = children(trak);
        for (heifBox b; boxes.next(b);) {
            switch (b.code()) {
                case fourcc("tkhd"):
                    times(b);
                    break;
                case fourcc("mdia"):
                    mediaTimes(b);
                    break;
                case fourcc("edts"):
                case fourcc("tref"):
                case fourcc("tapt"):
                    break;
                default:
                    shared(b);
            }
        }
    }

    void mediaTimes(const heifBox& mdia) {
        boxReader boxes = children(mdia);
        for (heifBox b; boxes.next(b);) {
            if (b.code() == fourcc("mdhd")) times(b);
            if (b.code() == fourcc("hdlr")) handlerName(b);
            if (b.code() == fourcc("minf")) dataReferences(b);
        }
    }

    // "mvhd", "tkhd" and "mdhd" begin alike: version, flags, creation time,
    // modification time; 32-bit times in version 0, 64-bit in version 1. The
    // layout of any other version is unknown, so it is left as it is.
    void times(const heifBox& b) {
        const fullBox box = readFullBox(payload(b));
        const size_t width = box.version == 0 ? 4 : box.version == 1 ? 8 : 0;
        if (width == 0 || !box.fields.ok() || !box.fields.has(2 * width)) return;
        const size_t at = b.payload + kFullBoxHeader;
        if (zero(at, at + 2 * width)) note(&findings::timestamp);
    }

    void userData(const heifBox& udta) {
        boxReader boxes = children(udta);
        for (heifBox b; boxes.next(b);) {
            switch (b.code()) {
                case fourcc("meta"):
                    meta(b);
                    break;
                case fourcc("XMP_"):
                    xmp(b.payload, b.end);
                    break;
                case fourcc("uuid"):
                    if (!uuid(b)) zero(b.payload, b.end);
                    break;
                default:
                    userDataEntry(b);
            }
        }
    }

    // A tag of user data ("©nam", "titl", ...). An entry of only a length
    // and a language, or of blanks, says nothing: it is emptied without a
    // word.
    void userDataEntry(const heifBox& b) {
        // User data holds nothing a sequence is drawn with: an entry of a
        // kind not known here (a "name", a maker's box) is emptied whole.
        const size_t head = entryHead(b.type).value_or(0);
        const ByteView p = payload(b);
        const bool says = p.size() > head && nonBlankValue(p.subspan(head));
        if (zero(b.payload, b.end) && says) note(tagFlag(b.type));
    }

    // QuickTime writes "meta" as a plain box, the others as a full box
    // with version and flags first. The plain one has its first child's
    // type where the full one has that child's size, and a size reading
    // "hdlr" would be larger than any box here.
    boxReader metaChildren(const heifBox& m) const {
        ByteView probe;
        const bool plain = Reader(payload(m)).peekAt(4, 4, probe) && textOf(probe) == "hdlr";
        return boxReader::children(in_, m, plain ? 0 : kFullBoxHeader);
    }

    // The handler type of a "meta" box, and its table of keys if it has one.
    std::string_view handlerOf(const heifBox& m, keyTable& keys) const {
        std::string_view handler;
        boxReader boxes = metaChildren(m);
        for (heifBox b; boxes.next(b);) {
            ByteView h;
            if (b.code() == fourcc("hdlr") && Reader(payload(b)).peekAt(8, 4, h)) handler = textOf(h);
            if (b.code() == fourcc("keys")) keys = keyTable(readKeys(b));
        }
        return handler;
    }

    void meta(const heifBox& m) {
        keyTable keys;
        const std::string_view handler = handlerOf(m, keys);
        // Item lists are only read under the two handlers that define them:
        // under any other the same type could mean something else.
        const bool keyed = handler == "mdta", lists = keyed || handler == "mdir";
        boxReader boxes = metaChildren(m);
        for (heifBox b; boxes.next(b);) {
            switch (b.code()) {
                case fourcc("ilst"):
                    if (lists) itemList(b, keyed ? &keys : nullptr);
                    break;
                case fourcc("XMP_"):
                    xmp(b.payload, b.end);
                    break;
                case fourcc("xml "):
                    if (b.end - b.payload >= kFullBoxHeader) xmp(b.payload + kFullBoxHeader, b.end);
                    break;
                case fourcc("uuid"):
                    uuid(b);
                    break;
            }
        }
    }

    // The key names of a "keys" box, in order: item type 1 is the first.
    // Reading stops at the first entry that does not fit.
    std::vector<ByteView> readKeys(const heifBox& b) const {
        std::vector<ByteView> names;
        fullBox box = readFullBox(payload(b));
        Reader& r = box.fields;
        const uint32_t count = r.be32();
        for (uint32_t i = 0; i < count && r.ok(); ++i) {
            const uint32_t size = r.be32();  // with itself and the namespace
            if (!r.ok() || size < 8 || !r.has(size - 4)) break;
            r.skip(4);
            names.push_back(r.bytes(size - 8));
        }
        return names;
    }

    // Every item of a list is a tag, so every item is emptied. In a keyed
    // list the item's type is its key number, counted from 1; it is zeroed
    // with the payload, so the item names no key and readers pass over it
    // instead of showing a key with an empty value.
    void itemList(const heifBox& ilst, keyTable* keys) {
        boxReader items = children(ilst);
        for (heifBox item; items.next(item);) {
            Flag flag = nullptr;
            if (!keys) {
                flag = tagFlag(item.type);
            } else if (const uint32_t key = item.code(); key >= 1 && key <= keys->size()) {
                flag = keys->flag(key - 1);
            }
            if (zero(keys ? item.start + 4 : item.payload, item.end) && saysSomething(item)) note(flag);
        }
    }

    // An item's values are in "data" boxes, after a type and a locale.
    bool saysSomething(const heifBox& item) const {
        bool says = false;
        boxReader values = children(item);
        for (heifBox d; values.next(d);) {
            if (d.code() == fourcc("data") && d.end - d.payload > 8) says |= nonBlankValue(payload(d).subspan(8));
        }
        return says;
    }

    // True for an XMP "uuid" box, whose packet is zeroed.
    bool uuid(const heifBox& b) {
        ByteView id;
        if (!Reader(payload(b)).peekAt(0, 16, id) || std::memcmp(id.data(), kXMPUUID, 16) != 0) return false;
        xmp(b.payload + 16, b.end);
        return true;
    }

    // Only what looks like an XMP packet is taken for one, as for the
    // packets outside the movie; zeros no longer do.
    void xmp(size_t start, size_t end) {
        const ByteView packet = in_.subspan(start, end - start);
        if (!looksLikeXMP(packet)) return;
        noteXMP(packet, f_);
        zero(start, end);
    }

    ByteView in_;
    std::vector<byteRange>& zeroed_;
    findings& f_;
};

// The sample tables of one track: where its chunks start ("stco", "co64"),
// how many samples each holds ("stsc") and how large they are ("stsz",
// "stz2"). Views into the file; empty when the track has no such box.
struct sampleTables {
    ByteView offsets, chunks, sizes;
    int offsetWidth = 4;   // 4 for "stco", 8 for "co64"
    bool compact = false;  // "stz2"
};

// Calls `then` with every box at the end of `path` below `b`: every "stbl"
// of every "minf" of every "mdia", say.
template <class Then>
void eachAtPath(ByteView in, const heifBox& b, std::span<const uint32_t> path, Then&& then) {
    if (path.empty()) return then(b);
    boxReader boxes = boxReader::children(in, b);
    for (heifBox c; boxes.next(c);) {
        if (c.code() == path.front()) eachAtPath(in, c, path.subspan(1), then);
    }
}

// The sample tables of a track, at moov > trak > mdia > minf > stbl; where a
// track holds more than one, the last read counts.
sampleTables tablesOf(ByteView in, const heifBox& trak) {
    static constexpr uint32_t kPath[] = {fourcc("mdia"), fourcc("minf"), fourcc("stbl")};
    sampleTables t;
    eachAtPath(in, trak, kPath, [&](const heifBox& stbl) {
        boxReader boxes = boxReader::children(in, stbl);
        for (heifBox b; boxes.next(b);) {
            switch (b.code()) {
                case fourcc("stco"):
                case fourcc("co64"):
                    t.offsets = boxes.payload(b);
                    t.offsetWidth = b.code() == fourcc("stco") ? 4 : 8;
                    break;
                case fourcc("stsc"):
                    t.chunks = boxes.payload(b);
                    break;
                case fourcc("stsz"):
                case fourcc("stz2"):
                    t.sizes = boxes.payload(b);
                    t.compact = b.code() == fourcc("stz2");
                    break;
            }
        }
    });
    return t;
}

// The sizes of a track's samples in order: one size for all or a 32-bit
// field each ("stsz"), or a field of 4, 8 or 16 bits each ("stz2").
class sampleSizes {
public:
    explicit sampleSizes(const sampleTables& t) : r_(readFullBox(t.sizes).fields), compact_(t.compact) {
        if (compact_) {
            r_.skip(3);  // reserved
            bits_ = r_.u8();
            if (bits_ != 4 && bits_ != 8 && bits_ != 16) r_.fail();
        } else {
            fixed_ = r_.be32();
        }
        left_ = r_.be32();
    }

    bool ok() const { return r_.ok(); }

    // The bytes of the next `n` samples together, as far as the table goes.
    uint64_t take(uint32_t n) {
        if (!compact_ && fixed_ != 0) {
            // One size for all: no table to step through.
            short_ |= n > left_;
            n = std::min(n, left_);
            left_ -= n;
            return uint64_t(n) * fixed_;
        }
        uint64_t length = 0;
        for (uint32_t k = 0; k < n; ++k) {
            const std::optional<uint64_t> size = next();
            if (!size) {
                short_ = true;
                break;
            }
            length += *size;
        }
        return length;
    }

    // False once a size was asked for that the table does not hold.
    bool complete() const { return !short_; }

private:
    std::optional<uint64_t> next() {
        if (left_ == 0) return std::nullopt;
        --left_;
        uint64_t size = 0;
        if (compact_ && bits_ == 4) {
            if (sample_ % 2 == 0) pair_ = r_.u8();
            size = sample_ % 2 == 0 ? pair_ >> 4 : pair_ & 15;
        } else {
            size = r_.beN(bits_ / 8);
        }
        ++sample_;
        if (!r_.ok()) return std::nullopt;
        return size;
    }

    Reader r_;
    bool compact_ = false;
    uint32_t bits_ = 32, fixed_ = 0, left_ = 0;
    uint64_t sample_ = 0;  // counted from 0, for the 4-bit fields
    uint8_t pair_ = 0;
    bool short_ = false;
};

// The runs of "stsc": from chunk `first` (counted from 1) on, each chunk
// holds `perChunk` samples, up to the first chunk of the next run.
class chunkRuns {
public:
    explicit chunkRuns(ByteView stsc) : table_(stsc), r_(readFullBox(stsc).fields) {
        runs_ = r_.be32();
        ok_ = r_.ok() && runs_ != 0 && readRun() && first_ == 1;
    }

    bool ok() const { return ok_; }

    // The samples each of chunk `chunk` holds, the chunks asked for in
    // ascending order; nothing once the runs cannot be read that far.
    std::optional<uint32_t> samplesIn(uint32_t chunk) {
        while (chunk >= nextFirst_ && run_ < runs_) {
            if (!readRun()) return std::nullopt;
        }
        return perChunk_;
    }

private:
    bool readRun() {
        first_ = r_.be32();
        perChunk_ = r_.be32();
        r_.skip(4);  // sample description index
        ++run_;
        const size_t at = r_.pos();
        nextFirst_ = run_ < runs_ ? Reader(table_.subspan(std::min(at, table_.size()))).be32() : UINT32_MAX;
        return r_.ok();
    }

    ByteView table_;
    Reader r_;
    uint32_t runs_ = 0, run_ = 0, first_ = 0, perChunk_ = 0, nextFirst_ = 0;
    bool ok_ = false;
};

// Calls `visit` with the bytes of each chunk of a track's sample data, as
// far as its tables can be read: reading stops at the first entry that does
// not fit its box. True when the tables were read to their end: every chunk
// visited, with every sample's size, or there are none.
template <class Visit>
bool eachChunk(const sampleTables& t, Visit&& visit) {
    // A track without tables has no samples a reader could find.
    if (t.offsets.empty() && t.chunks.empty() && t.sizes.empty()) return true;
    Reader offsets = readFullBox(t.offsets).fields;
    const uint32_t chunkCount = offsets.be32();
    sampleSizes sizes(t);
    chunkRuns runs(t.chunks);
    if (!offsets.ok() || !sizes.ok() || !runs.ok()) return false;
    for (uint32_t chunk = 1; chunk <= chunkCount; ++chunk) {
        const std::optional<uint32_t> perChunk = runs.samplesIn(chunk);
        if (!perChunk) return false;
        const uint64_t start = offsets.beN(unsigned(t.offsetWidth));
        if (!offsets.ok()) return false;
        if (!visit(start, sizes.take(*perChunk))) return false;
    }
    return sizes.complete();
}

// Refuses when one of `writes` (sorted and apart) lands in a chunk of the
// track's sample data, as far as the file holds it.
Error checkTrack(ByteView in, const heifPlan& plan, const heifBox& trak, const std::vector<byteRange>& writes) {
    Error refused;
    eachChunk(tablesOf(in, trak), [&](uint64_t start, uint64_t length) {
        // Past the file: no byte of it can be written.
        if (start >= uint64_t(plan.tail)) return true;
        length = std::min(length, uint64_t(plan.tail) - start);
        const byteRange chunk{int64_t(start), int64_t(start + length)};
        auto w = std::upper_bound(writes.begin(), writes.end(), chunk.start,
                                  [](int64_t v, byteRange s) { return v < s.end; });
        if (w == writes.end() || w->start >= chunk.end) return true;
        refused = refuse("write " + formatRange(*w) + " into the samples " + formatRange(chunk));
        return false;
    });
    return refused;
}

// Reads every "moov" among the boxes the plan keeps (what follows them is a
// trailer, left out) and lists what to zero in them; the movies' spans, in
// file order.
std::vector<byteRange> readMovies(ByteView in, const heifPlan& plan, std::vector<byteRange>& zeroed, findings& f) {
    movieReader reader(in, zeroed, f);
    std::vector<byteRange> movies;
    boxReader boxes(in, 0, size_t(plan.tail));
    for (heifBox b; boxes.next(b);) {
        // A fragment is kept only after a movie; before one it is emptied
        // whole by the plan.
        if (b.code() == fourcc("moof") && !movies.empty()) reader.fragment(b);
        if (b.code() != fourcc("moov")) continue;
        movies.push_back({int64_t(b.start), int64_t(b.end)});
        reader.movie(b);
    }
    return movies;
}

// Every write of the plan itself: what the movie's writes are checked with.
std::vector<byteRange> planWrites(const heifPlan& plan) {
    std::vector<byteRange> writes = plan.removedData;
    for (const region& r : plan.regions) {
        if (!r.clean) writes.push_back(r.at);
    }
    writes.insert(writes.end(), plan.emptied.begin(), plan.emptied.end());
    writes.insert(writes.end(), plan.fixed.zeroed.begin(), plan.fixed.zeroed.end());
    for (const bytePatch& p : plan.fixed.patches) writes.push_back({p.at, p.at + int64_t(p.bytes.size())});
    return writes;
}

// Metadata items live in "mdat" or "idat". One inside "moov" would be
// rewritten over the boxes just read, and the next cleaning would read
// something else there.
Error noItemInMovie(const heifPlan& plan, const std::vector<byteRange>& movies) {
    // The movies are top-level boxes, so in order and apart: the first one
    // ending after a region's start is the only one that can hold it.
    if (movies.empty()) return {};
    for (const region& r : plan.regions) {
        if (r.clean) continue;
        auto m = std::upper_bound(movies.begin(), movies.end(), r.at.start,
                                  [](int64_t v, byteRange s) { return v < s.end; });
        if (m != movies.end() && overlaps(r.at, *m))
            return refuse("item " + std::to_string(r.item) + " " + formatRange(r.at) + " inside moov " +
                          formatRange(*m));
    }
    return {};
}

// The zeroed ranges must leave the data of every kept item that is not
// metadata alone.
Error zeroedApartFromItems(const heifPlan& plan, std::vector<byteRange>& zeroed) {
    // Disjoint and sorted, so their ends are sorted too: the first range
    // ending after an extent's start is the only one that can share bytes
    // with it. The walk lists them in file order already; a file of a
    // million entries should not pay for sorting them again.
    auto byStart = [](byteRange a, byteRange b) { return a.start < b.start; };
    if (!std::is_sorted(zeroed.begin(), zeroed.end(), byStart)) std::sort(zeroed.begin(), zeroed.end(), byStart);
    for (const byteRange& o : plan.others) {
        auto it =
            std::upper_bound(zeroed.begin(), zeroed.end(), o.start, [](int64_t v, byteRange s) { return v < s.end; });
        if (it != zeroed.end() && it->start < o.end)
            return refuse("overlap " + formatRange(*it) + " with " + formatRange(o));
    }
    return {};
}

}  // namespace

std::optional<std::vector<byteRange>> trackSamples(ByteView in, size_t tail) {
    std::vector<byteRange> chunks;
    bool complete = true;
    boxReader top(in, 0, tail);
    for (heifBox moov; top.next(moov);) {
        if (moov.code() != fourcc("moov")) continue;
        boxReader boxes = boxReader::children(in, moov);
        for (heifBox trak; boxes.next(trak);) {
            if (trak.code() != fourcc("trak")) continue;
            complete &= eachChunk(tablesOf(in, trak), [&](uint64_t start, uint64_t length) {
                if (start >= tail) return true;
                length = std::min(length, uint64_t(tail) - start);
                chunks.push_back({int64_t(start), int64_t(start + length)});
                return true;
            });
        }
    }
    if (!complete) return std::nullopt;
    return chunks;
}

Error checkSampleWrites(ByteView in, const heifPlan& plan, const std::vector<byteRange>& movies,
                        std::vector<byteRange> writes) {
    std::erase_if(writes, [](byteRange s) { return s.start >= s.end; });
    if (writes.empty()) return {};
    mergeOverlapping(writes);
    for (const byteRange& m : movies) {
        heifBox moov;
        if (readBox(in, size_t(m.start), size_t(m.end), moov).failed()) break;
        boxReader boxes = boxReader::children(in, moov);
        for (heifBox trak; boxes.next(trak);) {
            if (trak.code() != fourcc("trak")) continue;
            if (Error e = checkTrack(in, plan, trak, writes); e.failed()) return e;
        }
    }
    return {};
}

Error planHEIFMovie(ByteView in, const heifPlan& plan, std::vector<byteRange>& zeroed, findings& f) {
    zeroed.clear();
    const std::vector<byteRange> movies = readMovies(in, plan, zeroed, f);
    if (!movies.empty()) {
        if (Error e = checkSampleWrites(in, plan, movies, planWrites(plan)); e.failed()) return e;
    }
    if (Error e = noItemInMovie(plan, movies); e.failed()) return e;
    if (zeroed.empty()) return {};
    return zeroedApartFromItems(plan, zeroed);
}

void noteMovieMetadata(ByteView in, const heifBox& box, findings& f) {
    std::vector<byteRange> zeroed;
    movieReader(in, zeroed, f).metadata(box);
}

void eachTrackChunk(ByteView in, const heifBox& trak, const std::function<bool(uint64_t, uint64_t)>& visit) {
    eachChunk(tablesOf(in, trak), visit);
}

}  // namespace brisdal::clean
