// Removing thumbnail items from a HEIF file: which items go, and the shorter
// "meta" box without them.
#include <algorithm>
#include <iterator>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "formats/cleaners.h"
#include "formats/heif/heif_boxes.h"
#include "formats/heif/heif_clean.h"

namespace brisdal::clean {
namespace {

bool isRemoved(const std::vector<uint32_t>& removed, uint32_t id) {
    return std::binary_search(removed.begin(), removed.end(), id);
}

// A box with the compact header written straight into `out`, where the new
// "meta" is assembled: the header first, its size once the payload is in.
// The caller keeps it under 4 GiB.
class boxWriter {
public:
    boxWriter(Bytes& out, std::string_view type) : out_(out), at_(out.size()) {
        putBE32(out, 0);
        append(out, viewOf(type));
    }
    // Where the payload starts in `out`.
    size_t payload() const { return at_ + 8; }
    void close() { patchBE(out_.data() + at_, uint32_t(out_.size() - at_), 4); }

private:
    Bytes& out_;
    size_t at_;
};

// The tables below are rewritten by dropping entries; bytes behind the last
// entry would be copied without being understood, and might hold entries a
// more lenient reader still finds, so a table with any is refused.
Error noBytesAfter(std::string_view table, size_t used, size_t size) {
    if (used == size) return {};
    return refuse(std::string(table) + ": " + std::to_string(size - used) + " bytes after the entries");
}

Error rebuildIINF(ByteView p, const std::vector<uint32_t>& removed, Bytes& out) {
    fullBox header = readFullBox(p);
    Reader& r = header.fields;
    const uint32_t count = header.version == 0 ? r.be16() : r.be32();
    if (!r.ok() || header.version > 1) return refuse("iinf version " + std::to_string(header.version));
    boxWriter box(out, "iinf");
    append(out, p.first(r.pos()));  // version, flags and the count, set below
    boxReader entries(p, r.pos(), p.size());
    uint32_t kept = 0, i = 0;
    for (heifBox e; i < count && entries.next(e); ++i) {
        if (e.code() == fourcc("infe")) {
            infeEntry info;
            if (parseINFE(entries.payload(e), info).failed()) return refuse("infe");
            if (isRemoved(removed, info.id)) continue;
        }
        append(out, p.subspan(e.start, e.end - e.start));
        ++kept;
    }
    // Every entry counted must be there.
    if (i < count) return refuse("iinf entry " + std::to_string(i));
    if (Error e = noBytesAfter("iinf", entries.pos(), p.size()); e.failed()) return e;
    patchBE(out.data() + box.payload() + 4, kept, header.version == 0 ? 2 : 4);
    box.close();
    return {};
}

Error rebuildILOC(ByteView p, const std::vector<uint32_t>& removed, Bytes& out) {
    std::vector<ilocItem> items;
    if (Error e = parseILOC(p, items); e.failed()) return refuse("iloc: " + e.text());
    const uint8_t version = readFullBox(p).version;
    if (version > 2) return refuse("iloc version " + std::to_string(version));
    const size_t header = version < 2 ? 8 : 10;  // version, flags, field sizes, count
    if (Error e = noBytesAfter("iloc", items.empty() ? header : items.back().end, p.size()); e.failed()) return e;
    boxWriter box(out, "iloc");
    append(out, p.first(header));  // the count is set below
    uint32_t kept = 0;
    for (const ilocItem& item : items) {
        if (isRemoved(removed, item.id)) continue;
        append(out, p.subspan(item.start, item.end - item.start));
        ++kept;
    }
    patchBE(out.data() + box.payload() + 6, kept, version < 2 ? 2 : 4);
    box.close();
    return {};
}

Error rebuildIREF(ByteView p, const std::vector<uint32_t>& removed, Bytes& out) {
    std::vector<itemReference> refs;
    size_t used = 0;
    if (Error e = parseIREF(p, refs, used); e.failed()) return refuse("iref: " + e.text());
    if (Error e = noBytesAfter("iref", used, p.size()); e.failed()) return e;
    boxWriter box(out, "iref");
    append(out, p.first(4));
    for (const itemReference& ref : refs) {
        if (!isRemoved(removed, ref.from)) append(out, p.subspan(ref.start, ref.end - ref.start));
    }
    box.close();
    return {};
}

Error rebuildIPMA(ByteView p, const std::vector<propertyEntry>& entries, const std::vector<uint32_t>& removed,
                  Bytes& out) {
    boxWriter box(out, "ipma");
    append(out, p.first(8));  // version, flags and the count, set below
    uint32_t count = 0;
    for (const propertyEntry& e : entries) {
        if (isRemoved(removed, e.item)) continue;
        append(out, p.subspan(e.start, e.end - e.start));
        ++count;
    }
    patchBE(out.data() + box.payload() + 4, count, 4);
    box.close();
    return {};
}

// The properties keep their number and order, so the positions the kept
// items name stay valid. One that only removed items used becomes a "free"
// box of its size: left as it was, it would still tell the thumbnail's size
// and coding, and some readers take a size property no item claims for the
// size of the picture.
Error rebuildIPCO(ByteView p, const std::vector<bool>& blank, Bytes& out) {
    boxWriter box(out, "ipco");
    boxReader props(p);
    size_t index = 0;  // properties count from 1
    for (heifBox prop; props.next(prop);) {
        ++index;
        const size_t size = prop.end - prop.start;
        if (index < blank.size() && blank[index]) {
            putBE32(out, uint32_t(size));
            append(out, viewOf("free"));
            out.resize(out.size() + size - 8, 0);
        } else {
            append(out, p.subspan(prop.start, size));
        }
    }
    if (props.failed()) return refuse("ipco box");
    append(out, p.subspan(props.pos()));
    box.close();
    return {};
}

// What an "iprp" box holds: its boxes in order, the entries of each "ipma",
// and the property positions that kept and removed items use. The uses are
// sized by the largest position named (15 bits at most), so that a "meta"
// of many small "iprp" boxes costs no more than their bytes.
struct propertyBoxes {
    std::vector<heifBox> children;
    std::vector<std::vector<propertyEntry>> tables;  // one per "ipma", in order
    std::vector<bool> keptUse, removedUse;
    size_t ipcos = 0;
};

Error readIPMA(ByteView p, const std::vector<uint32_t>& removed, propertyBoxes& iprp) {
    std::vector<propertyEntry> entries;
    size_t used = 0;
    if (Error e = parseIPMA(p, entries, used); e.failed()) return refuse("ipma: " + e.text());
    if (Error e = noBytesAfter("ipma", used, p.size()); e.failed()) return e;
    for (const propertyEntry& e : entries) {
        std::vector<bool>& use = isRemoved(removed, e.item) ? iprp.removedUse : iprp.keptUse;
        for (uint16_t k : e.properties) {
            if (k >= use.size()) use.resize(size_t(k) + 1);
            use[k] = true;
        }
    }
    iprp.tables.push_back(std::move(entries));
    return {};
}

Error readIPRP(ByteView p, const std::vector<uint32_t>& removed, propertyBoxes& iprp) {
    boxReader boxes(p);
    for (heifBox child; boxes.next(child);) {
        iprp.children.push_back(child);
        switch (child.code()) {
            case fourcc("ipma"):
                if (Error e = readIPMA(boxes.payload(child), removed, iprp); e.failed()) return e;
                break;
            case fourcc("ipco"):
                ++iprp.ipcos;
                break;
            case fourcc("free"):
            case fourcc("skip"):
                break;
            default:
                return refuse("iprp box " + std::string(child.type));
        }
    }
    if (boxes.failed()) return refuse("iprp box");
    if (Error e = noBytesAfter("iprp", boxes.pos(), p.size()); e.failed()) return e;
    if (iprp.ipcos > 1) return refuse("iprp with " + std::to_string(iprp.ipcos) + " ipco");
    return {};
}

Error rebuildIPRP(ByteView p, const std::vector<uint32_t>& removed, Bytes& out) {
    propertyBoxes iprp;
    if (Error e = readIPRP(p, removed, iprp); e.failed()) return e;
    // The positions only removed items use.
    std::vector<bool> blank(iprp.removedUse.size());
    for (size_t k = 1; k < blank.size(); ++k)
        blank[k] = iprp.removedUse[k] && !(k < iprp.keptUse.size() && iprp.keptUse[k]);

    boxWriter box(out, "iprp");
    size_t table = 0;
    for (const heifBox& child : iprp.children) {
        Error e;
        switch (child.code()) {
            case fourcc("ipma"):
                e = rebuildIPMA(payloadOf(p, child), iprp.tables[table++], removed, out);
                break;
            case fourcc("ipco"):
                e = rebuildIPCO(payloadOf(p, child), blank, out);
                break;
            default:
                append(out, p.subspan(child.start, child.end - child.start));
        }
        if (e.failed()) return e;
    }
    box.close();
    return {};
}

// A box of "meta" copied as it is, after what the new box holds so far.
// Boxes kept one after another form one run: a "meta" of millions of small
// boxes costs no more than a few.
void keepAsItIs(ByteView in, const heifBox& meta, const heifBox& child, metaRebuild& out) {
    const byteRange from{int64_t(child.start), int64_t(child.end)};
    const int64_t to = int64_t(meta.start + out.bytes.size());
    std::vector<movedRange>& moved = out.moved;
    if (!moved.empty() && moved.back().from.end == from.start &&
        moved.back().to + (moved.back().from.end - moved.back().from.start) == to) {
        moved.back().from.end = from.end;
    } else {
        moved.push_back({from, to});
    }
    append(out.bytes, in.subspan(child.start, child.end - child.start));
}

// The entity groups are kept as they are: no group may name a removed item.
Error checkGroups(ByteView p, const std::vector<uint32_t>& removed) {
    std::vector<uint32_t> ids;
    if (parseGRPL(p, ids).failed()) return refuse("grpl");
    for (uint32_t id : ids) {
        if (isRemoved(removed, id)) return refuse("group holds removed item " + std::to_string(id));
    }
    return {};
}

// Adds one box of the old "meta" to the new one: the item tables without the
// removed items, "idat" unless it goes, the rest as it is. Refuses a box of
// a kind not known here: what it says about the items cannot be told.
Error rebuildChild(ByteView in, const heifBox& meta, const heifBox& child, const std::vector<uint32_t>& removed,
                   bool dropIdat, metaRebuild& out) {
    if (child.end - child.start > UINT32_MAX) return refuse("meta box of 4 GiB");
    const ByteView p = payloadOf(in, child);
    switch (child.code()) {
        case fourcc("iinf"):
            return rebuildIINF(p, removed, out.bytes);
        case fourcc("iloc"):
            return rebuildILOC(p, removed, out.bytes);
        case fourcc("iref"):
            return rebuildIREF(p, removed, out.bytes);
        case fourcc("iprp"):
            return rebuildIPRP(p, removed, out.bytes);
        case fourcc("idat"):
            if (dropIdat) return {};
            break;
        case fourcc("grpl"):
            if (Error e = checkGroups(p, removed); e.failed()) return e;
            break;
        // These name no item by its ID, or (the primary item) are checked on
        // their own.
        case fourcc("hdlr"):
        case fourcc("pitm"):
        case fourcc("dinf"):
        case fourcc("ipro"):
        case fourcc("uuid"):
        case fourcc("free"):
        case fourcc("skip"):
        case fourcc("xml "):
        case fourcc("bxml"):
            break;
        default:
            return refuse("meta box " + std::string(child.type));
    }
    keepAsItIs(in, meta, child, out);
    return {};
}

// Gives the assembled box its header, in the form the old one had, and the
// "free" box that takes the freed bytes.
Error closeMeta(const heifBox& meta, metaRebuild& out) {
    Bytes& b = out.bytes;
    const uint64_t oldLen = meta.end - meta.start;
    const uint64_t newLen = b.size();
    if (newLen > oldLen || oldLen - newLen < 8 || oldLen - newLen > UINT32_MAX)
        return refuse("meta of " + std::to_string(oldLen) + " bytes rebuilt to " + std::to_string(newLen));
    const uint32_t freed = uint32_t(oldLen - newLen);

    out.meta = {int64_t(meta.start), int64_t(meta.end)};
    if (meta.headerSize() == 16) {
        patchBE(b.data(), 1, 4);
        patchBE(b.data() + 8, uint32_t(newLen >> 32), 4);
        patchBE(b.data() + 12, uint32_t(newLen), 4);
    } else {
        patchBE(b.data(), uint32_t(newLen), 4);
    }
    std::copy_n("meta", 4, b.begin() + 4);
    putBE32(b, freed);
    append(b, viewOf("free"));
    b.resize(size_t(oldLen), 0);
    return {};
}

}  // namespace

int64_t outputAt(const heifPlan& plan, byteRange s) {
    if (!plan.rebuild) return s.start;
    const byteRange meta = plan.rebuild->meta;
    if (s.end <= meta.start || s.start >= meta.end) return s.start;
    // The moved runs are in order and apart: only the last one starting at
    // or before s can hold it.
    const std::vector<movedRange>& moved = plan.rebuild->moved;
    auto it = std::upper_bound(moved.begin(), moved.end(), s.start,
                               [](int64_t v, const movedRange& m) { return v < m.from.start; });
    if (it == moved.begin()) return -1;
    const movedRange& m = *std::prev(it);
    if (s.start >= m.from.start && s.end <= m.from.end) return m.to + (s.start - m.from.start);
    return -1;
}

bool isKeptTopLevel(std::string_view type) {
    // "moov" holds a sequence's tracks and sample tables, "moof" those of a
    // sequence written in fragments; "free" and "skip" are padding that
    // writers leave for later edits.
    for (std::string_view kept : {"ftyp", "meta", "mdat", "moov", "moof", "free", "skip"}) {
        if (type == kept) return true;
    }
    return false;
}

Error itemsToRemove(const std::vector<itemReference>& refs, std::optional<uint32_t> primary,
                    const std::vector<uint32_t>& metadata, std::vector<uint32_t>& removed) {
    removed.clear();
    // servedBy[x]: the items that serve x, once per link; pending[y]: how many
    // of y's links still lead to a kept item. An item whose count drops to
    // zero serves nothing that stays.
    std::unordered_map<uint32_t, std::vector<uint32_t>> servedBy;
    std::unordered_map<uint32_t, size_t> pending;
    std::unordered_set<uint32_t> gone;
    std::vector<uint32_t> queue;
    for (const itemReference& ref : refs) {
        switch (fourcc(ref.type)) {
            case fourcc("thmb"):
                if (gone.insert(ref.from).second) queue.push_back(ref.from);
                break;
            case fourcc("auxl"):
                for (uint32_t to : ref.to) {
                    servedBy[to].push_back(ref.from);
                    ++pending[ref.from];
                }
                break;
            case fourcc("dimg"):
                for (uint32_t to : ref.to) {
                    servedBy[ref.from].push_back(to);
                    ++pending[to];
                }
                break;
        }
    }
    if (!queue.empty() && !primary) return refuse("thumbnail without a primary item");
    for (uint32_t id : metadata) {
        if (gone.insert(id).second) queue.push_back(id);
    }
    if (queue.empty()) return {};
    for (size_t i = 0; i < queue.size(); ++i) {
        auto it = servedBy.find(queue[i]);
        if (it == servedBy.end()) continue;
        for (uint32_t x : it->second) {
            if (--pending[x] == 0 && x != primary && gone.insert(x).second) queue.push_back(x);
        }
    }
    if (primary && gone.count(*primary))
        return refuse("primary item " + std::to_string(*primary) + " is a thumbnail or metadata");
    for (const itemReference& ref : refs) {
        if (gone.count(ref.from)) continue;
        for (uint32_t to : ref.to) {
            if (gone.count(to))
                return refuse("item " + std::to_string(ref.from) + " refers to removed item " + std::to_string(to) +
                              " (" + ref.type + ")");
        }
    }
    removed = std::move(queue);
    std::sort(removed.begin(), removed.end());
    return {};
}

Error rebuildMeta(ByteView in, const heifBox& meta, const std::vector<uint32_t>& removed, bool dropIdat,
                  metaRebuild& out) {
    out = {};
    if (meta.end - meta.payload < kFullBoxHeader) return refuse("meta without version");
    // The new box is assembled in place: its header is written last, once
    // its size is known, and it starts where the old one did.
    Bytes& b = out.bytes;
    b.reserve(meta.end - meta.start);
    b.resize(meta.headerSize());
    append(b, in.subspan(meta.payload, kFullBoxHeader));  // version and flags
    boxReader boxes = boxReader::children(in, meta, kFullBoxHeader);
    for (heifBox child; boxes.next(child);) {
        if (Error e = rebuildChild(in, meta, child, removed, dropIdat, out); e.failed()) return e;
    }
    if (boxes.failed()) return refuse("meta box");
    append(b, in.subspan(boxes.pos(), meta.end - boxes.pos()));  // fewer than 8 stray bytes
    return closeMeta(meta, out);
}

}  // namespace brisdal::clean
