// Zeroes the dates and user data of HEIF image sequences in place.
#include "clean/heif_movie.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

#include "clean/cleaners.h"
#include "clean/exif.h"
#include "clean/heif_boxes.h"
#include "clean/xmp.h"
#include "core/text.h"

namespace brisdal::clean {
namespace {

using Flag = bool findings::*;

// The identifier that XMP assigns to packets stored in "uuid" boxes
// (be7acfcb-97a9-42e8-9c71-999491e3afac).
constexpr uint8_t kXMPUUID[16] = {0xBE, 0x7A, 0xCF, 0xCB, 0x97, 0xA9, 0x42, 0xE8,
                                  0x9C, 0x71, 0x99, 0x94, 0x91, 0xE3, 0xAF, 0xAC};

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
    {"\xA9" "xyz", &findings::gps},
    {"loci", &findings::gps},
    {"\xA9" "day", &findings::timestamp},
    {"yrrc", &findings::timestamp},
    {"\xA9" "nam", &findings::caption},
    {"\xA9" "des", &findings::caption},
    {"titl", &findings::caption},
    {"dscp", &findings::caption},
    {"desc", &findings::caption},
    {"ldes", &findings::caption},
    {"\xA9" "cmt", &findings::comment},
    {"\xA9" "ART", &findings::owner},
    {"\xA9" "aut", &findings::owner},
    {"\xA9" "cpy", &findings::owner},
    {"aART", &findings::owner},
    {"auth", &findings::owner},
    {"perf", &findings::owner},
    {"cprt", &findings::owner},
    {"\xA9" "mak", &findings::camera},
    {"\xA9" "mod", &findings::camera},
    {"\xA9" "swr", &findings::software},
    {"\xA9" "too", &findings::software},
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
    {"location", &findings::gps},      {"creationdate", &findings::timestamp}, {"author", &findings::owner},
    {"artist", &findings::owner},      {"copyright", &findings::owner},        {"title", &findings::caption},
    {"displayname", &findings::caption}, {"description", &findings::caption}, {"comment", &findings::comment},
    {"make", &findings::camera},       {"model", &findings::camera},           {"software", &findings::software},
};

// The position in kKeyTerms of the first term the name holds; none past the end.
size_t keyTermOf(ByteView name) {
    size_t i = 0;
    while (i < std::size(kKeyTerms) && !containsFoldASCII(name, kKeyTerms[i].term)) ++i;
    return i;
}

bool allZero(ByteView b) {
    return std::all_of(b.begin(), b.end(), [](uint8_t c) { return c == 0; });
}

bool overlaps(span a, span b) { return b.end > a.start && b.start < a.end; }

Error refuse(const std::string& detail) { return Error::wrap(Error::of(errHEIFUnsafe), "%w: " + detail); }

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

// Calls `visit` for each box in [start, end). A box that does not fit its
// range ends the list: its neighbours after it cannot be found.
template <class Visit>
void eachChild(ByteView in, size_t start, size_t end, Visit&& visit) {
    size_t pos = start;
    while (pos <= end && end - pos >= 8) {
        heifBox b;
        if (readBox(in, pos, end, b).failed()) return;
        visit(b);
        pos = b.end;
    }
}

// One reading of the movie boxes. The boxes entered follow a fixed path
// (moov > trak > mdia, moov or trak > udta > meta > ilst > item), never a
// box's own type again, so the nesting it follows is at most six deep
// whatever the file holds.
class movieReader {
public:
    movieReader(ByteView in, std::vector<span>& zeroed, findings& f) : in_(in), zeroed_(zeroed), f_(f) {}

    void movie(const heifBox& moov) {
        children(moov, [&](const heifBox& b) {
            if (b.type == "mvhd") {
                times(b);
            } else if (b.type == "trak") {
                track(b);
            } else {
                shared(b);
            }
        });
    }

private:
    ByteView payload(const heifBox& b) const { return in_.subspan(b.payload, b.end - b.payload); }

    template <class Visit>
    void children(const heifBox& b, Visit&& visit) {
        eachChild(in_, b.payload, b.end, visit);
    }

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

    // Boxes that may stand in the movie and in each track alike.
    void shared(const heifBox& b) {
        if (b.type == "udta") {
            userData(b);
        } else if (b.type == "meta") {
            meta(b);
        } else if (b.type == "uuid") {
            uuid(b);
        }
    }

    void track(const heifBox& trak) {
        children(trak, [&](const heifBox& b) {
            if (b.type == "tkhd") {
                times(b);
            } else if (b.type == "mdia") {
                children(b, [&](const heifBox& m) {
                    if (m.type == "mdhd") times(m);
                });
            } else {
                shared(b);
            }
        });
    }

    // "mvhd", "tkhd" and "mdhd" begin alike: version, flags, creation time,
    // modification time; 32-bit times in version 0, 64-bit in version 1. The
    // layout of any other version is unknown, so it is left as it is.
    void times(const heifBox& b) {
        Reader r(payload(b));
        const uint8_t version = r.u8();
        const size_t width = version == 0 ? 4 : version == 1 ? 8 : 0;
        if (width == 0 || !r.skip(3) || !r.has(2 * width)) return;
        if (zero(b.payload + 4, b.payload + 4 + 2 * width)) note(&findings::timestamp);
    }

    void userData(const heifBox& udta) {
        children(udta, [&](const heifBox& b) {
            if (b.type == "meta") {
                meta(b);
            } else if (b.type == "XMP_") {
                xmp(b.payload, b.end);
            } else if (b.type == "uuid") {
                uuid(b);
            } else if (const std::optional<size_t> head = entryHead(b.type)) {
                // An entry of only a length and a language, or of blanks,
                // says nothing: it is emptied without a word.
                const ByteView p = payload(b);
                const bool says = p.size() > *head && nonBlankValue(p.subspan(*head));
                if (zero(b.payload, b.end) && says) note(tagFlag(b.type));
            }
        });
    }

    void meta(const heifBox& m) {
        // QuickTime writes "meta" as a plain box, the others as a full box
        // with version and flags first. The plain one has its first child's
        // type where the full one has that child's size, and a size reading
        // "hdlr" would be larger than any box here.
        size_t first = m.payload;
        ByteView probe;
        if (!(Reader(payload(m)).peekAt(4, 4, probe) && textOf(probe) == "hdlr")) first += 4;
        if (first > m.end) return;

        std::string_view handler;
        keyTable keys;
        eachChild(in_, first, m.end, [&](const heifBox& b) {
            ByteView h;
            if (b.type == "hdlr" && Reader(payload(b)).peekAt(8, 4, h)) handler = textOf(h);
            if (b.type == "keys") keys = keyTable(readKeys(b));
        });
        // Item lists are only read under the two handlers that define them:
        // under any other the same type could mean something else.
        const bool tags = handler == "mdir", keyed = handler == "mdta";
        eachChild(in_, first, m.end, [&](const heifBox& b) {
            if (b.type == "ilst" && (tags || keyed)) {
                itemList(b, keyed ? &keys : nullptr);
            } else if (b.type == "XMP_") {
                xmp(b.payload, b.end);
            } else if (b.type == "xml " && b.end - b.payload >= 4) {
                xmp(b.payload + 4, b.end);  // after version and flags
            } else if (b.type == "uuid") {
                uuid(b);
            }
        });
    }

    // The key names of a "keys" box, in order: item type 1 is the first.
    // Reading stops at the first entry that does not fit.
    std::vector<ByteView> readKeys(const heifBox& b) const {
        std::vector<ByteView> names;
        Reader r(payload(b));
        r.skip(4);  // version, flags
        const uint32_t count = r.be32();
        for (uint32_t i = 0; i < count && r.ok(); ++i) {
            const uint32_t size = r.be32();  // with itself and the namespace
            if (!r.ok() || size < 8 || !r.has(size - 4)) break;
            r.skip(4);
            names.push_back(r.bytes(size - 8));
        }
        return names;
    }

    // Every item of a list is a tag, so every item is emptied. Its values
    // are in "data" boxes after a type and a locale. In a keyed list the
    // item's type is its key number, counted from 1; it is zeroed with the
    // payload, so the item names no key and readers pass over it instead of
    // showing a key with an empty value.
    void itemList(const heifBox& ilst, keyTable* keys) {
        children(ilst, [&](const heifBox& item) {
            Flag flag = nullptr;
            if (keys) {
                const uint32_t index = Reader(viewOf(item.type)).be32();
                if (index >= 1 && index <= keys->size()) flag = keys->flag(index - 1);
            } else {
                flag = tagFlag(item.type);
            }
            bool says = false;
            children(item, [&](const heifBox& d) {
                if (d.type == "data" && d.end - d.payload > 8) says |= nonBlankValue(payload(d).subspan(8));
            });
            if (zero(keys ? item.start + 4 : item.payload, item.end) && says) note(flag);
        });
    }

    void uuid(const heifBox& b) {
        ByteView id;
        if (Reader(payload(b)).peekAt(0, 16, id) && std::memcmp(id.data(), kXMPUUID, 16) == 0)
            xmp(b.payload + 16, b.end);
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
    std::vector<span>& zeroed_;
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

// The sample tables of a track, at moov > trak > mdia > minf > stbl.
sampleTables tablesOf(ByteView in, const heifBox& trak) {
    sampleTables t;
    auto inside = [&](const heifBox& b, std::string_view type, auto&& then) {
        eachChild(in, b.payload, b.end, [&](const heifBox& c) {
            if (c.type == type) then(c);
        });
    };
    inside(trak, "mdia", [&](const heifBox& mdia) {
        inside(mdia, "minf", [&](const heifBox& minf) {
            inside(minf, "stbl", [&](const heifBox& stbl) {
                eachChild(in, stbl.payload, stbl.end, [&](const heifBox& b) {
                    const ByteView p = in.subspan(b.payload, b.end - b.payload);
                    if (b.type == "stco" || b.type == "co64") {
                        t.offsets = p;
                        t.offsetWidth = b.type == "stco" ? 4 : 8;
                    } else if (b.type == "stsc") {
                        t.chunks = p;
                    } else if (b.type == "stsz" || b.type == "stz2") {
                        t.sizes = p;
                        t.compact = b.type == "stz2";
                    }
                });
            });
        });
    });
    return t;
}

// Calls `visit` with the bytes of each chunk of a track's sample data, as
// far as its tables can be read: reading stops at the first entry that does
// not fit its box.
template <class Visit>
void eachChunk(const sampleTables& t, Visit&& visit) {
    Reader offsets(t.offsets), chunks(t.chunks), sizes(t.sizes);
    offsets.skip(4);
    chunks.skip(4);
    const uint32_t chunkCount = offsets.be32(), runs = chunks.be32();
    uint32_t fixedSize = 0, fieldBits = 32;
    if (t.compact) {
        sizes.skip(7);
        fieldBits = sizes.u8();
        if (fieldBits != 4 && fieldBits != 8 && fieldBits != 16) return;
    } else {
        sizes.skip(4);
        fixedSize = sizes.be32();
    }
    uint32_t samplesLeft = sizes.be32();
    if (!offsets.ok() || !chunks.ok() || !sizes.ok()) return;
    uint64_t sample = 0;  // counted from 0, for the 4-bit fields
    uint8_t pair = 0;
    auto nextSize = [&]() -> std::optional<uint64_t> {
        if (samplesLeft == 0) return std::nullopt;
        --samplesLeft;
        uint64_t size = fixedSize;
        if (t.compact && fieldBits == 4) {
            if (sample % 2 == 0) pair = sizes.u8();
            size = sample % 2 == 0 ? pair >> 4 : pair & 15;
        } else if (t.compact || fixedSize == 0) {
            size = sizes.beN(fieldBits / 8);
        }
        ++sample;
        if (!sizes.ok()) return std::nullopt;
        return size;
    };
    // "stsc" runs: from chunk `first` (counted from 1) on, `perChunk` samples each.
    uint32_t run = 0, first = 0, perChunk = 0, nextFirst = 0;
    auto readRun = [&] {
        first = chunks.be32();
        perChunk = chunks.be32();
        chunks.skip(4);
        ++run;
        const size_t at = chunks.pos();
        nextFirst = run < runs ? Reader(t.chunks.subspan(std::min(at, t.chunks.size()))).be32() : UINT32_MAX;
        return chunks.ok();
    };
    if (runs == 0 || !readRun() || first != 1) return;
    for (uint32_t chunk = 1; chunk <= chunkCount; ++chunk) {
        while (chunk >= nextFirst && run < runs) {
            if (!readRun()) return;
        }
        const uint64_t start = offsets.beN(unsigned(t.offsetWidth));
        if (!offsets.ok()) return;
        uint64_t length = 0;
        if (!t.compact && fixedSize != 0) {
            // One size for all: no table to step through.
            const uint32_t n = std::min(perChunk, samplesLeft);
            samplesLeft -= n;
            length = uint64_t(n) * fixedSize;
        }
        for (uint32_t k = 0; k < perChunk && (t.compact || fixedSize == 0); ++k) {
            const std::optional<uint64_t> size = nextSize();
            if (!size) break;
            length += *size;
        }
        if (!visit(start, length)) return;
    }
}

}  // namespace

Error checkSampleWrites(ByteView in, const heifPlan& plan, const std::vector<span>& movies, std::vector<span> writes) {
    std::erase_if(writes, [](span s) { return s.start >= s.end; });
    if (writes.empty()) return {};
    std::sort(writes.begin(), writes.end(), [](span a, span b) { return a.start < b.start; });
    // Joined where they share bytes, so their ends are in order as well.
    size_t n = 0;
    for (const span& s : writes) {
        if (n > 0 && s.start < writes[n - 1].end) {
            writes[n - 1].end = std::max(writes[n - 1].end, s.end);
        } else {
            writes[n++] = s;
        }
    }
    writes.resize(n);
    Error refused;
    for (const span& m : movies) {
        heifBox moov;
        if (refused.failed() || readBox(in, size_t(m.start), size_t(m.end), moov).failed()) break;
        eachChild(in, moov.payload, moov.end, [&](const heifBox& trak) {
            if (trak.type != "trak" || refused.failed()) return;
            eachChunk(tablesOf(in, trak), [&](uint64_t start, uint64_t length) {
                // Past the file: no byte of it can be written.
                if (start >= uint64_t(plan.tail)) return true;
                length = std::min(length, uint64_t(plan.tail) - start);
                const span chunk{int64_t(start), int64_t(start + length)};
                auto w = std::upper_bound(writes.begin(), writes.end(), chunk.start,
                                          [](int64_t v, span s) { return v < s.end; });
                if (w == writes.end() || w->start >= chunk.end) return true;
                refused = refuse("write " + formatSpan(*w) + " into the samples " + formatSpan(chunk));
                return false;
            });
        });
    }
    return refused;
}

Error planHEIFMovie(ByteView in, const heifPlan& plan, std::vector<span>& zeroed, findings& f) {
    zeroed.clear();
    movieReader reader(in, zeroed, f);
    std::vector<span> movies;
    // Only the boxes the plan keeps: what follows them is a trailer, left out.
    eachChild(in, 0, size_t(plan.tail), [&](const heifBox& b) {
        if (b.type != "moov") return;
        movies.push_back({int64_t(b.start), int64_t(b.end)});
        reader.movie(b);
    });

    std::vector<span> writes = plan.removedData;
    for (const region& r : plan.regions) {
        if (!r.clean) writes.push_back(r.at);
    }
    writes.insert(writes.end(), plan.emptied.begin(), plan.emptied.end());
    if (!movies.empty()) {
        if (Error e = checkSampleWrites(in, plan, movies, std::move(writes)); e.failed()) return e;
    }

    // Metadata items live in "mdat" or "idat". One inside "moov" would be
    // rewritten over the boxes just read, and the next cleaning would read
    // something else there.
    // The movies are top-level boxes, so in order and apart: the first one
    // ending after a region's start is the only one that can hold it.
    for (const region& r : plan.regions) {
        if (r.clean) continue;
        auto m = std::upper_bound(movies.begin(), movies.end(), r.at.start, [](int64_t v, span s) { return v < s.end; });
        if (m != movies.end() && overlaps(r.at, *m))
            return refuse("item " + std::to_string(r.item) + " " + formatSpan(r.at) + " inside moov " + formatSpan(*m));
    }
    if (zeroed.empty()) return {};

    // Disjoint and sorted, so their ends are sorted too: the first range
    // ending after an extent's start is the only one that can share bytes
    // with it. The walk lists them in file order already; a file of a
    // million entries should not pay for sorting them again.
    auto byStart = [](span a, span b) { return a.start < b.start; };
    if (!std::is_sorted(zeroed.begin(), zeroed.end(), byStart)) std::sort(zeroed.begin(), zeroed.end(), byStart);
    for (const span& o : plan.others) {
        auto it = std::upper_bound(zeroed.begin(), zeroed.end(), o.start, [](int64_t v, span s) { return v < s.end; });
        if (it != zeroed.end() && it->start < o.end)
            return refuse("overlap " + formatSpan(*it) + " with " + formatSpan(o));
    }
    return {};
}

}  // namespace brisdal::clean
