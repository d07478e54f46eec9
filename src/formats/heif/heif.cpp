// The HEIF cleaner: overwrites Exif and XMP in place, empties the boxes a
// picture is not read from, takes out thumbnail and metadata items and what
// follows the last box, leaves every other byte.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/fields.h"
#include "core/text.h"
#include "formats/cleaners.h"
#include "formats/exif.h"
#include "formats/heif/heif_boxes.h"
#include "formats/heif/heif_clean.h"
#include "formats/heif/heif_movie.h"
#include "formats/xmp.h"

namespace brisdal::clean {
namespace {

// "II*\0" (little-endian) or "MM\0*" (big-endian).
bool isTIFFHeader(ByteView b) {
    ByteView h;
    if (!Reader(b).peekAt(0, 4, h)) return false;
    return std::memcmp(h.data(), "II*\0", 4) == 0 || std::memcmp(h.data(), "MM\0*", 4) == 0;
}

std::string hexOf(ByteView b) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    s.reserve(b.size() * 2);
    for (uint8_t c : b) {
        s += digits[c >> 4];
        s += digits[c & 15];
    }
    return s;
}

bool overlaps(byteRange a, byteRange b) { return b.end > a.start && b.start < a.end; }

bool byStartEnd(byteRange a, byteRange b) { return a.start != b.start ? a.start < b.start : a.end < b.end; }

// Answers "does anything in this set share bytes with q" in O(log n):
// spans sorted by start, with the largest end seen so far. Zero-length spans
// count as in `overlaps` above.
class rangeIndex {
public:
    explicit rangeIndex(std::vector<byteRange> spans) : sorted_(std::move(spans)) {
        // A table may list one extent many times; once is enough here. The
        // spans mostly come in file order already (spansWithRegions).
        if (!std::is_sorted(sorted_.begin(), sorted_.end(), byStartEnd))
            std::sort(sorted_.begin(), sorted_.end(), byStartEnd);
        sorted_.erase(std::unique(sorted_.begin(), sorted_.end()), sorted_.end());
        maxEnd_.reserve(sorted_.size());
        int64_t m = INT64_MIN;
        for (byteRange s : sorted_) {
            m = std::max(m, s.end);
            maxEnd_.push_back(m);
        }
    }
    bool hits(byteRange q) const {
        auto it =
            std::lower_bound(sorted_.begin(), sorted_.end(), q.end, [](byteRange s, int64_t v) { return s.start < v; });
        size_t k = size_t(it - sorted_.begin());
        return k > 0 && maxEnd_[k - 1] > q.start;
    }

private:
    std::vector<byteRange> sorted_;
    std::vector<int64_t> maxEnd_;
};

// The first range of `list`, in list order, that shares bytes with q.
const byteRange* firstOverlap(byteRange q, const std::vector<byteRange>& list) {
    for (const byteRange& s : list) {
        if (overlaps(q, s)) return &s;
    }
    return nullptr;
}

// Where one extent lies in the file, or nothing when it cannot be located
// inside it. Sums are checked: base and offset are 64-bit values as stored.
std::optional<byteRange> locate(const ilocItem& item, const ilocExtent& e, int64_t idat, uint64_t fileLen) {
    uint64_t start = 0;
    if (item.method == 0) {
        if (__builtin_add_overflow(item.base, e.offset, &start)) return std::nullopt;
    } else if (item.method == 1) {
        if (idat < 0) return std::nullopt;
        if (__builtin_add_overflow(uint64_t(idat), item.base, &start) ||
            __builtin_add_overflow(start, e.offset, &start))
            return std::nullopt;
    } else {
        return std::nullopt;  // data inside another item: not followed
    }
    uint64_t end = 0;
    if (start > fileLen || e.length > fileLen || __builtin_add_overflow(start, e.length, &end) || end > fileLen)
        return std::nullopt;
    return byteRange{int64_t(start), int64_t(end)};
}

ByteView bytesOf(ByteView in, byteRange s) { return in.subspan(size_t(s.start), size_t(s.end - s.start)); }

// The identifier of content credentials (a signed provenance manifest) in
// "uuid" boxes (d8fec3d6-1b0e-483c-9297-5828877ec481).
constexpr uint8_t kC2PAUUID[16] = {0xD8, 0xFE, 0xC3, 0xD6, 0x1B, 0x0E, 0x48, 0x3C,
                                   0x92, 0x97, 0x58, 0x28, 0x87, 0x7E, 0xC4, 0x81};

struct scanState {
    std::optional<byteRange> iloc;
    std::optional<byteRange> iinf;
    int64_t idat = -1;  // payload
    std::optional<byteRange> idatBox;
    std::vector<byteRange> emptied;  // runs
    bool runAtTop = false;           // the last run is one of top-level boxes
    int64_t padEnd = -1;             // where "free" and "skip" boxes right after the last run end
    findings noted;                  // what the emptied boxes held
    std::optional<byteRange> iref;   // payload
    std::optional<byteRange> pitm;
    std::optional<byteRange> iprp;  // payload
    std::optional<heifBox> meta;
    int movies = 0;
    bool fragments = false;  // a "moof" of a sequence stays: its samples are not listed here
    fixedForm fixed;         // the fixed forms of the boxes kept in "meta"
    // Boxes of which a file holds at most one: the first or the last is read
    // depending on the reader, so two are refused whatever they hold.
    int metas = 0, hdlrs = 0, pitms = 0, ilocs = 0, iinfs = 0, irefs = 0, idats = 0, iprps = 0;
};

bool isPadding(std::string_view type) { return type == "free" || type == "skip"; }

// Notes a box to empty, named as far as its type and identifier tell, and
// adds it to the runs. `top`: a top-level box (else one inside "meta").
void emptyBox(ByteView in, const heifBox& b, bool top, scanState& scan) {
    ByteView id;
    const Reader box(payloadOf(in, b));
    switch (b.code()) {
        case fourcc("free"):
        case fourcc("skip"):
            // Padding is there to be overwritten later; bytes in it are data
            // that no reader shows.
            scan.noted.padding = true;
            break;
        case fourcc("xml "):
        case fourcc("bxml"):
            if (looksLikeXMP(box.data())) noteXMP(box.data(), scan.noted);
            break;
        case fourcc("jumb"):
            scan.noted.credentials = true;
            break;
        case fourcc("uuid"):
            if (!box.peekAt(0, 16, id)) break;
            if (std::memcmp(id.data(), kC2PAUUID, 16) == 0) {
                scan.noted.credentials = true;
            } else if (std::memcmp(id.data(), kXMPUUID, 16) == 0 && looksLikeXMP(box.data().subspan(16))) {
                noteXMP(box.data().subspan(16), scan.noted);
            }
            break;
    }
    scan.noted.anyMetadata = true;
    const int64_t at = int64_t(b.start);
    if (!scan.emptied.empty() && scan.runAtTop == top && (scan.emptied.back().end == at || scan.padEnd == at)) {
        scan.emptied.back().end = int64_t(b.end);
    } else {
        scan.emptied.push_back({at, int64_t(b.end)});
        scan.runAtTop = top;
    }
    scan.padEnd = -1;
}

// Padding right after a run joins it if another box to empty follows;
// padding that holds anything but zeros is emptied itself.
void notePadding(ByteView in, const heifBox& b, bool top, scanState& scan) {
    const ByteView payload = payloadOf(in, b);
    if (std::any_of(payload.begin(), payload.end(), [](uint8_t c) { return c != 0; })) {
        emptyBox(in, b, top, scan);
        return;
    }
    if (scan.emptied.empty() || scan.runAtTop != top) return;
    const int64_t runEnd = scan.padEnd >= 0 ? scan.padEnd : scan.emptied.back().end;
    if (runEnd == int64_t(b.start)) scan.padEnd = int64_t(b.end);
}

// Item types a picture is drawn from: coded images of the codecs a reader
// may know, the images derived from others, and tone maps.
bool isPictureItem(std::string_view type) {
    for (std::string_view t : {"hvc1", "hvt1", "lhv1", "av01", "avc1", "vvc1", "jpeg", "j2k1", "unci", "mski", "grid",
                               "iden", "iovl", "tmap"}) {
        if (type == t) return true;
    }
    return false;
}

// Items that hold metadata rather than a picture, and what they are named:
// "mime" items other than XMP (which is zeroed in place), links ("uri "),
// manifests ("jumb") and items of any type that is neither a picture nor
// Exif.
bool isMetadataItem(const itemInfo& info, findings& named) {
    const ByteView content = viewOf(info.contentType);
    if (info.itemType == "jumb" || (info.itemType == "mime" && containsFoldASCII(content, "c2pa"))) {
        named.credentials = named.anyMetadata = true;
        return true;
    }
    const bool xmp =
        info.itemType == "mime" && (containsFoldASCII(content, "xml") || containsFoldASCII(content, "xmp"));
    if (!xmp && !equalFoldASCII(info.itemType, "Exif") && !isPictureItem(info.itemType)) {
        named.anyMetadata = true;
        return true;
    }
    return false;
}

// Bytes the cleaner itself reads to find its way (the brands, every box
// header it walks, both item tables) and every box inside "meta" apart from
// item data in "idat": a write there (metadata, or the data of a removed
// item) would break the file, so such a file is refused.
// Calls `guard` with the type and the guarded range of every box up to
// `tail`, in walk order, and stops at the first error it returns.
template <class Guard>
Error walkGuarded(ByteView in, size_t tail, Guard guard) {
    std::vector<size_t> metaEnds;  // ends of the "meta" boxes around the current box
    auto visit = [&](std::string_view type, size_t start, size_t payload, size_t end) -> Error {
        while (!metaEnds.empty() && start >= metaEnds.back()) metaEnds.pop_back();
        const bool inMeta = !metaEnds.empty();
        byteRange whole{int64_t(start), int64_t(end)};
        byteRange guarded{int64_t(start), int64_t(payload)};
        switch (fourcc(type)) {
            case fourcc("meta"):
                guarded.end = int64_t(std::min(payload + kFullBoxHeader, end));  // with version and flags
                metaEnds.push_back(end);
                break;
            case fourcc("ftyp"):
            case fourcc("iloc"):
            case fourcc("iinf"):
                guarded = whole;
                break;
            case fourcc("idat"):
            case fourcc("uuid"):
                break;
            default:
                if (inMeta) guarded = whole;
        }
        return guard(type, guarded);
    };
    return walkBoxes(in, 0, tail, visit);
}

Error checkStructure(ByteView in, size_t tail, const std::vector<byteRange>& writeList) {
    const rangeIndex writes(writeList);
    return walkGuarded(in, tail, [&](std::string_view type, byteRange guarded) -> Error {
        if (!writes.hits(guarded)) return {};
        const byteRange* w = firstOverlap(guarded, writeList);
        return refuse("overlap " + formatRange(*w) + " with box " + std::string(type) + " " + formatRange(guarded));
    });
}

bool isRemoved(const heifPlan& plan, uint32_t id) {
    return std::binary_search(plan.removedItems.begin(), plan.removedItems.end(), id);
}

// The thumbnails, the items that hold metadata rather than a picture, and
// what serves only those; `refs` and `primary` as the tables give them.
Error findRemoval(ByteView in, const scanState& scan, const itemTable& items, heifPlan& plan,
                  std::vector<itemReference>& refs, std::optional<uint32_t>& primary) {
    if (scan.iref) {
        size_t used = 0;
        if (Error e = parseIREF(bytesOf(in, *scan.iref), refs, used); e.failed()) return refuse("iref: " + e.text());
        planFixedTail(in, size_t(scan.iref->start) + used, size_t(scan.iref->end), plan.fixed, plan.noted);
        // Each reference: header | from | count | the IDs, nothing after.
        const size_t idSize = readFullBox(bytesOf(in, *scan.iref)).version == 0 ? 2 : 4;
        for (const itemReference& r : refs) {
            const size_t fields = 8 + idSize * (1 + r.to.size()) + 2;
            planFixedTail(in, size_t(scan.iref->start) + r.start + fields, size_t(scan.iref->start) + r.end, plan.fixed,
                          plan.noted);
        }
    }
    uint32_t id = 0;
    if (scan.pitm && parsePITM(bytesOf(in, *scan.pitm), id).ok()) primary = id;
    findings named;
    std::vector<uint32_t> metadata;
    for (const auto& [item, info] : items) {
        if (isMetadataItem(info, named)) metadata.push_back(item);
    }
    if (Error e = itemsToRemove(refs, primary, metadata, plan.removedItems); e.failed()) return e;
    if (plan.removedItems.empty()) return {};
    named.thumbnail = std::any_of(refs.begin(), refs.end(), [](const itemReference& r) { return r.type == "thmb"; });
    plan.noted.thumbnail |= named.thumbnail;
    plan.noted.credentials |= named.credentials;
    plan.noted.anyMetadata = true;
    return {};
}

// One of each where the format has room for one.
Error oneOfEach(const scanState& scan) {
    const std::pair<const char*, int> counts[] = {{"meta", scan.metas}, {"hdlr", scan.hdlrs}, {"pitm", scan.pitms},
                                                  {"iloc", scan.ilocs}, {"iinf", scan.iinfs}, {"iref", scan.irefs},
                                                  {"idat", scan.idats}, {"iprp", scan.iprps}};
    for (const auto& [type, n] : counts) {
        if (n > 1) return refuse(std::to_string(n) + " " + type + " boxes");
    }
    return {};
}

// Removed items' data is zeroed where it lies, which only the boxes that
// hold item data can take: anywhere else the zeros would land in a structure
// (a track's header, say) the file is still read with. `removed` is sorted
// and apart; the top-level boxes up to `tail` are read again, headers only.
Error removedDataInPlace(ByteView in, size_t tail, const std::vector<byteRange>& removed, const scanState& scan) {
    boxReader boxes(in, 0, tail);
    heifBox b;  // the last box read: the one a removed extent starts in, if any
    for (const byteRange& r : removed) {
        if (scan.idatBox && r.start >= scan.idat && r.end <= scan.idatBox->end) continue;
        // On to the box the extent starts in: the extents come in order.
        while (int64_t(b.end) <= r.start && boxes.next(b)) continue;
        if (!(b.type == "mdat" && r.start >= int64_t(b.payload) && r.end <= int64_t(b.end)))
            return refuse("removed data " + formatRange(r) + " outside mdat and idat");
    }
    return {};
}

// With a rebuilt "meta", the bytes that stay must stay where their offsets
// say: every write must land in a box copied unchanged, and every kept
// item's data must come through unchanged, where a file offset (method 0)
// or an offset into "idat" (method 1) finds it.
Error checkRebuild(const heifPlan& plan, const scanState& scan, const std::vector<byteRange>& writes,
                   const std::vector<ilocItem>& locations) {
    for (const byteRange& w : writes) {
        if (outputAt(plan, w) < 0) return refuse("write " + formatRange(w) + " into a rewritten table");
    }
    // Without an "idat" in the output no kept item uses one.
    const int64_t idatTo = scan.idat >= 0 ? outputAt(plan, {scan.idat, scan.idat}) : -1;
    const int64_t idatShift = idatTo >= 0 ? idatTo - scan.idat : 0;
    for (const ilocItem& item : locations) {
        if (isRemoved(plan, item.id)) continue;
        for (const ilocExtent& e : item.extents) {
            // Every extent was located when the plan was made.
            const std::optional<byteRange> at = locate(item, e, scan.idat, uint64_t(plan.tail));
            if (!at || at->start == at->end) continue;
            if (outputAt(plan, *at) != at->start + (item.method == 1 ? idatShift : 0))
                return refuse("item data " + formatRange(*at) + " would move");
        }
    }
    return {};
}

// Exif regions must not share bytes with any other metadata write: a later
// write would garble the Exif block written before it (or leave Exif bytes in
// a zeroed XMP item), and the next cleaning would refuse the file. Identical
// Exif extents (one extent listed twice) get the same bytes and may repeat.
Error checkExifClear(const heifPlan& plan) {
    // In file order, each extent once: one region per extent and kind.
    std::vector<byteRange> zeroed;
    bool anyExif = false;
    for (uint32_t i : plan.byStart) {
        const region& r = plan.regions[i];
        if (r.kind == regionKind::exif) {
            anyExif = true;
        } else {
            zeroed.push_back(r.at);
        }
    }
    if (!anyExif) return {};
    const rangeIndex zeroIndex(std::move(zeroed));

    int64_t maxEnd = INT64_MIN;
    std::optional<byteRange> widest;
    for (uint32_t i : plan.byStart) {
        const byteRange e = plan.regions[i].at;
        if (plan.regions[i].kind != regionKind::exif) continue;
        if (zeroIndex.hits(e)) {
            // Named by the first XMP region in table order that it meets.
            for (const region& z : plan.regions) {
                if (z.kind != regionKind::exif && overlaps(e, z.at))
                    return refuse("overlap " + formatRange(e) + " with " + formatRange(z.at));
            }
        }
        if (widest && maxEnd > e.start) return refuse("overlap " + formatRange(e) + " with " + formatRange(*widest));
        if (e.end > maxEnd) {
            maxEnd = e.end;
            widest = e;
        }
    }
    return {};
}

// Answers looksLikeXMP and "all zero" for extents inside one stretch of the
// file, taken in order of their start. Each answer rests on the first match
// at or after an extent's start, which stays good while later starts have
// not passed it, so every byte of the stretch is searched at most once per
// question however many extents cover it.
class stretchSearch {
public:
    stretchSearch(ByteView in, size_t end) : in_(in), end_(end) {}

    bool allZero(byteRange s) {
        const size_t at = next(nonZero_, size_t(s.start), [&](size_t from) {
            const auto it = std::find_if(in_.begin() + ptrdiff_t(from), in_.begin() + ptrdiff_t(end_),
                                         [](uint8_t c) { return c != 0; });
            return size_t(it - in_.begin());
        });
        return s.end > s.start && at >= size_t(s.end);
    }

    bool looksLikeXMP(byteRange s) { return holds(s, xmpmeta_, "x:xmpmeta") || holds(s, xpacket_, "<?xpacket"); }

private:
    struct found {
        bool valid = false;
        size_t at = 0;  // the first match at or after the start last asked for
    };

    template <class Find>
    size_t next(found& f, size_t from, Find find) {
        if (!f.valid || f.at < from) f = {true, find(from)};
        return f.at;
    }

    bool holds(byteRange s, found& f, std::string_view needle) {
        const size_t at = next(f, size_t(s.start), [&](size_t from) { return findFoldASCII(in_, from, end_, needle); });
        return at < end_ && at + needle.size() <= size_t(s.end);
    }

    ByteView in_;
    size_t end_;
    found nonZero_, xmpmeta_, xpacket_;
};

// The metadata extents as the table lists them: one region for each
// listing, or for several in a row of one extent, or for pieces of one
// item's data that follow one another; `item` and `order` are those of the
// last of them. A run whose first listing is of another item notes that
// item in `firstItems` (by the region's index), for the refusal to name.
struct listings {
    std::vector<region> regions;
    std::vector<std::pair<uint32_t, uint32_t>> firstItems;  // ascending by index
};

// Sorts `v` by `less`, a total order, taking the ascending runs it holds
// as they are: the listings come item by item, each item's extents mostly in
// file order, so a table of a million extents in a few items is a few runs
// merged rather than a million sorted. Many short runs are sorted outright.
template <class T, class Less>
void sortByRuns(std::vector<T>& v, Less less) {
    std::vector<size_t> runs;  // where each run starts
    for (size_t i = 0; i < v.size(); ++i) {
        if (i == 0 || less(v[i], v[i - 1])) runs.push_back(i);
        if (runs.size() > 64) {
            std::sort(v.begin(), v.end(), less);
            return;
        }
    }
    runs.push_back(v.size());
    // One buffer for every merge, as long as the longest left-hand run: a
    // buffer of its own for each merge costs its memory afresh each time.
    size_t longest = 0;
    for (std::vector<size_t> level = runs; level.size() > 2;) {
        std::vector<size_t> next;
        for (size_t r = 0; r + 2 < level.size(); r += 2) {
            longest = std::max(longest, level[r + 1] - level[r]);
            next.push_back(level[r]);
        }
        if (level.size() % 2 == 0) next.push_back(level[level.size() - 2]);
        next.push_back(v.size());
        level = std::move(next);
    }
    std::vector<T> left;
    left.reserve(longest);
    while (runs.size() > 2) {
        std::vector<size_t> joined;
        for (size_t r = 0; r + 2 < runs.size(); r += 2) {
            const auto a = v.begin() + ptrdiff_t(runs[r]), b = v.begin() + ptrdiff_t(runs[r + 1]),
                       c = v.begin() + ptrdiff_t(runs[r + 2]);
            left.assign(a, b);
            // Back into place: the writes never pass the next right-hand
            // element still to read.
            auto l = left.begin(), out = a;
            for (auto rr = b; l != left.end(); ++out) {
                if (rr != c && less(*rr, *l)) {
                    *out = *rr++;
                } else {
                    *out = *l++;
                }
            }
            joined.push_back(runs[r]);
        }
        if (runs.size() % 2 == 0) joined.push_back(runs[runs.size() - 2]);
        joined.push_back(v.size());
        runs = std::move(joined);
    }
}

// The regions to rewrite, from every listing of a metadata extent. The table
// may list one extent any number of times, by one item or many: an extent is
// inspected once, and becomes one region, where its last listing stands (so
// the order of the Exif regions, which decides the orientation noted, is the
// one the listings give). Refused, for the first listing in table order that
// fails, when an extent that is not all zero holds no TIFF structure (Exif)
// or no packet (XMP). Takes the listings' regions, sorted in file order
// by their indices alone, and drops the runs' other regions in place.
Error metadataRegions(ByteView in, listings& listed, std::vector<region>& regions, std::vector<uint32_t>& byStart) {
    regions = std::move(listed.regions);
    std::vector<uint32_t>& order = byStart;  // indices, in file order once sorted
    order.resize(regions.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = uint32_t(i);
    // Runs of one extent listed again stand side by side, in table order.
    sortByRuns(order, [&](uint32_t x, uint32_t y) {
        const region& a = regions[x];
        const region& b = regions[y];
        if (a.at.start != b.at.start) return a.at.start < b.at.start;
        if (a.at.end != b.at.end) return a.at.end < b.at.end;
        if (a.kind != b.kind) return a.kind < b.kind;
        return x < y;
    });
    constexpr uint32_t kDropped = UINT32_MAX;  // the order of a region that another run stands for
    std::optional<uint32_t> failed;            // the first region in table order of the run that fails
    auto same = [&](uint32_t x, uint32_t y) {
        return regions[x].at == regions[y].at && regions[x].kind == regions[y].kind;
    };
    size_t i = 0;
    while (i < order.size()) {
        // A stretch: extents that overlap, directly or through others.
        int64_t end = regions[order[i]].at.end;
        size_t j = i + 1;
        while (j < order.size() && regions[order[j]].at.start < end) end = std::max(end, regions[order[j++]].at.end);
        stretchSearch search(in, size_t(end));
        // A gain map's XMP is rewritten rather than zeroed: it must not
        // share a byte with another extent.
        bool alone = true;
        for (size_t k = i + 1; k < j && alone; ++k) alone = same(order[k], order[i]);
        for (size_t k = i; k < j;) {
            const uint32_t first = order[k];
            size_t last = k;
            // Exif keeps the HDR numbers for any item that asks; XMP keeps
            // gain-map properties only when every item listing it is a gain
            // map's XMP.
            bool hdr = regions[first].hdr;
            while (last + 1 < j && same(order[last + 1], first)) {
                regions[order[last]].order = kDropped;
                ++last;
                hdr = regions[first].kind == regionKind::exif ? hdr || regions[order[last]].hdr
                                                              : hdr && regions[order[last]].hdr;
            }
            region& r = regions[order[last]];
            if (r.kind == regionKind::xmp && !alone) hdr = false;
            // Zeros hold nothing to remove: what an earlier cleaning left.
            const bool clean = search.allZero(r.at);
            const bool readable = clean || (r.kind == regionKind::exif ? heifExifTIFF(bytesOf(in, r.at)).has_value()
                                                                       : search.looksLikeXMP(r.at));
            if (!readable && (!failed || first < *failed)) failed = first;
            r.hdr = hdr;
            r.clean = clean;
            k = last + 1;
        }
        i = j;
    }
    if (failed) {
        const region& f = regions[*failed];
        const auto named = std::lower_bound(listed.firstItems.begin(), listed.firstItems.end(),
                                            std::pair<uint32_t, uint32_t>{*failed, 0});
        const uint32_t item = named != listed.firstItems.end() && named->first == *failed ? named->second : f.item;
        const ByteView data = bytesOf(in, f.at);
        const std::string where =
            std::to_string(item) + " at " + std::to_string(f.at.start) + " len " + std::to_string(data.size());
        const regionKind kind = f.kind;
        regions.clear();
        byStart.clear();
        if (kind == regionKind::exif)
            return refuse("exif item " + where + " head " + hexOf(data.first(std::min<size_t>(16, data.size()))));
        return refuse("xmp item " + where);
    }
    // The runs' last regions stay, in table order, and `byStart` is turned
    // from their old indices into their new ones.
    std::vector<uint32_t> moved(regions.size());
    uint32_t n = 0;
    for (size_t k = 0; k < regions.size(); ++k) {
        moved[k] = n;
        if (regions[k].order != kDropped) ++n;
    }
    size_t kept = 0;
    for (const uint32_t k : order) {
        if (regions[k].order != kDropped) order[kept++] = moved[k];
    }
    order.resize(kept);
    std::erase_if(regions, [](const region& r) { return r.order == kDropped; });
    return {};
}

// Notes a box at the top level of the file.
void scanTopLevel(ByteView in, const heifBox& b, scanState& scan) {
    switch (b.code()) {
        case fourcc("ftyp"):
            planFixedFTYP(in, b, scan.fixed, scan.noted);
            break;
        case fourcc("meta"):
            scan.meta = b;
            ++scan.metas;
            break;
        case fourcc("moov"):
            ++scan.movies;
            break;
        case fourcc("moof"):
            // Fragments of a sequence follow its "moov"; one in a file without
            // a movie is nothing a picture is read from.
            if (scan.movies == 0) {
                emptyBox(in, b, true, scan);
            } else {
                scan.fragments = true;
            }
            break;
        case fourcc("free"):
        case fourcc("skip"):
            notePadding(in, b, true, scan);
            break;
        default:
            if (!isKeptTopLevel(b.type)) emptyBox(in, b, true, scan);
    }
}

// A user description property ("udes") holds a name, a description and tags
// that someone typed for an item, in a table every picture's properties are
// counted in. A file whose descriptions say anything is refused rather than
// passed on with them.
Error checkDescriptions(ByteView in, const heifBox& iprp) {
    boxReader props(in, iprp.payload, iprp.end);
    for (heifBox ipco; props.next(ipco);) {
        if (ipco.code() != fourcc("ipco")) continue;
        boxReader each = boxReader::children(in, ipco);
        for (heifBox p; each.next(p);) {
            if (p.code() != fourcc("udes")) continue;
            const ByteView body = payloadOf(in, p);
            const ByteView text = body.size() > kFullBoxHeader ? body.subspan(kFullBoxHeader) : ByteView{};
            if (std::any_of(text.begin(), text.end(), [](uint8_t c) { return c != 0; }))
                return refuse("user description property");
        }
    }
    return {};
}

// Plans the fixed form of a box kept in "meta" with `plan`, and empties the
// boxes inside it that it names, in the order they stand.
template <class Plan>
Error emptyWithin(ByteView in, scanState& scan, Plan&& plan) {
    std::vector<heifBox> empty;
    if (Error e = plan(empty); e.failed()) return e;
    for (const heifBox& b : empty) emptyBox(in, b, false, scan);
    return {};
}

// Notes a box inside "meta"; a "meta" in there counts as a second one.
Error scanMetaChild(ByteView in, const heifBox& b, scanState& scan) {
    const byteRange body{int64_t(b.payload), int64_t(b.end)};
    switch (b.code()) {
        case fourcc("iloc"):
            scan.iloc = body;
            ++scan.ilocs;
            break;
        case fourcc("iinf"):
            scan.iinf = body;
            ++scan.iinfs;
            return planFixedINFE(in, b, scan.fixed, scan.noted);
        case fourcc("idat"):
            scan.idat = int64_t(b.payload);
            scan.idatBox = byteRange{int64_t(b.start), int64_t(b.end)};
            ++scan.idats;
            break;
        case fourcc("iref"):
            scan.iref = body;
            ++scan.irefs;
            break;
        case fourcc("pitm"): {
            scan.pitm = body;
            ++scan.pitms;
            const size_t used = kFullBoxHeader + (readFullBox(payloadOf(in, b)).version == 0 ? 2 : 4);
            if (b.end - b.payload > used) planFixedTail(in, b.payload + used, b.end, scan.fixed, scan.noted);
            break;
        }
        case fourcc("hdlr"):
            ++scan.hdlrs;
            planFixedHDLR(in, b, scan.fixed, scan.noted);
            break;
        case fourcc("iprp"):
            scan.iprp = body;
            ++scan.iprps;
            if (Error e = checkDescriptions(in, b); e.failed()) return e;
            return emptyWithin(in, scan, [&](std::vector<heifBox>& empty) {
                return planFixedIPRP(in, b, scan.fixed, scan.noted, empty);
            });
        case fourcc("dinf"):
            return emptyWithin(in, scan, [&](std::vector<heifBox>& empty) {
                return planFixedDINF(in, b, scan.fixed, scan.noted, empty);
            });
        case fourcc("meta"):
            ++scan.metas;
            break;
        case fourcc("uuid"):
        case fourcc("xml "):
        case fourcc("bxml"):
            emptyBox(in, b, false, scan);
            break;
        case fourcc("free"):
        case fourcc("skip"):
            notePadding(in, b, false, scan);
            break;
        case fourcc("grpl"):
            return planFixedGRPL(in, b, scan.fixed, scan.noted);
        case fourcc("ipro"):
            break;
        default:
            // What a box of a kind not known here holds cannot be told, so it
            // can neither be kept nor emptied with confidence.
            return refuse("meta box " + std::string(b.type));
    }
    return {};
}

// Reads the top level and every "meta" (with what nests in it) into
// `scan`; `tail` is where the file's boxes end. Refuses boxes it cannot
// read, item tables without their locations, and two of a box the format
// has room for one of.
Error scanBoxes(ByteView in, scanState& scan, size_t& tail) {
    size_t topEnd = 0;  // the end of the top-level box the walk is in
    const Error walked = walkFile(
        in,
        [&](std::string_view type, size_t start, size_t payload, size_t end) {
            const heifBox b{type, start, payload, end};
            if (start < topEnd) return scanMetaChild(in, b, scan);
            topEnd = end;
            scanTopLevel(in, b, scan);
            return Error{};
        },
        tail);
    // A pure image sequence has a movie and no item tables at all; a file
    // with item tables must have its locations.
    const bool sequenceOnly = scan.metas == 0 && scan.movies > 0;
    if (walked.failed() || (!scan.iloc && !sequenceOnly)) {
        const int64_t ilocLen = scan.iloc ? scan.iloc->end - scan.iloc->start : 0;
        return refuse("boxes (" + vtext(walked) + ", iloc " + std::to_string(ilocLen) + " bytes)");
    }
    return oneOfEach(scan);
}

// The item tables as the plan reads them.
struct itemTables {
    itemTable items;
    std::vector<ilocItem> locations;
    std::vector<itemReference> refs;
    std::optional<uint32_t> primary;
};

// Decodes the tables and decides which items are removed.
Error readTables(ByteView in, const scanState& scan, heifPlan& plan, itemTables& t) {
    if (scan.iinf) {
        if (Error e = parseIINF(bytesOf(in, *scan.iinf), t.items); e.failed()) return refuse("iinf: " + e.text());
    }
    if (scan.iloc) {
        if (Error e = parseILOC(bytesOf(in, *scan.iloc), t.locations); e.failed()) return refuse("iloc: " + e.text());
        const size_t header = readFullBox(bytesOf(in, *scan.iloc)).version < 2 ? 8 : 10;
        const size_t used = t.locations.empty() ? header : t.locations.back().end;
        planFixedTail(in, size_t(scan.iloc->start) + used, size_t(scan.iloc->end), plan.fixed, plan.noted);
    }
    return findRemoval(in, scan, t.items, plan, t.refs, t.primary);
}

// With an Apple gain map kept, the primary's Exif items keep the numbers
// that render it; ascending.
std::vector<uint32_t> primaryExifItems(const itemTables& t, const gainMaps& gain) {
    std::vector<uint32_t> exif;
    if (gain.apple.empty() || !t.primary) return exif;
    for (const itemReference& ref : t.refs) {
        if (ref.type == "cdsc" && std::find(ref.to.begin(), ref.to.end(), *t.primary) != ref.to.end())
            exif.push_back(ref.from);
    }
    std::sort(exif.begin(), exif.end());
    return exif;
}

// What an item's extents are: Exif or XMP (and whether it keeps HDR data),
// and whether the item is removed.
struct itemRole {
    std::optional<regionKind> kind;
    bool hdr = false;
    bool removed = false;
};

itemRole roleOf(const ilocItem& item, const itemTable& items, const gainMaps& gain,
                const std::vector<uint32_t>& primaryExif, const heifPlan& plan) {
    itemRole role;
    if (auto it = items.find(item.id); it != items.end()) {
        const itemInfo& info = it->second;
        const ByteView content = viewOf(info.contentType);
        if (equalFoldASCII(info.itemType, "Exif")) {
            role.kind = regionKind::exif;
        } else if (info.itemType == "mime" &&
                   (containsFoldASCII(content, "xml") || containsFoldASCII(content, "xmp"))) {
            role.kind = regionKind::xmp;
        }
    }
    role.removed = isRemoved(plan, item.id);
    if (role.kind == regionKind::exif) {
        role.hdr = std::binary_search(primaryExif.begin(), primaryExif.end(), item.id);
    } else if (role.kind == regionKind::xmp) {
        role.hdr =
            item.extents.size() == 1 && std::binary_search(gain.described.begin(), gain.described.end(), item.id);
    }
    return role;
}

// Item data must lie in the boxes before the tail (data reaching into it
// means the file was cut short, not that something was appended), and in no
// emptied box: zeroing that would take a picture's bytes, or leave a table
// pointing at zeros. The refusal for an extent of `item` that does not:
// `at` where it lies, if it could be located.
Error misplacedExtent(ByteView in, const ilocItem& item, const std::optional<byteRange>& at, const scanState& scan) {
    if (!at) {
        return refuse("extent item " + std::to_string(item.id) + " method " + std::to_string(item.method) + ": " +
                      std::string(errHEIFUnsafe.name));
    }
    const byteRange run = *firstOverlap(*at, scan.emptied);
    return refuse("item " + std::to_string(item.id) + " data " + formatRange(*at) + " inside box " +
                  std::string(textOf(in.subspan(size_t(run.start) + 4, 4))) + " " + formatRange(run));
}

// Adds one listing of a metadata extent, the `order`th in the table.
void addListing(listings& listed, byteRange at, const itemRole& role, uint32_t item, uint32_t order) {
    std::vector<region>& regions = listed.regions;
    region* l = regions.empty() ? nullptr : &regions.back();
    if (l && l->at == at && l->kind == *role.kind) {
        // Listed again right away: one entry for the run keeps the sort short.
        const uint32_t index = uint32_t(regions.size() - 1);
        if (l->item != item && (listed.firstItems.empty() || listed.firstItems.back().first != index))
            listed.firstItems.push_back({index, l->item});
        l->item = item;
        l->order = order;
        l->hdr = *role.kind == regionKind::exif ? l->hdr || role.hdr : l->hdr && role.hdr;
    } else if (l && l->item == item && l->kind == *role.kind && l->hdr == role.hdr && l->at.end == at.start &&
               l->at.start < l->at.end && at.start < at.end) {
        // The next piece of the same item's data, right behind the last:
        // the item's bytes are the pieces joined, so they are one extent.
        // A table of a million pieces costs one entry.
        l->at.end = at.end;
        l->order = order;
    } else {
        regions.push_back({at, *role.kind, item, false, role.hdr, order});
    }
}

bool isToneMap(const itemTable& items, uint32_t id) {
    const auto it = items.find(id);
    return it != items.end() && it->second.itemType == "tmap";
}

// One extent of a kept "tmap" item: its numbers are written anew, or, when
// they do not read (or are spread over several extents), the metadata is
// made one that readers pass over, and named as dropped.
void addToneMap(ByteView in, const ilocItem& item, byteRange at, heifPlan& plan) {
    const ByteView data = bytesOf(in, at);
    const bool readable = item.extents.size() == 1 && toneMapReads(data);
    if (!readable && !isSkippedToneMap(data)) plan.noted.makerNotes = plan.noted.anyMetadata = true;
    plan.toneMaps.push_back({item.id, at, readable});
}

// Every item's extents, sorted by what becomes of them.
struct itemData {
    listings listed;            // metadata to rewrite
    bool keptUsesIdat = false;  // a kept item has data in "idat"
};

// Locates every item's data and sorts it: metadata extents to rewrite, the
// data of removed items (plan.removedData) and that of kept pictures
// (plan.others). Refuses a removed item that is metadata.
Error sortItemData(ByteView in, const scanState& scan, const itemTables& t, const gainMaps& gain, heifPlan& plan,
                   itemData& out) {
    const std::vector<uint32_t> primaryExif = primaryExifItems(t, gain);
    const rangeIndex emptied(scan.emptied);
    // Room for every metadata extent at once: a table of a million of them
    // should not hold two growing copies while the last one is added.
    size_t metadataExtents = 0;
    for (const ilocItem& item : t.locations) {
        if (roleOf(item, t.items, gain, primaryExif, plan).kind) metadataExtents += item.extents.size();
    }
    out.listed.regions.reserve(metadataExtents);
    size_t listed = 0;
    for (const ilocItem& item : t.locations) {
        const itemRole role = roleOf(item, t.items, gain, primaryExif, plan);
        if (role.removed && role.kind) return refuse("removed item " + std::to_string(item.id) + " is metadata");
        for (const ilocExtent& e : item.extents) {
            const std::optional<byteRange> at = locate(item, e, scan.idat, uint64_t(plan.tail));
            if (!at || (!scan.emptied.empty() && emptied.hits(*at))) return misplacedExtent(in, item, at, scan);
            if (role.removed) {
                if (at->end > at->start) plan.removedData.push_back(*at);
            } else if (!role.kind && isToneMap(t.items, item.id)) {
                out.keptUsesIdat |= item.method == 1;
                addToneMap(in, item, *at, plan);
            } else if (!role.kind) {
                out.keptUsesIdat |= item.method == 1;
                plan.others.push_back(*at);
            } else {
                out.keptUsesIdat |= item.method == 1;
                addListing(out.listed, *at, role, item.id, uint32_t(listed++));
            }
        }
    }
    return {};
}

// Rebuilds "meta" without the removed items from a copy of it that holds
// the writes planned inside it already: the fixed forms and the emptied
// boxes, some of which stand in tables that are written anew. Those writes
// then leave the plan.
Error rebuildFixedMeta(ByteView in, const heifBox& meta, bool dropIdat, heifPlan& plan, metaRebuild& out) {
    const byteRange span{int64_t(meta.start), int64_t(meta.end)};
    auto inside = [&](byteRange s) { return s.start >= span.start && s.end <= span.end; };
    Bytes copy(in.begin() + span.start, in.begin() + span.end);
    auto at = [&](byteRange s) {
        return std::span<uint8_t>(copy.data() + (s.start - span.start), size_t(s.end - s.start));
    };
    for (const byteRange& run : plan.emptied) {
        if (inside(run)) emptyRun(in, run, at(run));
    }
    for (const byteRange& z : plan.fixed.zeroed) {
        if (inside(z)) std::ranges::fill(at(z), uint8_t(0));
    }
    for (const bytePatch& p : plan.fixed.patches) {
        const byteRange s{p.at, p.at + int64_t(p.bytes.size())};
        if (inside(s)) std::ranges::copy(p.bytes, at(s).begin());
    }
    heifBox shifted = meta;
    shifted.start = 0;
    shifted.payload = meta.payload - meta.start;
    shifted.end = meta.end - meta.start;
    if (Error e = rebuildMeta(copy, shifted, plan.removedItems, dropIdat, out); e.failed()) return e;
    out.meta = span;
    for (movedRange& m : out.moved) {
        m.from.start += span.start;
        m.from.end += span.start;
        m.to += span.start;
    }
    for (const byteRange& run : plan.emptied) {
        if (inside(run)) out.written.push_back(run);
    }
    for (const byteRange& z : plan.fixed.zeroed) {
        if (inside(z)) out.written.push_back(z);
    }
    for (const bytePatch& p : plan.fixed.patches) {
        if (inside({p.at, p.at + int64_t(p.bytes.size())}))
            out.written.push_back({p.at, p.at + int64_t(p.bytes.size())});
    }
    std::erase_if(plan.emptied, inside);
    std::erase_if(plan.fixed.zeroed, inside);
    std::erase_if(plan.fixed.patches, [&](const bytePatch& p) {
        return inside({p.at, p.at + int64_t(p.bytes.size())});
    });
    return {};
}

// Takes the removed items out of "meta", with an "idat" box that only they
// used, and zeroes their data once, where it may be zeroed.
Error planRemoval(ByteView in, const scanState& scan, bool keptUsesIdat, heifPlan& plan) {
    if (!plan.removedItems.empty()) {
        const bool dropIdat = scan.idatBox && !keptUsesIdat;
        metaRebuild rebuilt;
        if (Error e = rebuildFixedMeta(in, *scan.meta, dropIdat, plan, rebuilt); e.failed()) return e;
        plan.rebuild = std::move(rebuilt);
        if (dropIdat) {
            std::erase_if(plan.removedData,
                          [&](byteRange s) { return s.start >= scan.idatBox->start && s.end <= scan.idatBox->end; });
        }
    }
    // A removed item's extents, listed any number of times, are zeroed once.
    mergeOverlapping(plan.removedData);
    return removedDataInPlace(in, size_t(plan.tail), plan.removedData, scan);
}

// `more` in file order (by start and end) with the regions' extents merged
// in, of the regions only those to write with `writtenOnly`: the regions come
// in file order already, so only `more` is sorted.
std::vector<byteRange> spansWithRegions(const heifPlan& plan, std::vector<byteRange> more, bool writtenOnly) {
    std::sort(more.begin(), more.end(), byStartEnd);
    const ptrdiff_t mid = ptrdiff_t(more.size());
    more.reserve(more.size() + plan.byStart.size());
    for (uint32_t i : plan.byStart) {
        if (!writtenOnly || !plan.regions[i].clean) more.push_back(plan.regions[i].at);
    }
    std::inplace_merge(more.begin(), more.begin() + mid, more.end(), byStartEnd);
    return more;
}

// Whether any region (of those to write, with `writtenOnly`) shares bytes
// with a range of `index`. The regions are asked in file order, those that
// touch as one stretch: a box or picture that meets the stretch meets one
// of them, as no byte of it lies between them. Regions of length 0 are asked
// on their own.
bool anyRegionHits(const heifPlan& plan, const rangeIndex& index, bool writtenOnly) {
    std::optional<byteRange> run;
    for (uint32_t i : plan.byStart) {
        const region& r = plan.regions[i];
        if (writtenOnly && r.clean) continue;
        if (r.at.start == r.at.end) {
            if (index.hits(r.at)) return true;
        } else if (run && r.at.start <= run->end) {
            run->end = std::max(run->end, r.at.end);
        } else {
            if (run && index.hits(*run)) return true;
            run = r.at;
        }
    }
    return run && index.hits(*run);
}

// The bytes of "mdat" and "idat" that no item and no track lists: what a
// writer left behind when it moved or dropped an item, or what was hidden
// there. Zeroed, each gap once, unless it is zero already. An extent of
// length 0 is read by some as running to the end of its box, and counts so;
// where a track's tables cannot be read to their end, nothing is zeroed.
void unlistedBytes(ByteView in, const scanState& scan, heifPlan& plan) {
    std::vector<byteRange> holders;  // the payloads, in file order
    if (scan.idatBox) holders.push_back({scan.idat, scan.idatBox->end});
    boxReader top(in, 0, size_t(plan.tail));
    for (heifBox b; top.next(b);) {
        if (b.code() == fourcc("mdat")) holders.push_back({int64_t(b.payload), int64_t(b.end)});
    }
    if (holders.empty()) return;
    std::optional<std::vector<byteRange>> samples = trackSamples(in, size_t(plan.tail));
    if (!samples) return;
    std::vector<byteRange> listed = std::move(*samples);
    listed.insert(listed.end(), plan.others.begin(), plan.others.end());
    listed.insert(listed.end(), plan.removedData.begin(), plan.removedData.end());
    for (const toneMapData& t : plan.toneMaps) listed.push_back(t.at);
    // An extent of length 0 runs to the end of the box it starts in.
    auto extended = [&](byteRange l) {
        if (l.start != l.end) return l;
        for (const byteRange& h : holders) {
            if (l.start >= h.start && l.start < h.end) l.end = h.end;
        }
        return l;
    };
    for (byteRange& l : listed) l = extended(l);
    std::erase_if(listed, [](byteRange l) { return l.start >= l.end; });
    auto byStart = [](byteRange a, byteRange b) { return a.start < b.start; };
    std::sort(listed.begin(), listed.end(), byStart);
    // The regions, in file order already, are merged in as they come, and
    // what overlaps or touches is joined on the way (no gap lies between
    // two ranges that touch): metadata extents that follow one another, a
    // million of them, end up as one range here.
    std::vector<byteRange> joined;
    auto add = [&](byteRange l) {
        if (l.start >= l.end) return;
        if (!joined.empty() && l.start <= joined.back().end) {
            joined.back().end = std::max(joined.back().end, l.end);
        } else {
            joined.push_back(l);
        }
    };
    size_t k = 0;
    for (uint32_t i : plan.byStart) {
        const byteRange r = extended(plan.regions[i].at);
        for (; k < listed.size() && listed[k].start <= r.start; ++k) add(listed[k]);
        add(r);
    }
    for (; k < listed.size(); ++k) add(listed[k]);
    listed = std::move(joined);
    auto gap = [&](int64_t from, int64_t to) {
        if (from >= to) return;
        if (!allZero(bytesOf(in, {from, to}))) {
            // Bytes no reader shows, amid the picture's own: hidden data.
            plan.fixed.zeroed.push_back({from, to});
            plan.noted.padding = plan.noted.anyMetadata = true;
        }
    };
    for (const byteRange& h : holders) {
        int64_t at = h.start;
        auto it =
            std::upper_bound(listed.begin(), listed.end(), h.start, [](int64_t v, byteRange l) { return v < l.end; });
        for (; it != listed.end() && it->start < h.end; ++it) {
            gap(at, it->start);
            at = std::max(at, it->end);
        }
        gap(at, h.end);
    }
}

// The fixed forms must leave every item's data alone: a name or a tail
// that an item's extent points into is not blanked under it.
Error fixedApartFromItems(const heifPlan& plan) {
    std::vector<byteRange> writes = plan.fixed.zeroed;
    for (const bytePatch& p : plan.fixed.patches) writes.push_back({p.at, p.at + int64_t(p.bytes.size())});
    if (writes.empty()) return {};
    // Mostly a few writes against many extents: the extents are held against
    // an index of the writes, and only a file that fails looks for the write
    // to name the other way round.
    {
        const rangeIndex written(writes);
        bool meets = false;
        for (const byteRange& o : plan.others) meets = meets || written.hits(o);
        meets = meets || anyRegionHits(plan, written, false);
        for (const toneMapData& t : plan.toneMaps) meets = meets || written.hits(t.at);
        if (!meets) return {};
    }
    std::vector<byteRange> data = plan.others;
    for (const toneMapData& t : plan.toneMaps) data.push_back(t.at);
    const rangeIndex items(spansWithRegions(plan, std::move(data), false));
    for (const byteRange& w : writes) {
        if (items.hits(w)) return refuse("fixed form " + formatRange(w) + " over item data");
    }
    return {};
}

// Metadata regions must not share bytes with any other item's data, kept or
// removed, and zeroing a removed item's data must not reach the data of a
// kept one.
Error checkItemData(const heifPlan& plan) {
    if ((!plan.others.empty() || !plan.removedData.empty()) && !plan.regions.empty()) {
        std::vector<byteRange> pictures = plan.others;
        pictures.insert(pictures.end(), plan.removedData.begin(), plan.removedData.end());
        const rangeIndex others(std::move(pictures));
        // The stretches first: a million regions apart from the pictures
        // cost one sweep, and only a file that fails is asked region by region.
        if (anyRegionHits(plan, others, false)) {
            for (const region& r : plan.regions) {
                if (!others.hits(r.at)) continue;
                const byteRange* with = firstOverlap(r.at, plan.others);
                return refuse("overlap " + formatRange(r.at) + " with " +
                              formatRange(with ? *with : *firstOverlap(r.at, plan.removedData)));
            }
        }
    }
    if (!plan.removedData.empty() && !plan.others.empty()) {
        const rangeIndex keptData(plan.others);
        for (const byteRange& r : plan.removedData) {
            if (keptData.hits(r))
                return refuse("removed data " + formatRange(r) + " shared with " +
                              formatRange(*firstOverlap(r, plan.others)));
        }
    }
    return {};
}

// A tone map's data is written on its own: it shares no byte with a
// picture's data or with another write (`writes`, those of metadata and
// removed items).
Error checkToneMapsClear(const heifPlan& plan, const std::vector<byteRange>& writes) {
    if (plan.toneMaps.empty()) return {};
    std::vector<byteRange> others = plan.others;
    std::sort(others.begin(), others.end(), byStartEnd);
    const ptrdiff_t mid = ptrdiff_t(others.size());
    others.insert(others.end(), writes.begin(), writes.end());  // in file order
    std::inplace_merge(others.begin(), others.begin() + mid, others.end(), byStartEnd);
    std::vector<byteRange> own;
    for (const toneMapData& t : plan.toneMaps) own.push_back(t.at);
    std::sort(own.begin(), own.end(), [](byteRange a, byteRange b) { return a.start < b.start; });
    for (size_t i = 1; i < own.size(); ++i) {
        if (own[i].start < own[i - 1].end) return refuse("tone map data " + formatRange(own[i]) + " listed twice");
    }
    const rangeIndex index(std::move(others));
    for (const byteRange& t : own) {
        if (index.hits(t)) return refuse("tone map data " + formatRange(t) + " shared with other data");
    }
    return {};
}

// Checks every write of the plan before anything is written.
Error checkPlan(ByteView in, const scanState& scan, const std::vector<ilocItem>& locations, const heifPlan& plan) {
    if (Error e = checkItemData(plan); e.failed()) return e;
    if (Error e = checkExifClear(plan); e.failed()) return e;
    // The writes of metadata, removed data and tone maps, as the plan lists them.
    auto inPlanOrder = [&] {
        std::vector<byteRange> writes;
        for (const region& r : plan.regions) {
            if (!r.clean) writes.push_back(r.at);
        }
        writes.insert(writes.end(), plan.removedData.begin(), plan.removedData.end());
        for (const toneMapData& t : plan.toneMaps) writes.push_back(t.at);
        return writes;
    };
    if (!plan.toneMaps.empty()) {
        if (Error e = checkToneMapsClear(plan, spansWithRegions(plan, plan.removedData, true)); e.failed()) return e;
    }
    // The boxes are few where the writes may be a million: the writes are
    // held against an index of the boxes, and only a file that fails is
    // walked again the other way round, for the write to name.
    bool anyWrite = !plan.removedData.empty() || !plan.toneMaps.empty();
    for (const region& r : plan.regions) anyWrite |= !r.clean;
    if (anyWrite) {
        std::vector<byteRange> guarded;
        const Error walked = walkGuarded(in, size_t(plan.tail), [&](std::string_view, byteRange g) {
            guarded.push_back(g);
            return Error{};
        });
        bool meets = walked.failed();
        if (!meets) {
            const rangeIndex boxes(std::move(guarded));
            meets = meets || anyRegionHits(plan, boxes, true);
            for (const byteRange& d : plan.removedData) meets = meets || boxes.hits(d);
            for (const toneMapData& t : plan.toneMaps) meets = meets || boxes.hits(t.at);
        }
        if (meets) {
            if (Error e = checkStructure(in, size_t(plan.tail), inPlanOrder()); e.failed()) return e;
        }
    }
    if (plan.rebuild) {
        std::vector<byteRange> writes = inPlanOrder();
        writes.insert(writes.end(), plan.emptied.begin(), plan.emptied.end());
        writes.insert(writes.end(), plan.fixed.zeroed.begin(), plan.fixed.zeroed.end());
        for (const bytePatch& p : plan.fixed.patches) writes.push_back({p.at, p.at + int64_t(p.bytes.size())});
        if (Error e = checkRebuild(plan, scan, writes, locations); e.failed()) return e;
    }
    for (const region& r : plan.regions) {
        if (r.kind == regionKind::exif && !r.clean && r.at.end - r.at.start < 8) return Error::of(errHEIFUnsafe);
    }
    return {};
}

}  // namespace

void mergeOverlapping(std::vector<byteRange>& ranges) {
    auto byStart = [](byteRange a, byteRange b) { return a.start < b.start; };
    if (!std::is_sorted(ranges.begin(), ranges.end(), byStart)) std::sort(ranges.begin(), ranges.end(), byStart);
    size_t n = 0;
    for (const byteRange& s : ranges) {
        if (n > 0 && s.start < ranges[n - 1].end) {
            ranges[n - 1].end = std::max(ranges[n - 1].end, s.end);
        } else {
            ranges[n++] = s;
        }
    }
    ranges.resize(n);
}

void emptyRun(ByteView in, byteRange run, std::span<uint8_t> out) {
    boxReader boxes(in, size_t(run.start), size_t(run.end));
    for (heifBox b; boxes.next(b);) {
        // The size fields stay: same size, same header form. Padding keeps
        // its type.
        uint8_t* at = out.data() + (b.start - size_t(run.start));
        if (!isPadding(b.type)) std::copy_n("free", 4, at + 4);
        std::fill(at + (b.payload - b.start), at + (b.end - b.start), uint8_t(0));
    }
}

std::string formatRange(byteRange s) { return "{" + std::to_string(s.start) + " " + std::to_string(s.end) + "}"; }

bool looksLikeXMP(ByteView b) { return containsFoldASCII(b, "x:xmpmeta") || containsFoldASCII(b, "<?xpacket"); }

std::optional<ByteView> tiffAt(ByteView b, uint64_t offset) {
    if (offset >= b.size()) return std::nullopt;
    ByteView rest = b.subspan(size_t(offset));
    if (isExifPrefix(rest) && rest.size() >= 10 && isTIFFHeader(rest.subspan(6))) return rest.subspan(6);
    if (isTIFFHeader(rest)) return rest;
    return std::nullopt;
}

std::optional<ByteView> heifExifTIFF(ByteView b) {
    if (isExifPrefix(b) && b.size() >= 14 && isTIFFHeader(b.subspan(6))) return b.subspan(6);
    if (isTIFFHeader(b)) return b;
    if (b.size() < 8) return std::nullopt;
    // The standard layout: a 32-bit offset to the TIFF header, counted from
    // the end of the field; some writers count it from the start of the item.
    Reader r(b);
    const uint64_t offset = r.be32();
    if (offset > b.size()) return std::nullopt;
    if (auto t = tiffAt(b, offset)) return t;
    if (auto t = tiffAt(b, offset + 4)) return t;
    if (b.size() >= 14 && isExifPrefix(b.subspan(4)) && isTIFFHeader(b.subspan(10))) return b.subspan(10);
    return std::nullopt;
}

void parseExifItem(ByteView b, findings& f) {
    if (auto tiff = heifExifTIFF(b)) parseTIFF(*tiff, f);
}

Error writeEmptyExif(std::span<uint8_t> b, int orientation, const AppleHdr& hdr) {
    if (b.size() < 8) return Error::of(errHEIFUnsafe);
    std::fill(b.begin(), b.end(), uint8_t(0));
    static const uint8_t kHead[10] = {0, 0, 0, 6, 'E', 'x', 'i', 'f', 0, 0};
    // Little-endian TIFF: header, first directory at 8, no entries, no next.
    static const uint8_t kEmptyTIFF[14] = {'I', 'I', 0x2A, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    Bytes oriented;
    ByteView tiff(kEmptyTIFF, sizeof kEmptyTIFF);
    if (hdr.present()) oriented = minimalOrientationTIFF(orientation, hdr);
    // The item keeps its extent: what does not fit is left out rather than
    // anything moved, the identifier first, then the numbers.
    if (!oriented.empty() && oriented.size() + sizeof kHead > b.size() && !hdr.contentID.empty()) {
        AppleHdr numbers = hdr;
        numbers.contentID.clear();
        oriented.clear();
        if (numbers.present()) oriented = minimalOrientationTIFF(orientation, numbers);
    }
    if (oriented.empty() || oriented.size() + sizeof kHead > b.size()) {
        oriented.clear();
        if (turnsPicture(orientation)) oriented = minimalOrientationTIFF(orientation);
    }
    if (!oriented.empty()) tiff = oriented;
    if (b.size() < tiff.size() + sizeof kHead) return {};  // stays all zero
    std::memcpy(b.data(), kHead, sizeof kHead);
    std::memcpy(b.data() + sizeof kHead, tiff.data(), tiff.size());
    return {};
}

Error planHEIF(ByteView in, heifPlan& plan) {
    plan = {};
    if (!looksLikeHEIF(in)) return Error::of(errNotHEIF);

    scanState scan;
    size_t tail = in.size();
    if (Error e = scanBoxes(in, scan, tail); e.failed()) return e;
    plan.tail = int64_t(tail);
    plan.noted = scan.noted;
    plan.fixed = std::move(scan.fixed);

    itemTables tables;
    if (Error e = readTables(in, scan, plan, tables); e.failed()) return e;
    const gainMaps gain =
        findGainMaps(scan.iprp ? bytesOf(in, *scan.iprp) : ByteView{}, tables.items, tables.refs, plan.removedItems);
    itemData data;
    if (Error e = sortItemData(in, scan, tables, gain, plan, data); e.failed()) return e;
    // A tone-mapped rendition stays only with metadata that reads.
    const bool toneMapped = std::any_of(gain.toneMaps.begin(), gain.toneMaps.end(), [&](uint32_t id) {
        return std::any_of(plan.toneMaps.begin(), plan.toneMaps.end(),
                           [&](const toneMapData& t) { return t.item == id && t.readable; });
    });
    plan.hdr = !gain.apple.empty() || toneMapped;
    // The locations are read again only when "meta" is rebuilt.
    if (plan.removedItems.empty()) tables.locations = {};
    if (Error e = metadataRegions(in, data.listed, plan.regions, plan.byStart); e.failed()) return e;
    data.listed = {};
    if (Error e = fixedApartFromItems(plan); e.failed()) return e;
    // Fragments list their samples in boxes not read here: what they hold
    // in "mdat" cannot be told from what nothing lists.
    if (!scan.fragments) unlistedBytes(in, scan, plan);
    plan.emptied = std::move(scan.emptied);
    if (Error e = planRemoval(in, scan, data.keptUsesIdat, plan); e.failed()) return e;
    if (Error e = checkPlan(in, scan, tables.locations, plan); e.failed()) return e;
    return {};
}

namespace {

// The cleaned file as the input's first `size` bytes with some stretches
// rewritten; nothing moves. The rewritten stretches, and the unchanged ones
// between them shorter than `keepFrom` (all of them when it is 0), are
// copied into the output's bytes to be rewritten there; the others are kept.
class Rewrites {
public:
    Rewrites(ByteView in, size_t size, std::vector<byteRange> written, size_t keepFrom, CleanOutput& out, Bytes room)
        : end_(int64_t(size)) {
        for (byteRange& w : written) w.end = std::min(w.end, end_);  // past the end: refused by at()
        std::erase_if(written, [](byteRange s) { return s.start < 0 || s.start >= s.end; });
        mergeOverlapping(written);
        // The written stretches, joined across gaps shorter than `keepFrom`;
        // without it no gap is long enough, and everything is copied.
        const int64_t gap = keepFrom == 0 ? INT64_MAX : int64_t(keepFrom);
        for (const byteRange& w : written) {
            const int64_t from = copied_.empty() ? 0 : copied_.back().end;
            if (w.start - from >= gap) {
                copied_.push_back(w);
            } else if (copied_.empty()) {
                copied_.push_back({0, w.end});
            } else {
                copied_.back().end = std::max(copied_.back().end, w.end);
            }
        }
        const int64_t from = copied_.empty() ? 0 : copied_.back().end;
        if (end_ - from < gap) {
            if (copied_.empty()) copied_.push_back({0, end_});
            copied_.back().end = end_;
        }
        size_t total = 0;
        for (const byteRange& c : copied_) total += size_t(c.end - c.start);
        out.bytes = std::move(room);
        reserveLarge(out.bytes, total);
        int64_t at = 0;
        for (const byteRange& c : copied_) {
            if (c.start > at) out.kept.push_back({out.bytes.size(), size_t(at), size_t(c.start - at)});
            base_.push_back(out.bytes.size());
            out.bytes.insert(out.bytes.end(), in.begin() + c.start, in.begin() + c.end);
            at = c.end;
        }
        if (end_ > at) out.kept.push_back({out.bytes.size(), size_t(at), size_t(end_ - at)});
        bytes_ = out.bytes.data();
    }

    // The bytes of the output's stretch s, which lies in what was copied.
    std::optional<std::span<uint8_t>> at(byteRange s) const {
        if (s.start >= 0 && s.start == s.end && s.end <= end_) return std::span<uint8_t>();
        auto it = std::upper_bound(copied_.begin(), copied_.end(), s.start,
                                   [](int64_t v, const byteRange& c) { return v < c.start; });
        if (it == copied_.begin()) return std::nullopt;
        const byteRange& c = *std::prev(it);
        if (s.start < c.start || s.end > c.end || s.start > s.end) return std::nullopt;
        const size_t i = size_t(std::prev(it) - copied_.begin());
        return std::span<uint8_t>(bytes_ + base_[i] + size_t(s.start - c.start), size_t(s.end - s.start));
    }

private:
    int64_t end_;
    std::vector<byteRange> copied_;  // output stretches, in order and apart
    std::vector<size_t> base_;       // where each stands in the output's bytes
    uint8_t* bytes_ = nullptr;
};

// Where the new "meta" box stands in the output.
byteRange rebuiltMeta(const heifPlan& plan) {
    return {plan.rebuild->meta.start, plan.rebuild->meta.start + int64_t(plan.rebuild->bytes.size())};
}

// Where the input's range `s` lands in the output: every byte outside
// "meta" keeps its place. One that does not come through ({-1, -1}) is
// refused when it is written.
byteRange outputRange(const heifPlan& plan, byteRange s) {
    const int64_t at = outputAt(plan, s);
    return at < 0 ? byteRange{-1, -1} : byteRange{at, at + (s.end - s.start)};
}

// The stretches of XMP to write: XMP regions may overlap one another, so
// each stretch is read and written once. A gain map's XMP shares no byte
// with another region, and is reduced instead of zeroed.
struct xmpWrites {
    std::vector<byteRange> all, gainMaps;
};

xmpWrites xmpToWrite(const heifPlan& plan) {
    xmpWrites x;
    for (uint32_t i : plan.byStart) {  // in file order: nothing to sort
        const region& r = plan.regions[i];
        if (r.clean || r.kind != regionKind::xmp) continue;
        x.all.push_back(r.at);
        if (r.hdr) x.gainMaps.push_back(r.at);
    }
    mergeOverlapping(x.all);
    mergeOverlapping(x.gainMaps);
    return x;
}

// Every stretch of the output that is written, where it lands; the plan has
// checked that each lands in a box copied unchanged or in the rebuilt
// "meta", whose new bytes come last.
std::vector<byteRange> outputWrites(const heifPlan& plan, const std::vector<byteRange>& movie, const xmpWrites& xmp) {
    std::vector<byteRange> written = movie;
    for (const byteRange& x : xmp.all) written.push_back(outputRange(plan, x));
    for (const byteRange& run : plan.emptied) written.push_back(outputRange(plan, run));
    for (const byteRange& d : plan.removedData) written.push_back(outputRange(plan, d));
    for (const toneMapData& t : plan.toneMaps) written.push_back(outputRange(plan, t.at));
    for (const byteRange& z : plan.fixed.zeroed) written.push_back(outputRange(plan, z));
    for (const bytePatch& p : plan.fixed.patches)
        written.push_back(outputRange(plan, {p.at, p.at + int64_t(p.bytes.size())}));
    if (plan.rebuild) written.push_back(rebuiltMeta(plan));
    // The Exif regions, which may be a million, come in file order and keep
    // it in the output: they are merged in rather than sorted with the rest.
    auto byStart = [](byteRange a, byteRange b) { return a.start < b.start; };
    std::sort(written.begin(), written.end(), byStart);
    const ptrdiff_t mid = ptrdiff_t(written.size());
    for (uint32_t i : plan.byStart) {
        const region& r = plan.regions[i];
        if (r.clean || r.kind != regionKind::exif) continue;
        const byteRange w = outputRange(plan, r.at);
        // Regions that touch are one stretch to the output, which joins
        // touching stretches itself.
        if (ptrdiff_t(written.size()) > mid && w.start >= 0 && written.back().start >= 0 &&
            w.start >= written.back().start && w.start <= written.back().end) {
            written.back().end = std::max(written.back().end, w.end);
        } else {
            written.push_back(w);
        }
    }
    if (std::is_sorted(written.begin() + mid, written.end(), byStart)) {
        std::inplace_merge(written.begin(), written.begin() + mid, written.end(), byStart);
    } else {
        std::sort(written.begin(), written.end(), byStart);
    }
    return written;
}

// The output's bytes for the input's range `s`; nothing when they were not
// among those copied to be rewritten.
std::optional<std::span<uint8_t>> target(const Rewrites& output, const heifPlan& plan, byteRange s) {
    return output.at(outputRange(plan, s));
}

Error writeXMP(ByteView in, const heifPlan& plan, const Rewrites& output, const xmpWrites& xmp, findings& f) {
    for (const byteRange& x : xmp.all) {
        const auto dst = target(output, plan, x);
        if (!dst) return Error::of(errHEIFUnsafe);
        const ByteView src = bytesOf(in, x);
        const auto g = std::lower_bound(xmp.gainMaps.begin(), xmp.gainMaps.end(), x,
                                        [](byteRange a, byteRange b) { return a.start < b.start; });
        const bool gainMap = g != xmp.gainMaps.end() && *g == x;
        if (gainMap && writeGainMapXMP(src, *dst)) {
            // Written again as it was: a packet cleaned before.
            if (!std::equal(dst->begin(), dst->end(), src.begin())) noteXMP(src, f);
            continue;
        }
        noteXMP(src, f);
        std::fill(dst->begin(), dst->end(), uint8_t(0));
    }
    return {};
}

// Writes the minimal Exif block of one region into `dst`.
Error writeExifRegion(ByteView src, const region& r, std::span<uint8_t> dst, findings& f) {
    // Each Exif item keeps the orientation it holds itself. Handing an item
    // without one the value of an earlier item would add a rotation it
    // never had, and a second cleaning would then write something else.
    const int before = f.orientation;
    f.orientation = 0;
    parseExifItem(src, f);
    const int own = f.orientation;
    // An extent too small for the 36-byte layout ends up all zero: its
    // orientation is not in the written file, so the sentence must not
    // claim it was kept.
    const bool carried = turnsPicture(own) && dst.size() >= 36;
    if (own == 0 || (turnsPicture(own) && !carried)) f.orientation = before;
    // The primary's numbers that render its Apple gain map stay, and a Live
    // Photo's identifier whether or not a gain map does.
    AppleHdr hdr;
    if (const auto tiff = heifExifTIFF(src)) hdr = appleHdrOf(*tiff);
    if (!r.hdr) hdr = hdr.identifierOnly();
    if (writeEmptyExif(dst, own, hdr).failed()) return Error::of(errHEIFUnsafe);
    // A block that named nothing sensitive still changed: say so.
    if (!std::equal(dst.begin(), dst.end(), src.begin())) f.anyMetadata = true;
    return {};
}

Error writeExif(ByteView in, const heifPlan& plan, const Rewrites& output, findings& f) {
    for (const region& r : plan.regions) {
        if (r.clean || r.kind != regionKind::exif) continue;
        const auto dst = target(output, plan, r.at);
        if (!dst) return Error::of(errHEIFUnsafe);
        if (Error e = writeExifRegion(bytesOf(in, r.at), r, *dst, f); e.failed()) return e;
    }
    return {};
}

Error writeToneMaps(ByteView in, const heifPlan& plan, const Rewrites& output) {
    for (const toneMapData& t : plan.toneMaps) {
        const auto dst = target(output, plan, t.at);
        if (!dst) return Error::of(errHEIFUnsafe);
        writeToneMapData(bytesOf(in, t.at), t.readable, *dst);
    }
    return {};
}

// Empties the boxes of the plan and zeroes the removed items' data and the
// movie's metadata (`movie`, output ranges already).
Error writeZeros(ByteView in, const heifPlan& plan, const Rewrites& output, const std::vector<byteRange>& movie) {
    for (const byteRange& run : plan.emptied) {
        const auto dst = target(output, plan, run);
        if (!dst) return Error::of(errHEIFUnsafe);
        emptyRun(in, run, *dst);
    }
    auto zero = [](std::optional<std::span<uint8_t>> dst) {
        if (dst) std::fill(dst->begin(), dst->end(), uint8_t(0));
        return dst.has_value();
    };
    for (const byteRange& d : plan.removedData) {
        if (!zero(target(output, plan, d))) return Error::of(errHEIFUnsafe);
    }
    for (const byteRange& z : plan.fixed.zeroed) {
        if (!zero(target(output, plan, z))) return Error::of(errHEIFUnsafe);
    }
    for (const bytePatch& p : plan.fixed.patches) {
        const auto dst = target(output, plan, {p.at, p.at + int64_t(p.bytes.size())});
        if (!dst) return Error::of(errHEIFUnsafe);
        std::ranges::copy(p.bytes, dst->begin());
    }
    for (const byteRange& m : movie) {
        if (!zero(output.at(m))) return Error::of(errHEIFUnsafe);
    }
    return {};
}

}  // namespace

CleanOutput cleanHEIF(ByteView in, Bytes room, size_t keepFrom) {
    heifPlan plan;
    if (Error e = planHEIF(in, plan); e.failed()) return cleanFailure(std::move(e));

    CleanOutput out;
    findings& f = out.found;
    f = plan.noted;
    if (plan.tail < int64_t(in.size())) f.trailer = f.anyMetadata = true;
    std::vector<byteRange> movie;  // dates and user data in image sequences, zeroed
    if (Error e = planHEIFMovie(in, plan, movie, f); e.failed()) return cleanFailure(std::move(e));
    const xmpWrites xmp = xmpToWrite(plan);
    f.hdr = plan.hdr;

    const Rewrites output(in, size_t(plan.tail), outputWrites(plan, movie, xmp), keepFrom, out, std::move(room));
    if (plan.rebuild) {
        const auto dst = output.at(rebuiltMeta(plan));
        if (!dst) return cleanFailure(Error::of(errHEIFUnsafe));
        std::copy(plan.rebuild->bytes.begin(), plan.rebuild->bytes.end(), dst->begin());
    }
    if (Error e = writeXMP(in, plan, output, xmp, f); e.failed()) return cleanFailure(std::move(e));
    if (Error e = writeExif(in, plan, output, f); e.failed()) return cleanFailure(std::move(e));
    if (Error e = writeToneMaps(in, plan, output); e.failed()) return cleanFailure(std::move(e));
    if (Error e = writeZeros(in, plan, output, movie); e.failed()) return cleanFailure(std::move(e));
    return out;
}

}  // namespace brisdal::clean
