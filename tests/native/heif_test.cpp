#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "byte_builders.h"
#include "formats/cleaners.h"
#include "formats/exif.h"
#include "formats/heif/heif_boxes.h"
#include "formats/heif/heif_clean.h"
#include "formats/xmp.h"
#include "keeping.h"
#include "pipeline/report.h"
#include "planted.h"
#include "texts/sentences.h"

namespace brisdal::clean {
namespace {

Bytes toneMapPayload();  // with the gain-map fixtures below

using namespace std::literals;
using namespace fixture;

// ---------------------------------------------------------------- builders

const Bytes kXMP =
    B("<?xpacket begin='' id='W5M0MpCehiHzreSzNTczkc9d'?><x:xmpmeta xmlns:x='adobe:ns:meta/'>"
      "<rdf:RDF><rdf:Description dc:creator='Hans'/></rdf:RDF></x:xmpmeta><?xpacket end='w'?>");

Bytes uuidBox(const Bytes& content) {
    Bytes p(fixture::kXMPUUID, fixture::kXMPUUID + 16);
    append(p, content);
    return box("uuid", p);
}

// Big-endian TIFF: IFD0 with Make "Cam", Orientation o (if not 0) and a GPS
// pointer to a directory holding GPSLatitudeRef "N".
Bytes tiffBE(uint16_t o) {
    const uint16_t n = o ? 3 : 2;
    const uint32_t gps = 8 + 2 + 12 * n + 4;
    Bytes t = {'M', 'M', 0, 0x2A};
    append(t, be32(8));
    append(t, be16(n));
    append(t, cat({be16(0x010F), be16(2), be32(4), B("Cam"), zeros(1)}));
    if (o) append(t, cat({be16(0x0112), be16(3), be32(1), be16(o), zeros(2)}));
    append(t, cat({be16(0x8825), be16(4), be32(1), be32(gps)}));
    append(t, be32(0));
    append(t, cat({be16(1), be16(0x0001), be16(2), be32(2), B("N"), zeros(3), be32(0)}));
    return t;
}
// The standard Exif item: offset 6 | "Exif\0\0" | TIFF.
Bytes exifItem(const Bytes& tiff) { return cat({be32(6), B("Exif"), zeros(2), tiff}); }

// What the cleaner writes, byte for byte:
//   00 00 00 06 | 45 78 69 66 00 00 | 49 49 2A 00 08 00 00 00 | 01 00 |
//   12 01 03 00 01 00 00 00 | o 00 00 00 | 00 00 00 00
Bytes orientedLayout(uint8_t o) {
    return {0, 0, 0,    6,    'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 0x2A, 0, 8, 0, 0, 0,
            1, 0, 0x12, 0x01, 3,   0,   1,   0,   0, 0, o,   0,   0,    0, 0, 0, 0, 0};
}
//   00 00 00 06 | 45 78 69 66 00 00 | 49 49 2A 00 08 00 00 00 | 00 00 | 00 00 00 00
const Bytes kEmptyLayout = {0, 0, 0, 6, 'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 0x2A, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0};

struct testItem {
    uint32_t id = 0;
    std::string type;         // "hvc1", "Exif", "mime" ...
    std::string contentType;  // for "mime"
    Bytes data;               // placed in "mdat" (or "idat")
    bool inIdat = false;
    int method = -1;                                                // stored method; -1: 0 for mdat, 1 for idat
    std::optional<std::vector<ilocExtent>> extents = std::nullopt;  // stored as given instead of `data`'s place
    bool listed = true;             // false: the data is placed, but the item is in no table
    std::vector<Bytes> props = {};  // property boxes of this item alone, after those of every item
    std::string name = "";          // the item's name in its "infe" entry
};

struct reference {
    std::string type;
    uint32_t from = 0;
    std::vector<uint32_t> to;
};

struct layout {
    std::vector<testItem> items;
    Bytes beforeIloc = {};  // boxes inside "meta" ahead of the tables
    Bytes topLevel = {};    // boxes between "meta" and "mdat"
    bool iinf = true;
    bool iloc = true;
    std::vector<reference> refs = {};                // an "iref" box when not empty (or when `iref` is set)
    std::optional<uint32_t> primary = std::nullopt;  // a "pitm" box
    bool properties = false;                         // an "iprp" box with a property for all items and one for each
    uint8_t irefVersion = 0;                         // 0: 16-bit IDs, 1: 32-bit IDs, others as given
    uint8_t ipmaVersion = 0;
    bool iref = false;
    std::string handlerName = "";  // the name in "hdlr"
    Bytes afterFtyp = {};          // top-level boxes between "ftyp" and "meta"
};

struct built {
    Bytes file;
    std::vector<byteRange> at;  // where each item's data was placed
};

Bytes id16or32(uint32_t id, bool wide) { return wide ? be32(id) : be16(uint16_t(id)); }

// ftyp | meta{hdlr, pitm, iinf, iloc, iref, iprp, idat} | top-level boxes | mdat
// The "iloc" is version 1 with 4-byte offsets and lengths, one extent per
// item unless an item brings its own list. "idat" comes last, so that it
// moves when a table before it shrinks.
built buildHEIF(const layout& l) {
    std::vector<const testItem*> listed;
    for (const testItem& it : l.items) {
        if (it.listed) listed.push_back(&it);
    }
    auto assemble = [&](uint64_t mdatPayload) {
        built out;
        Bytes ftyp = box("ftyp", cat({B("heic"), zeros(4), B("mif1heic")}));
        Bytes hdlr = box("hdlr", cat({full(0), zeros(4), B("pict"), zeros(12), B(l.handlerName), zeros(1)}));
        Bytes infes;
        for (const testItem* it : listed) {
            Bytes p = cat({full(2), be16(uint16_t(it->id)), be16(0), B(it->type), B(it->name), zeros(1)});
            if (it->type == "mime") append(p, cat({B(it->contentType), zeros(1)}));
            append(infes, box("infe", p));
        }
        Bytes iinf = box("iinf", cat({full(0), be16(uint16_t(listed.size())), infes}));
        Bytes idatData, mdatData;
        std::vector<uint64_t> offsets;
        for (const testItem& it : l.items) {
            Bytes& dst = it.inIdat ? idatData : mdatData;
            offsets.push_back(dst.size() + (it.inIdat ? 0 : mdatPayload));
            append(dst, it.data);
        }
        Bytes entries;
        for (size_t i = 0; i < l.items.size(); ++i) {
            const testItem& it = l.items[i];
            if (!it.listed) continue;
            std::vector<ilocExtent> ext =
                it.extents ? *it.extents : std::vector<ilocExtent>{{offsets[i], it.data.size()}};
            int method = it.method >= 0 ? it.method : (it.inIdat ? 1 : 0);
            append(entries, cat({be16(uint16_t(it.id)), be16(uint16_t(method)), be16(0), be16(uint16_t(ext.size()))}));
            for (const ilocExtent& e : ext) append(entries, cat({be32(uint32_t(e.offset)), be32(uint32_t(e.length))}));
        }
        Bytes iloc = box("iloc", cat({full(1), {0x44, 0x00}, be16(uint16_t(listed.size())), entries}));
        Bytes metaBody = cat({full(0), hdlr});
        if (l.primary) append(metaBody, box("pitm", cat({full(0), be16(uint16_t(*l.primary))})));
        append(metaBody, l.beforeIloc);
        if (l.iinf) append(metaBody, iinf);
        if (l.iloc) append(metaBody, iloc);
        if (!l.refs.empty() || l.iref) {
            Bytes refs = full(l.irefVersion);
            for (const reference& r : l.refs) {
                Bytes p = cat({id16or32(r.from, l.irefVersion == 1), be16(uint16_t(r.to.size()))});
                for (uint32_t to : r.to) append(p, id16or32(to, l.irefVersion == 1));
                append(refs, box(r.type, p));
            }
            append(metaBody, box("iref", refs));
        }
        if (l.properties) {
            // Property 1 is shared by all items, property 2 + i belongs to
            // item i alone; an item in no table leaves a "free" box there.
            // Extra properties follow from position 2 + the number of items.
            Bytes ipco = box("pixi", cat({full(0), {1, 8}}));
            Bytes ipma = cat({full(l.ipmaVersion), be32(uint32_t(listed.size()))});
            Bytes extra;
            size_t next = 2 + l.items.size();
            for (size_t i = 0; i < l.items.size(); ++i) {
                const testItem& it = l.items[i];
                append(ipco, it.listed ? box("ispe", cat({full(0), be32(64), be32(48 + uint32_t(i))}))
                                       : box("free", zeros(12)));
                Bytes own = {uint8_t(0x80 | (i + 2))};
                for (const Bytes& p : it.props) {
                    append(extra, it.listed ? p : box("free", zeros(p.size() - 8)));
                    own.push_back(uint8_t(next++));
                }
                if (it.listed) append(ipma, cat({be16(uint16_t(it.id)), {uint8_t(1 + own.size()), 0x81}, own}));
            }
            append(ipco, extra);
            append(metaBody, box("iprp", cat({box("ipco", ipco), box("ipma", ipma)})));
        }
        const size_t idatAt = ftyp.size() + l.afterFtyp.size() + 8 + metaBody.size() + 8;
        // An "idat" that no listed item uses is left out.
        const bool idatUsed = std::any_of(listed.begin(), listed.end(), [](const testItem* it) { return it->inIdat; });
        if (!idatData.empty() && idatUsed) append(metaBody, box("idat", idatData));
        out.file = cat({ftyp, l.afterFtyp, box("meta", metaBody), l.topLevel, box("mdat", mdatData)});
        for (size_t i = 0; i < l.items.size(); ++i) {
            const uint64_t start = l.items[i].inIdat ? idatAt + offsets[i] : offsets[i];
            out.at.push_back({int64_t(start), int64_t(start + l.items[i].data.size())});
        }
        return out;
    };
    // Sizes do not depend on the offsets: the "mdat" payload starts where its
    // data ends minus its length.
    size_t mdatLen = 0;
    for (const testItem& it : l.items) mdatLen += it.inIdat ? 0 : it.data.size();
    return assemble(assemble(0).file.size() - mdatLen);
}

testItem image(uint32_t id, size_t n = 40) { return {id, "hvc1", "", Bytes(n, 0xAB)}; }
testItem exif(uint32_t id, Bytes data) { return {id, "Exif", "", std::move(data)}; }
testItem xmpItem(uint32_t id, Bytes data, std::string type = "application/rdf+xml") {
    return {id, "mime", std::move(type), std::move(data)};
}

// Bytes that differ between in and out lie only inside `allowed`.
::testing::AssertionResult onlyChangedIn(const Bytes& in, const Bytes& out, const std::vector<byteRange>& allowed) {
    if (in.size() != out.size()) return ::testing::AssertionFailure() << "length " << out.size() << " != " << in.size();
    for (size_t i = 0; i < in.size(); ++i) {
        if (in[i] == out[i]) continue;
        bool inside = false;
        for (byteRange s : allowed) inside |= int64_t(i) >= s.start && int64_t(i) < s.end;
        if (!inside) return ::testing::AssertionFailure() << "byte " << i << " changed outside metadata";
    }
    return ::testing::AssertionSuccess();
}

Bytes slice(const Bytes& b, byteRange s) { return Bytes(b.begin() + s.start, b.begin() + s.end); }

// A box with a 64-bit size: 00000001 | type | size (BE64) | payload.
Bytes largeBox(std::string_view type, const Bytes& payload) {
    return cat({be32(1), B(type), be64(16 + payload.size()), payload});
}

// ---------------------------------------------------------------- brands

TEST(HeifBoxes, LooksLikeHEIF) {
    const Bytes tail = zeros(16);
    struct row {
        const char* name;
        Bytes file;
        bool want;
    } rows[] = {
        {"major heic", cat({box("ftyp", cat({B("heic"), zeros(4)})), tail}), true},
        {"major avif", cat({box("ftyp", cat({B("avif"), zeros(4)})), tail}), true},
        {"isom with compatible mif1", cat({box("ftyp", cat({B("isom"), zeros(4), B("isommif1")})), tail}), true},
        {"brands compare case-sensitively", cat({box("ftyp", cat({B("HEIC"), zeros(4), B("MIF1")})), tail}), false},
        {"no HEIF brand at all", cat({box("ftyp", cat({B("isom"), zeros(4), B("mp41")})), tail}), false},
        {"ftyp size 12", cat({be32(12), B("ftypheic"), zeros(4), tail}), false},
        {"ftyp size beyond the file", cat({be32(64), B("ftypheic"), zeros(8)}), false},
        // size 22: bytes 16..19 are a brand, 20..23 are cut by the box end
        {"brand cut off by the box end", cat({be32(22), B("ftypisom"), zeros(4), B("mp41"), B("mif1"), tail}), false},
        {"first box is not ftyp", cat({box("free", zeros(8)), tail}), false},
        {"shorter than 16 bytes", cat({be32(12), B("ftypheic")}), false},
        {"empty", {}, false},
    };
    for (const row& r : rows) EXPECT_EQ(looksLikeHEIF(r.file), r.want) << r.name;
}

// ---------------------------------------------------------------- boxes

TEST(HeifBoxes, ReadBox) {
    struct row {
        const char* name;
        Bytes data;
        size_t end;  // range end; 0 = data size
        bool ok;
        heifBox want;
    } rows[] = {
        {"plain", cat({box("free", zeros(4)), zeros(4)}), 0, true, {"free", 0, 8, 12}},
        {"size 0 runs to the range end", cat({be32(0), B("mdat"), zeros(12)}), 16, true, {"mdat", 0, 8, 16}},
        {"size 0 inside a shorter range", cat({be32(0), B("mdat"), zeros(12)}), 10, true, {"mdat", 0, 8, 10}},
        // 00000001 'mdat' 00000000 00000018 + 8 bytes
        {"64-bit size", cat({be32(1), B("mdat"), be32(0), be32(24), zeros(8)}), 0, true, {"mdat", 0, 16, 24}},
        {"64-bit size smaller than its header", cat({be32(1), B("mdat"), be32(0), be32(15), zeros(8)}), 0, false, {}},
        {"64-bit size past the data", cat({be32(1), B("mdat"), be32(0), be32(25), zeros(8)}), 0, false, {}},
        {"64-bit size that would wrap",
         cat({be32(1), B("mdat"), be32(0xFFFFFFFF), be32(0xFFFFFFF8), zeros(8)}),
         0,
         false,
         {}},
        {"64-bit size without room for it", cat({be32(1), B("mdat"), zeros(4)}), 0, false, {}},
        {"size 4", cat({be32(4), B("free"), zeros(8)}), 0, false, {}},
        {"size 7", cat({be32(7), B("free"), zeros(8)}), 0, false, {}},
        {"past the range end", cat({box("free", zeros(8))}), 12, false, {}},
        {"fewer than 8 bytes",
         B("\0\0\0\x08"
           "fre"),
         0,
         false,
         {}},
    };
    for (const row& r : rows) {
        heifBox got;
        Error e = readBox(r.data, 0, r.end ? r.end : r.data.size(), got);
        ASSERT_EQ(e.ok(), r.ok) << r.name;
        if (!r.ok) {
            EXPECT_TRUE(e.is(errHEIFUnsafe)) << r.name;
            continue;
        }
        EXPECT_EQ(got.type, r.want.type) << r.name;
        EXPECT_EQ(std::tie(got.start, got.payload, got.end), std::tie(r.want.start, r.want.payload, r.want.end))
            << r.name;
    }
}

using visit = std::tuple<std::string, size_t, size_t, size_t>;

std::vector<visit> walkAll(const Bytes& data, Error& err) {
    std::vector<visit> seen;
    err = walkBoxes(data, 0, data.size(), [&](std::string_view t, size_t s, size_t p, size_t e) {
        seen.emplace_back(std::string(t), s, p, e);
        return Error{};
    });
    return seen;
}

TEST(HeifBoxes, WalkEntersOnlyMeta) {
    // 0  ftyp (16)
    // 16 meta: version | hdlr (12) | meta{version | idat (10)} (22) | 7 stray bytes
    // 69 mdat, size 0: runs to the end (3 payload bytes)
    // iprp is a container of the format but is not entered: its child stays unseen.
    const Bytes inner = box("meta", cat({full(0), box("idat", B("ab"))}));
    const Bytes file = cat({box("ftyp", cat({B("heic"), zeros(4)})),
                            box("meta", cat({full(0), box("hdlr", zeros(4)), inner, zeros(7)})),
                            box("iprp", box("meta", full(0))), be32(0), B("mdat"), B("xyz")});
    Error err;
    auto seen = walkAll(file, err);
    ASSERT_TRUE(err.ok()) << err.text();
    EXPECT_EQ(seen, (std::vector<visit>{{"ftyp", 0, 8, 16},
                                        {"meta", 16, 24, 69},
                                        {"hdlr", 28, 36, 40},
                                        {"meta", 40, 48, 62},
                                        {"idat", 52, 60, 62},
                                        {"iprp", 69, 77, 89},
                                        {"mdat", 89, 97, 100}}));
}

TEST(HeifBoxes, WalkRangesAndStops) {
    Error err;
    // A size-0 box inside "meta" ends with the "meta" box, not with the file.
    auto seen = walkAll(cat({box("meta", cat({full(0), be32(0), B("free"), zeros(5)})), box("mdat", zeros(2))}), err);
    ASSERT_TRUE(err.ok());
    EXPECT_EQ(seen, (std::vector<visit>{{"meta", 0, 8, 25}, {"free", 12, 20, 25}, {"mdat", 25, 33, 35}}));

    // A "meta" with fewer than 4 payload bytes is visited, not entered.
    seen = walkAll(cat({box("meta", zeros(3)), box("free", {})}), err);
    ASSERT_TRUE(err.ok());
    EXPECT_EQ(seen, (std::vector<visit>{{"meta", 0, 8, 11}, {"free", 11, 19, 19}}));

    // A visitor's error ends the walk at once and comes back unchanged.
    const Bytes two = cat({box("free", {}), box("skip", {})});
    int calls = 0;
    err = walkBoxes(two, 0, two.size(), [&](std::string_view, size_t, size_t, size_t) {
        ++calls;
        return Error::msg("stop here");
    });
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(err.text(), "stop here");

    // A broken box after good ones fails the walk.
    walkAll(cat({box("free", {}), be32(4), B("free")}), err);
    EXPECT_TRUE(err.is(errHEIFUnsafe));
}

// `depth` "meta" boxes, each holding version and flags and the next one.
Bytes nestedMeta(int depth) {
    Bytes b;
    b.reserve(size_t(depth) * 12);
    for (int i = 0; i < depth; ++i) append(b, cat({be32(uint32_t(12 * (depth - i))), B("meta"), full(0)}));
    return b;
}

TEST(HeifBoxes, DeepMetaNestingIsRefusedNotRecursed) {
    Error err;
    walkAll(nestedMeta(kHEIFMaxMetaDepth), err);
    EXPECT_TRUE(err.ok());
    walkAll(nestedMeta(kHEIFMaxMetaDepth + 1), err);
    EXPECT_TRUE(err.is(errHEIFUnsafe));
    // Each level costs 12 bytes; a 1.2 MB nest would exhaust a recursive walk's stack.
    walkAll(nestedMeta(100000), err);
    EXPECT_TRUE(err.is(errHEIFUnsafe));
}

// ---------------------------------------------------------------- item info

Bytes infe2(uint16_t id, std::string_view type, const Bytes& tail) {
    return cat({full(2), be16(id), be16(0), B(type), tail});
}

TEST(HeifTables, ParseINFE) {
    struct row {
        const char* name;
        Bytes payload;
        bool ok;
        uint32_t id;
        std::string type, content;
    } rows[] = {
        {"version 2", infe2(7, "hvc1", B("name\0"sv)), true, 7, "hvc1", ""},
        {"version 2 without a name", infe2(7, "Exif", {}), true, 7, "Exif", ""},
        {"version 3, 32-bit ID", cat({full(3), be32(0x10002), be16(0), B("Exif"), zeros(1)}), true, 0x10002, "Exif",
         ""},
        {"XMP content type", infe2(2, "mime", B("\0application/rdf+xml\0"sv)), true, 2, "mime", "application/rdf+xml"},
        {"content type after a name", infe2(2, "mime", B("XMP\0application/rdf+xml\0gzip\0"sv)), true, 2, "mime",
         "application/rdf+xml"},
        {"unterminated name: no content type", infe2(2, "mime", B("application/rdf+xml")), true, 2, "mime", ""},
        {"unterminated content type", infe2(2, "mime", B("\0application/rdf+xml")), true, 2, "mime", ""},
        {"only mime has a content type", infe2(2, "uri ", B("\0urn:x\0"sv)), true, 2, "uri ", ""},
        {"version 0", cat({full(0), be16(1), be16(0), B("hvc1"), zeros(4)}), false, 0, "", ""},
        {"version 1", cat({full(1), be16(1), be16(0), B("hvc1"), zeros(4)}), false, 0, "", ""},
        {"version 2 shorter than 12", cat({full(2), be16(1), be16(0), B("hvc")}), false, 0, "", ""},
        {"version 3 shorter than 14", cat({full(3), be32(1), be16(0), B("hvc")}), false, 0, "", ""},
        {"shorter than 4", {2, 0, 0}, false, 0, "", ""},
    };
    for (const row& r : rows) {
        infeEntry e;
        Error err = parseINFE(r.payload, e);
        ASSERT_EQ(err.ok(), r.ok) << r.name;
        if (!r.ok) {
            EXPECT_TRUE(err.is(errHEIFUnsafe)) << r.name;
            continue;
        }
        EXPECT_EQ(e.id, r.id) << r.name;
        EXPECT_EQ(e.itemType, r.type) << r.name;
        EXPECT_EQ(e.contentType, r.content) << r.name;
    }
}

TEST(HeifTables, ParseIINF) {
    itemTable t;
    // Version 0 with a 16-bit count. A child of another type still counts as
    // an entry, so the last "infe" (beyond the count) is never read.
    const Bytes payload =
        cat({full(0), be16(3), box("infe", infe2(1, "hvc1", zeros(1))), box("free", zeros(2)),
             box("infe", infe2(2, "Exif", zeros(1))), box("infe", infe2(1, "mime", B("\0text/xml\0"sv)))});
    ASSERT_TRUE(parseIINF(payload, t).ok());
    ASSERT_EQ(t.size(), 2u);
    EXPECT_EQ(t[1].itemType, "hvc1");
    EXPECT_EQ(t[2].itemType, "Exif");

    // Version 1 with a 32-bit count.
    ASSERT_TRUE(parseIINF(cat({full(1), be32(1), box("infe", infe2(9, "mime", B("\0text/xml\0"sv)))}), t).ok());
    EXPECT_EQ(t[9].contentType, "text/xml");

    struct row {
        const char* name;
        Bytes payload;
        bool ok;
    } rows[] = {
        {"empty", {}, true},
        {"fewer than 6 bytes", {0, 0, 0, 0, 0}, true},
        {"count at the limit", cat({full(1), be32(kHEIFMaxEntries)}), true},
        {"count above the limit", cat({full(1), be32(kHEIFMaxEntries + 1)}), false},
        {"version 1 shorter than 8", cat({full(1), be16(1)}), false},
        {"broken child box", cat({full(0), be16(1), be32(4), B("infe")}), false},
        {"bad infe version", cat({full(0), be16(1), box("infe", cat({full(1), zeros(10)}))}), false},
        {"two entries for one ID",
         cat({full(0), be16(2), box("infe", infe2(1, "hvc1", zeros(1))), box("infe", infe2(1, "Exif", zeros(1)))}),
         false},
    };
    for (const row& r : rows) {
        Error err = parseIINF(r.payload, t);
        EXPECT_EQ(err.ok(), r.ok) << r.name;
        if (r.ok) {
            EXPECT_TRUE(t.empty()) << r.name;
        } else {
            EXPECT_TRUE(err.is(errHEIFUnsafe)) << r.name;
        }
    }
}

// ---------------------------------------------------------------- item locations

TEST(HeifTables, ParseILOCLayouts) {
    struct row {
        const char* name;
        Bytes payload;
        std::vector<ilocItem> want;
    } rows[] = {
        // v1, offset/length 4, base 0, index 0: ID 16 | method 16 | dref 16 | count 16 | (off 32, len 32)*
        {"version 1, 4/4/0/0",
         cat({full(1),
              {0x44, 0x00},
              be16(2),
              be16(1),
              be16(1),
              be16(0),
              be16(1),
              be32(100),
              be32(20),
              be16(2),
              be16(0xFFF0),
              be16(0),
              be16(2),
              be32(5),
              be32(6),
              be32(7),
              be32(8)}),
         {{1, 1, 0, 0, {{100, 20}}}, {2, 0, 0, 0, {{5, 6}, {7, 8}}}}},
        // v0: no method field; base offset of 8 bytes; index size ignored
        {"version 0, 8-byte base",
         cat({full(0), {0x44, 0x84}, be16(1), be16(3), be16(0), be32(0), be32(1000), be16(1), be32(5), be32(6)}),
         {{3, 0, 0, 1000, {{5, 6}}}}},
        // v2: 32-bit count and ID, method, 2-byte extent index before each extent
        {"version 2 with extent index",
         cat({full(2),
              {0x48, 0x02},
              be32(1),
              be32(0x12345),
              be16(1),
              be16(0),
              be16(1),
              be16(9),
              be32(5),
              be32(0),
              be32(6)}),
         {{0x12345, 1, 0, 0, {{5, 6}}}}},
        // v3: counts and IDs like version 2, but neither method nor index
        {"version 3",
         cat({full(3), {0x44, 0x02}, be32(1), be32(4), be16(0), be16(1), be32(5), be32(6)}),
         {{4, 0, 0, 0, {{5, 6}}}}},
        // sizes 1/3/0/0: odd field widths; size 0 gives 0
        {"odd widths",
         cat({full(1), {0x13, 0x00}, be16(1), be16(1), be16(0), be16(0), be16(1), {0x7F, 0, 1, 2}}),
         {{1, 0, 0, 0, {{0x7F, 0x102}}}}},
        {"all sizes 0",
         cat({full(1), {0x00, 0x00}, be16(1), be16(1), be16(0), be16(0), be16(2)}),
         {{1, 0, 0, 0, {{0, 0}, {0, 0}}}}},
        {"no items", cat({full(1), {0x44, 0x00}, be16(0)}), {}},
    };
    for (const row& r : rows) {
        std::vector<ilocItem> got;
        Error err = parseILOC(r.payload, got);
        ASSERT_TRUE(err.ok()) << r.name;
        ASSERT_EQ(got.size(), r.want.size()) << r.name;
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].id, r.want[i].id) << r.name;
            EXPECT_EQ(got[i].method, r.want[i].method) << r.name;
            EXPECT_EQ(got[i].base, r.want[i].base) << r.name;
            ASSERT_EQ(got[i].extents.size(), r.want[i].extents.size()) << r.name;
            for (size_t k = 0; k < got[i].extents.size(); ++k) {
                EXPECT_EQ(got[i].extents[k].offset, r.want[i].extents[k].offset) << r.name;
                EXPECT_EQ(got[i].extents[k].length, r.want[i].extents[k].length) << r.name;
            }
        }
    }
}

TEST(HeifTables, ParseILOCRefusals) {
    const Bytes goodItem = cat({be16(1), be16(0), be16(0), be16(1), be32(5), be32(6)});
    struct row {
        const char* name;
        Bytes payload;
    } rows[] = {
        {"shorter than 6", {1, 0, 0, 0, 0x44}},
        {"offset size 9", cat({full(1), {0x94, 0x00}, be16(0)})},
        {"length size 9", cat({full(1), {0x49, 0x00}, be16(0)})},
        {"base size 9", cat({full(1), {0x44, 0x90}, be16(0)})},
        {"index size 9", cat({full(0), {0x44, 0x09}, be16(0)})},
        {"version 1 without its count", cat({full(1), {0x44, 0x00}})},
        {"version 2 without its count", cat({full(2), {0x44, 0x00}, be16(0)})},
        {"count above the limit", cat({full(2), {0x00, 0x00}, be32(kHEIFMaxEntries + 1)})},
        {"item cut short", cat({full(1), {0x44, 0x00}, be16(1), be16(1), be16(0), be16(0), be16(1), be32(5)})},
        {"fewer items than counted", cat({full(1), {0x44, 0x00}, be16(2), goodItem})},
        // The data of item 2 would lie in another file; item 1 is fine.
        {"data reference 1",
         cat({full(1), {0x44, 0x00}, be16(2), goodItem, be16(2), be16(0), be16(1), be16(1), be32(5), be32(6)})},
        // 16 items of 65535 extents that take no bytes: over the extent limit.
        {"extents beyond the limit",
         [] {
             Bytes p = cat({full(1), {0x00, 0x00}, be16(16)});
             for (int i = 0; i < 16; ++i) append(p, cat({be16(uint16_t(i)), be16(0), be16(0), be16(0xFFFF)}));
             return p;
         }()},
    };
    for (const row& r : rows) {
        std::vector<ilocItem> got;
        Error err = parseILOC(r.payload, got);
        EXPECT_TRUE(err.is(errHEIFUnsafe)) << r.name;
        EXPECT_TRUE(got.empty()) << r.name;
    }
}

TEST(HeifTables, ParseReferencesAndProperties) {
    // iref version 0: 16-bit IDs; version 1: 32-bit IDs. 3 stray bytes end it.
    std::vector<itemReference> refs;
    size_t used = 0;
    Bytes iref = cat({full(0), box("thmb", cat({be16(2), be16(1), be16(1)})),
                      box("dimg", cat({be16(5), be16(2), be16(3), be16(4), zeros(2)})), zeros(3)});
    ASSERT_TRUE(parseIREF(iref, refs, used).ok());
    ASSERT_EQ(refs.size(), 2u);
    EXPECT_EQ(std::tie(refs[0].type, refs[0].from, refs[0].to), std::make_tuple("thmb"s, 2u, std::vector<uint32_t>{1}));
    EXPECT_EQ(std::tie(refs[1].type, refs[1].from, refs[1].to),
              std::make_tuple("dimg"s, 5u, std::vector<uint32_t>{3, 4}));
    EXPECT_EQ(std::tie(refs[1].start, refs[1].end, used), std::make_tuple(size_t(18), size_t(36), size_t(36)));
    ASSERT_TRUE(parseIREF(cat({full(1), box("auxl", cat({be32(0x10001), be16(1), be32(7)}))}), refs, used).ok());
    EXPECT_EQ(std::tie(refs[0].from, refs[0].to), std::make_tuple(0x10001u, std::vector<uint32_t>{7}));

    // ipma version 0 with 7-bit indices, version 1 with flag 1: 32-bit IDs
    // and 15-bit indices. The top bit of an index marks it essential.
    std::vector<propertyEntry> props;
    ASSERT_TRUE(parseIPMA(cat({full(0), be32(2), be16(1), {2, 0x81, 0x03}, be16(2), {0}}), props, used).ok());
    ASSERT_EQ(props.size(), 2u);
    EXPECT_EQ(std::tie(props[0].item, props[0].properties), std::make_tuple(1u, std::vector<uint16_t>{1, 3}));
    EXPECT_EQ(std::tie(props[1].item, props[1].properties, props[1].start, props[1].end, used),
              std::make_tuple(2u, std::vector<uint16_t>{}, size_t(13), size_t(16), size_t(16)));
    ASSERT_TRUE(
        parseIPMA(cat({{1, 0, 0, 1}, be32(1), be32(0x10001), {2}, be16(0x8102), be16(0x0005)}), props, used).ok());
    EXPECT_EQ(std::tie(props[0].item, props[0].properties), std::make_tuple(0x10001u, std::vector<uint16_t>{0x102, 5}));

    struct row {
        const char* name;
        bool iref;
        Bytes payload;
    } rows[] = {
        {"iref version 2", true, cat({full(2), box("thmb", cat({be16(2), be16(1), be16(1)}))})},
        {"iref count past its box", true, cat({full(0), box("thmb", cat({be16(2), be16(2), be16(1)}))})},
        {"iref box past the payload", true, cat({full(0), be32(40), B("thmb"), be16(2), be16(0)})},
        {"iref without version", true, {0, 0}},
        {"ipma version 2", false, cat({full(2), be32(0)})},
        {"ipma entry cut short", false, cat({full(0), be32(1), be16(1), {2, 0x81}})},
        {"ipma with fewer entries than counted", false, cat({full(0), be32(2), be16(1), {0}})},
    };
    for (const row& r : rows) {
        Error e = r.iref ? parseIREF(r.payload, refs, used) : parseIPMA(r.payload, props, used);
        EXPECT_TRUE(e.is(errHEIFUnsafe)) << r.name;
        EXPECT_TRUE(r.iref ? refs.empty() : props.empty()) << r.name;
    }
}

// ---------------------------------------------------------------- Exif layouts

TEST(HeifExif, FindsTheTIFFStructure) {
    const Bytes tiff = {'M', 'M', 0, 0x2A, 0, 0, 0, 8, 0, 0};
    struct row {
        const char* name;
        Bytes item;
        int at;  // -1: none
    } rows[] = {
        {"offset 6 behind Exif", exifItem(tiff), 10},
        {"EXIF prefix first", cat({B("Exif"), zeros(2), tiff}), 6},
        {"bare TIFF", tiff, 0},
        {"offset counted from the item start", cat({be32(10), B("Exif"), zeros(2), tiff}), 10},
        {"offset 0, TIFF right after the field", cat({be32(0), tiff}), 4},
        {"offset to a prefixed TIFF", cat({be32(4), zeros(4), B("EXIF"), zeros(2), tiff}), 14},
        {"offset past the end", cat({be32(99), B("Exif"), zeros(2), tiff}), -1},
        {"prefix at 4, offset useless", cat({be32(2), B("exif"), zeros(2), tiff}), 10},
        {"no TIFF header", cat({be32(6), B("Exif"), zeros(2), B("XX"), zeros(8)}), -1},
        {"too short for anything", {'I', 'I', 0x2A}, -1},
        {"big-endian magic in little-endian order", {'M', 'M', 0x2A, 0, 0, 0, 0, 0}, -1},
    };
    for (const row& r : rows) {
        std::optional<ByteView> t = heifExifTIFF(r.item);
        if (r.at < 0) {
            EXPECT_FALSE(t) << r.name;
            continue;
        }
        ASSERT_TRUE(t) << r.name;
        EXPECT_EQ(t->data() - r.item.data(), r.at) << r.name;
        EXPECT_EQ(t->size(), r.item.size() - r.at) << r.name;
    }
}

const Bytes kHDRNumbers = cat({be32(100309), be32(100000), be32(13), be32(1000)});

// The Apple form with orientation 6 and HDRHeadroom 100309/100000, HDRGain
// 13/1000, 126 bytes:
//   00 00 00 06 "Exif" 00 00 | "MM" 00 2A 00 00 00 08
//   8   02 00: 0112 SHORT 1 = 6 | 8769 LONG 1 = 38 | next 0
//   38  01 00: 927C UNDEFINED 60 at 56 | next 0
//   56  "Apple iOS" 00 | 00 01 | "MM" | 00 02: 0021 SRATIONAL 1 at 44 |
//       0030 SRATIONAL 1 at 52 (from the note's start) | next 0 | the values
Bytes appleLayout() {
    return cat({be32(6),      B("Exif"), zeros(2),     B("MM"),  be16(42),     be32(8),    be16(2), be16(0x0112),
                be16(3),      be32(1),   be16(6),      zeros(2), be16(0x8769), be16(4),    be32(1), be32(38),
                be32(0),      be16(1),   be16(0x927C), be16(7),  be32(60),     be32(56),   be32(0), B("Apple iOS"),
                zeros(1),     be16(1),   B("MM"),      be16(2),  be16(0x0021), be16(10),   be32(1), be32(44),
                be16(0x0030), be16(10),  be32(1),      be32(52), be32(0),      kHDRNumbers});
}
AppleHdr appleNumbers() {
    AppleHdr h;
    h.headroom = {true, 10, 1, cat({be32(100309), be32(100000)})};
    h.gain = {true, 10, 1, cat({be32(13), be32(1000)})};
    return h;
}

TEST(HeifExif, WriteEmptyExifForms) {
    struct row {
        const char* name;
        size_t size;
        int orientation;
        Bytes head;          // what the extent starts with; the rest is zero
        bool apple = false;  // with Apple HDR numbers
    } rows[] = {
        {"Apple numbers", 200, 6, appleLayout(), true},
        {"Apple numbers, exact fit", 126, 6, appleLayout(), true},
        {"Apple numbers, one byte short: left out", 125, 6, orientedLayout(6), true},
        {"orientation 6", 40, 6, orientedLayout(6)},
        {"orientation 8, exact fit", 36, 8, orientedLayout(8)},
        {"orientation 6, one byte short", 35, 6, {}},
        {"orientation 1 takes the empty form", 40, 1, kEmptyLayout},
        {"no orientation", 24, 0, kEmptyLayout},
        {"out of range", 30, 9, kEmptyLayout},
        {"too small for the empty form", 23, 0, {}},
        {"8 bytes", 8, 6, {}},
    };
    for (const row& r : rows) {
        Bytes b(r.size, 0x5A);
        ASSERT_TRUE(writeEmptyExif(b, r.orientation, r.apple ? appleNumbers() : AppleHdr{}).ok()) << r.name;
        Bytes want = r.head;
        want.resize(r.size, 0);
        EXPECT_EQ(b, want) << r.name;
    }
    Bytes seven(7, 0x5A);
    Error e = writeEmptyExif(seven, 6);
    EXPECT_TRUE(e.is(errHEIFUnsafe));
    EXPECT_EQ(e.text(), errHEIFUnsafe.name);
}

TEST(HeifXMP, LooksLikeXMP) {
    EXPECT_TRUE(looksLikeXMP(viewOf("junk <X:XMPMETA xmlns")));
    EXPECT_TRUE(looksLikeXMP(viewOf("<?XPacket begin")));
    EXPECT_TRUE(looksLikeXMP(viewOf("x:xmpmeta")));
    EXPECT_FALSE(looksLikeXMP(viewOf("x:xmpmet")));
    EXPECT_FALSE(looksLikeXMP(viewOf("<rdf:RDF/><xmpmeta/>")));
    // Case folding is ASCII letters only: 0x1C is not '<'.
    EXPECT_FALSE(looksLikeXMP(viewOf("\x1c?xpacket")));
}

// ---------------------------------------------------------------- cleaning

TEST(HeifClean, ExifItemKeepsOnlyTheOrientation) {
    struct row {
        const char* name;
        uint16_t orientation;
        Bytes layout;
        int found;
    } rows[] = {
        {"orientation 6", 6, orientedLayout(6), 6},
        {"orientation 1", 1, kEmptyLayout, 1},
        {"no orientation tag", 0, kEmptyLayout, 0},
    };
    for (const row& r : rows) {
        built h = buildHEIF({{image(1), exif(2, exifItem(tiffBE(r.orientation))), image(3)}});
        CleanOutput out = cleanHEIF(h.file);
        ASSERT_TRUE(out.err.ok()) << r.name << ": " << out.err.text();
        EXPECT_TRUE(onlyChangedIn(h.file, out.bytes, {h.at[1]})) << r.name;
        Bytes want = r.layout;
        want.resize(size_t(h.at[1].end - h.at[1].start), 0);
        EXPECT_EQ(slice(out.bytes, h.at[1]), want) << r.name;
        EXPECT_TRUE(out.found.gps) << r.name;
        EXPECT_TRUE(out.found.camera) << r.name;
        EXPECT_EQ(out.found.orientation, r.found) << r.name;
    }
}

TEST(HeifClean, LargePictureDataIsKeptNotCopied) {
    // The pictures around the metadata stay in the input; only the items
    // rewritten and the boxes in front of them are copied.
    built h = buildHEIF(
        {{image(1, size_t{1} << 20), exif(2, exifItem(tiffBE(6))), xmpItem(3, kXMP), image(4, size_t{1} << 20)}});
    const CleanOutput copied = cleanHEIF(h.file);
    const CleanOutput kept = cleanHEIF(h.file, {}, kKeepFrom);
    ASSERT_TRUE(kept.err.ok()) << kept.err.text();
    EXPECT_EQ(joined(kept, h.file), copied.bytes);
    EXPECT_EQ(kept.found, copied.found);
    EXPECT_LT(kept.bytes.size(), size_t{64} << 10);
    EXPECT_EQ(kept.kept.size(), 2u);
    expectSameWhenKept(cleanHEIF, h.file);
}

TEST(HeifClean, ExifVariants) {
    // A bare 30-byte TIFF with orientation 6: too small for the 36-byte layout.
    //   49 49 2A 00 08 00 00 00 | 01 00 | 12 01 03 00 01 00 00 00 06 00 00 00 | 00 00 00 00 | 00 00 00 00
    const Bytes small = {'I', 'I', 0x2A, 0, 8, 0, 0, 0, 1, 0, 0x12, 1, 3, 0, 1,
                         0,   0,   0,    6, 0, 0, 0, 0, 0, 0, 0,    0, 0, 0, 0};
    built h = buildHEIF({{image(1), exif(2, small)}});
    CleanOutput out = cleanHEIF(h.file);
    ASSERT_TRUE(out.err.ok()) << out.err.text();
    EXPECT_EQ(slice(out.bytes, h.at[1]), zeros(30));
    // The zeroed item no longer holds orientation 6, so none is reported as kept.
    EXPECT_EQ(out.found.orientation, 0);

    // Offset field 0, TIFF header at byte 4.
    h = buildHEIF({{image(1), exif(2, cat({be32(0), tiffBE(3)}))}});
    out = cleanHEIF(h.file);
    ASSERT_TRUE(out.err.ok()) << out.err.text();
    EXPECT_EQ(out.found.orientation, 3);
    EXPECT_TRUE(onlyChangedIn(h.file, out.bytes, {h.at[1]}));

    // Exif stored in "idat" (construction method 1).
    testItem inIdat = exif(2, exifItem(tiffBE(6)));
    inIdat.inIdat = true;
    h = buildHEIF({{image(1), inIdat}});
    out = cleanHEIF(h.file);
    ASSERT_TRUE(out.err.ok()) << out.err.text();
    Bytes want = orientedLayout(6);
    want.resize(size_t(h.at[1].end - h.at[1].start), 0);
    EXPECT_EQ(slice(out.bytes, h.at[1]), want);
    EXPECT_TRUE(onlyChangedIn(h.file, out.bytes, {h.at[1]}));
}

TEST(HeifClean, TwoExifItemsKeepTheirOwnOrientation) {
    // The second item holds no orientation: it must not receive the first's.
    built h = buildHEIF({{image(1), exif(2, exifItem(tiffBE(6))), exif(3, exifItem(tiffBE(0)))}});
    CleanOutput out = cleanHEIF(h.file);
    ASSERT_TRUE(out.err.ok()) << out.err.text();
    EXPECT_EQ(out.found.orientation, 6);
    Bytes second = kEmptyLayout;
    second.resize(size_t(h.at[2].end - h.at[2].start), 0);
    EXPECT_EQ(slice(out.bytes, h.at[2]), second);
}

TEST(HeifClean, XMPItemsAndUUIDBoxesBecomeZero) {
    const Bytes xmpUUID = uuidBox(kXMP);
    const Bytes freed = box("free", zeros(xmpUUID.size() - 8));
    built h = buildHEIF({.items = {image(1), xmpItem(2, kXMP)}, .topLevel = xmpUUID});
    CleanOutput out = cleanHEIF(h.file);
    ASSERT_TRUE(out.err.ok()) << out.err.text();
    EXPECT_TRUE(out.found.xmp);
    EXPECT_EQ(slice(out.bytes, h.at[1]), zeros(kXMP.size()));
    // The uuid box becomes a "free" box of its size.
    Bytes want = buildHEIF({.items = {image(1), xmpItem(2, kXMP)}, .topLevel = freed}).file;
    std::fill(want.begin() + h.at[1].start, want.begin() + h.at[1].end, uint8_t(0));
    EXPECT_EQ(out.bytes, want);

    // A uuid box inside "meta" is emptied the same way; inside a box that
    // is not entered it goes with that box.
    h = buildHEIF({.items = {image(1)}, .beforeIloc = xmpUUID, .topLevel = box("iprp", xmpUUID)});
    out = cleanHEIF(h.file);
    ASSERT_TRUE(out.err.ok()) << out.err.text();
    EXPECT_EQ(
        out.bytes,
        buildHEIF({.items = {image(1)}, .beforeIloc = freed, .topLevel = box("free", zeros(xmpUUID.size()))}).file);
    EXPECT_TRUE(out.found.xmp && out.found.anyMetadata);
}

TEST(HeifClean, UnchangedWithoutMetadata) {
    struct row {
        const char* name;
        built h;
    } rows[] = {
        {"images only", buildHEIF({{image(1), image(2, 7)}})},
        {"image in idat", buildHEIF({{[] {
             testItem t = image(1);
             t.inIdat = true;
             return t;
         }()}})},
        {"no iinf: no item has a kind", buildHEIF({.items = {image(1), exif(2, exifItem(tiffBE(6)))}, .iinf = false})},
        {"zero padding kept",
         buildHEIF({.items = {image(1)},
                    .beforeIloc = cat({box("free", zeros(6)), box("skip", {})}),
                    .topLevel = cat({box("free", zeros(3)), box("skip", zeros(4)), largeBox("free", zeros(5))})})},
    };
    for (const row& r : rows) {
        expectSameWhenKept(cleanHEIF, r.h.file);
        CleanOutput out = cleanHEIF(r.h.file);
        ASSERT_TRUE(out.err.ok()) << r.name << ": " << out.err.text();
        EXPECT_EQ(out.bytes, r.h.file) << r.name;
        EXPECT_EQ(out.found, findings{}) << r.name;
    }
}

// Extents given by hand: `make` sees the file with `count` placeholder
// extents for the item (so that the layout is final) and returns the real ones.
built withExtents(std::vector<testItem> items, size_t index, size_t count,
                  const std::function<std::vector<ilocExtent>(const built&)>& make, int method = -1) {
    items[index].extents = std::vector<ilocExtent>(count);
    items[index].method = method;
    const built first = buildHEIF({items});
    items[index].extents = make(first);
    return buildHEIF({items});
}
built withExtents(std::vector<testItem> items, size_t index, std::vector<ilocExtent> ext, int method = -1) {
    return withExtents(
        std::move(items), index, ext.size(), [&](const built&) { return ext; }, method);
}

TEST(HeifClean, Refusals) {
    const std::vector<testItem> base = {image(1), exif(2, exifItem(tiffBE(6))), image(3)};
    const built plain = buildHEIF({base});
    const uint64_t img = uint64_t(plain.at[0].start), ex = uint64_t(plain.at[1].start),
                   exLen = uint64_t(plain.at[1].end) - ex;
    const std::string u(errHEIFUnsafe.name);
    auto at = [](uint64_t v) { return std::to_string(v); };
    const built noTIFF = buildHEIF({{image(1), exif(2, cat({be32(6), B("Exif"), zeros(2), B("garbage!")}))}});
    const built notXMP = buildHEIF({{image(1), xmpItem(2, B("<a>plain xml</a>"), "text/xml")}});
    struct row {
        const char* name;
        Bytes file;
        std::string text;  // "" = the refusal text alone
    } rows[] = {
        {"no iloc", buildHEIF({.items = base, .iloc = false}).file, u + ": boxes (<none>, iloc 0 bytes)"},
        // iloc payload: 8 bytes of header, 3 items of 16 bytes
        {"broken box", cat({plain.file, be32(4), B("free")}), u + ": boxes (" + u + ", iloc 56 bytes)"},
        {"image stored in another item", withExtents(base, 0, {{0, 4}}, 2).file, u + ": extent item 1 method 2: " + u},
        {"idat item without idat", withExtents(base, 1, {{0, 4}}, 1).file, u + ": extent item 2 method 1: " + u},
        {"extent past the file", withExtents(base, 0, {{img, 1u << 20}}).file, u + ": extent item 1 method 0: " + u},
        {"Exif without TIFF", noTIFF.file,
         u + ": exif item 2 at " + at(noTIFF.at[1].start) + " len 18 head 00000006457869660000676172626167"},
        {"Exif of 5 bytes", buildHEIF({{image(1), exif(2, {'I', 'I', 0x2A, 0, 8})}}).file, ""},
        {"text/xml without XMP", notXMP.file, u + ": xmp item 2 at " + at(notXMP.at[1].start) + " len 16"},
        {"Exif shares one byte with an image", withExtents(base, 0, {{img, ex - img + 1}}).file,
         u + ": overlap {" + at(ex) + " " + at(ex + exLen) + "} with {" + at(img) + " " + at(ex + 1) + "}"},
        {"zero-length extent inside Exif", withExtents(base, 2, {{ex + 3, 0}}).file,
         u + ": overlap {" + at(ex) + " " + at(ex + exLen) + "} with {" + at(ex + 3) + " " + at(ex + 3) + "}"},
    };
    for (const row& r : rows) {
        CleanOutput out = cleanHEIF(r.file);
        EXPECT_TRUE(out.err.is(errHEIFUnsafe)) << r.name << ": " << out.err.text();
        EXPECT_EQ(out.err.text(), r.text.empty() ? u : r.text) << r.name;
        EXPECT_TRUE(out.bytes.empty()) << r.name;
        EXPECT_EQ(out.found, findings{}) << r.name;
    }
}

TEST(HeifClean, AbuttingExtentsAreFine) {
    const std::vector<testItem> base = {image(1), exif(2, exifItem(tiffBE(6))), image(3)};
    // The image ends exactly where the Exif item begins; the other image has
    // a zero-length extent right at the Exif item's end.
    built h = withExtents(base, 0, 2, [](const built& b) {
        return std::vector<ilocExtent>{{uint64_t(b.at[0].start), uint64_t(b.at[1].start - b.at[0].start)},
                                       {uint64_t(b.at[1].end), 0}};
    });
    CleanOutput out = cleanHEIF(h.file);
    EXPECT_TRUE(out.err.ok()) << out.err.text();
}

TEST(HeifClean, NotHEIF) {
    Bytes file = buildHEIF({{image(1)}}).file;
    std::copy_n("isom", 4, file.begin() + 8);
    std::copy_n("mp41", 4, file.begin() + 16);
    std::copy_n("mp42", 4, file.begin() + 20);
    CleanOutput out = cleanHEIF(file);
    EXPECT_TRUE(out.err.is(errNotHEIF));
    EXPECT_EQ(brisdal::text::sentence(out.err), "keine gültige HEIC-Datei");
    EXPECT_TRUE(cleanHEIF({}).err.is(errNotHEIF));
}

// Writes that would land on bytes the cleaner itself needs, inside the
// "meta" box, or on another metadata write are refused: the output would be
// broken, and a second cleaning would refuse it.
TEST(HeifClean, RefusesWritesIntoStructureOrEachOther) {
    const std::vector<testItem> base = {image(1), exif(2, exifItem(tiffBE(6))), xmpItem(3, kXMP)};
    const built plain = buildHEIF({base});
    const uint64_t ex = uint64_t(plain.at[1].start), exLen = uint64_t(plain.at[1].end) - ex;
    const Bytes block = exifItem(tiffBE(6));
    // Boxes kept as they are: "ipro" inside "meta", a second "mdat" at the
    // top level.
    const Bytes inMeta = box("ipro", block), ownBox = box("mdat", block);
    // An Exif extent pointed at a well-formed Exif block kept in the box
    // `planted`; `extra` bytes more run past that box.
    auto pointedAt = [&](layout l, uint64_t extra) {
        const Bytes& planted = l.topLevel.empty() ? inMeta : ownBox;
        built h = buildHEIF(l);
        const uint64_t at =
            uint64_t(std::search(h.file.begin(), h.file.end(), planted.begin(), planted.end()) - h.file.begin());
        l.items[1].extents = {{{at + 8, block.size() + extra}}};
        return buildHEIF(l).file;
    };
    // The uuid XMP payload, which gets zeroed, holds the image's data.
    auto imageInUUID = [&] {
        layout l{.items = {image(1), xmpItem(3, kXMP)}, .topLevel = uuidBox(kXMP)};
        const Bytes u = uuidBox(kXMP);
        built h = buildHEIF(l);
        const uint64_t at = uint64_t(std::search(h.file.begin(), h.file.end(), u.begin(), u.end()) - h.file.begin());
        l.items[0].extents = {{{at + 30, 10}}};
        return buildHEIF(l).file;
    };
    struct row {
        const char* name;
        Bytes file;
        std::string detail;
    } rows[] = {
        {"Exif block inside meta", pointedAt({.items = base, .beforeIloc = inMeta}, 0), "with box ipro"},
        {"Exif over a box header", pointedAt({.items = base, .topLevel = ownBox}, 1), "with box mdat"},
        {"Exif overlaps XMP", withExtents(base, 2, {{ex + exLen - 4, uint64_t(kXMP.size())}}).file, "overlap"},
        {"two Exif extents overlap",
         withExtents(base, 1, 2,
                     [](const built& b) {
                         const uint64_t s = uint64_t(b.at[1].start), n = uint64_t(b.at[1].end) - s;
                         // the second one is the bare TIFF structure inside the first
                         return std::vector<ilocExtent>{{s, n}, {s + 10, n - 10}};
                     })
             .file,
         "overlap"},
        {"uuid XMP over image data", imageInUUID(), "item 1 data {"},
    };
    for (const row& r : rows) {
        expectSameWhenKept(cleanHEIF, r.file);
        CleanOutput out = cleanHEIF(r.file);
        ASSERT_TRUE(out.err.is(errHEIFUnsafe)) << r.name << ": " << (out.err.ok() ? "accepted" : out.err.text());
        EXPECT_NE(out.err.text().find(r.detail), std::string::npos) << r.name << ": " << out.err.text();
    }

    // Accepted: the same Exif extent listed twice (one write, made twice),
    // and an Exif block kept in a top-level box of its own.
    CleanOutput out = cleanHEIF(withExtents(base, 1, 2, [](const built& b) {
                                    const uint64_t s = uint64_t(b.at[1].start), n = uint64_t(b.at[1].end) - s;
                                    return std::vector<ilocExtent>{{s, n}, {s, n}};
                                }).file);
    EXPECT_TRUE(out.err.ok()) << out.err.text();
    out = cleanHEIF(pointedAt({.items = base, .topLevel = ownBox}, 0));
    EXPECT_TRUE(out.err.ok()) << out.err.text();
}

// Cleaning a cleaned file must succeed and change nothing: zeroed XMP no
// longer looks like XMP, an Exif item zeroed for being too small no longer
// holds a TIFF structure, yet both are already clean.
TEST(HeifClean, CleaningTwiceChangesNothing) {
    const Bytes smallTIFF = {'I', 'I', 0x2A, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    testItem idatExif = exif(4, exifItem(tiffBE(6)));
    idatExif.inIdat = true;
    struct row {
        const char* name;
        built h;
    } rows[] = {
        {"Exif with orientation", buildHEIF({{image(1), exif(2, exifItem(tiffBE(6)))}})},
        {"Exif without orientation", buildHEIF({{image(1), exif(2, exifItem(tiffBE(0)))}})},
        {"Exif too small, zeroed", buildHEIF({{image(1), exif(2, smallTIFF)}})},
        {"XMP item", buildHEIF({{image(1), xmpItem(3, kXMP)}})},
        {"XMP uuid", buildHEIF({.items = {image(1)}, .topLevel = uuidBox(kXMP)})},
        {"Exif in idat", buildHEIF({{image(1), idatExif}})},
        {"Exif items of orientation 6 then 1",
         buildHEIF({{image(1), exif(2, exifItem(tiffBE(6))), exif(3, exifItem(tiffBE(1)))}})},
        {"everything", buildHEIF({.items = {image(1), exif(2, exifItem(tiffBE(6))), xmpItem(3, kXMP), idatExif},
                                  .topLevel = uuidBox(kXMP)})},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        expectSameWhenKept(cleanHEIF, r.h.file);
        CleanOutput once = cleanHEIF(r.h.file);
        ASSERT_TRUE(once.err.ok()) << r.name << ": " << once.err.text();
        EXPECT_NE(once.bytes, r.h.file) << r.name;
        CleanOutput twice = cleanHEIF(once.bytes);
        ASSERT_TRUE(twice.err.ok()) << r.name << ": " << twice.err.text();
        EXPECT_EQ(twice.bytes, once.bytes) << r.name;
        EXPECT_FALSE(twice.found.gps || twice.found.camera || twice.found.xmp) << r.name;
    }
}

TEST(HeifClean, PlanListsEveryWrite) {
    built h =
        buildHEIF({.items = {image(1), exif(2, exifItem(tiffBE(6))), xmpItem(3, kXMP)}, .topLevel = uuidBox(kXMP)});
    heifPlan plan;
    ASSERT_TRUE(planHEIF(h.file, plan).ok());
    ASSERT_EQ(plan.regions.size(), 2u);
    EXPECT_EQ(plan.regions[0].at, h.at[1]);
    EXPECT_EQ(plan.regions[0].kind, regionKind::exif);
    EXPECT_EQ(plan.regions[1].at, h.at[2]);
    EXPECT_EQ(plan.regions[1].kind, regionKind::xmp);
    EXPECT_EQ(plan.others, (std::vector<byteRange>{h.at[0]}));
    ASSERT_EQ(plan.emptied.size(), 1u);
    EXPECT_EQ(plan.emptied[0].end - plan.emptied[0].start, int64_t(uuidBox(kXMP).size()));
    EXPECT_TRUE(plan.noted.xmp);
}

// The layout with item `index` listing the place of its own data `n` times.
layout listedTimes(layout l, size_t index, size_t n) {
    l.items[index].extents = std::vector<ilocExtent>(n);
    const byteRange at = buildHEIF(l).at[index];
    l.items[index].extents = std::vector<ilocExtent>(n, {uint64_t(at.start), uint64_t(at.end - at.start)});
    return l;
}

// A table may list one extent any number of times, by one item or several:
// the file is cleaned as if it were listed once.
TEST(HeifClean, ExtentsListedAgain) {
    const std::vector<testItem> base = {image(1), exif(2, exifItem(tiffBE(6))), xmpItem(3, kXMP)};
    const findings once = cleanHEIF(buildHEIF({base}).file).found;
    // Item 4, an Exif item of no data of its own, lists item 2's extent.
    auto sharedExif = [&](size_t times) {
        std::vector<testItem> items = base;
        items.push_back(exif(4, {}));
        items[3].extents = std::vector<ilocExtent>(times);
        const byteRange at = buildHEIF({items}).at[1];
        items[3].extents = std::vector<ilocExtent>(times, {uint64_t(at.start), uint64_t(at.end - at.start)});
        return layout{items};
    };
    // XMP as two extents that share all but their ends.
    auto overlappingXMP = [&] {
        std::vector<testItem> items = base;
        items[2].extents = std::vector<ilocExtent>(2);
        const byteRange at = buildHEIF({items}).at[2];
        const uint64_t s = uint64_t(at.start), n = uint64_t(at.end - at.start);
        items[2].extents = std::vector<ilocExtent>{{s, n - 10}, {s + 10, n - 10}};
        return layout{items};
    };
    struct row {
        const char* name;
        layout l;
    } rows[] = {
        {"Exif listed 1000 times", listedTimes({base}, 1, 1000)},
        {"XMP listed 5000 times", listedTimes({base}, 2, 5000)},
        {"Exif listed by a second item", sharedExif(1)},
        {"Exif listed by a second item 300 times", sharedExif(300)},
        {"XMP in two overlapping extents", overlappingXMP()},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        const built h = buildHEIF(r.l);
        const CleanOutput out = cleanHEIF(h.file);
        ASSERT_TRUE(out.err.ok()) << out.err.text();
        Bytes want = h.file;
        Bytes exifWritten = orientedLayout(6);
        exifWritten.resize(size_t(h.at[1].end - h.at[1].start), 0);
        std::copy(exifWritten.begin(), exifWritten.end(), want.begin() + h.at[1].start);
        std::fill(want.begin() + h.at[2].start, want.begin() + h.at[2].end, uint8_t(0));
        EXPECT_EQ(out.bytes, want);
        EXPECT_EQ(out.found, once);
        heifPlan plan;
        ASSERT_TRUE(planHEIF(h.file, plan).ok());
        EXPECT_LE(plan.regions.size(), 3u);
    }

    // Listed again after another Exif item, an item's extent still counts
    // where its last listing stands: the orientation noted is its own.
    std::vector<testItem> items = {image(1), exif(2, exifItem(tiffBE(6))), exif(3, exifItem(tiffBE(3)))};
    items[2].extents = std::vector<ilocExtent>(2);
    const built first = buildHEIF({items});
    const byteRange a = first.at[1], b = first.at[2];
    items[2].extents = std::vector<ilocExtent>{{uint64_t(b.start), uint64_t(b.end - b.start)},
                                               {uint64_t(a.start), uint64_t(a.end - a.start)}};
    // Item 3 is now the Exif blocks of both, which overlap nothing else.
    const CleanOutput out = cleanHEIF(buildHEIF({items}).file);
    ASSERT_TRUE(out.err.ok()) << out.err.text();
    EXPECT_EQ(out.found.orientation, 6);
}

TEST(HeifClean, DeeplyNestedMetaIsSkipped) {
    Bytes file = cat({box("ftyp", cat({B("heic"), zeros(4)})), nestedMeta(50000)});
    CleanOutput out = cleanHEIF(file);
    EXPECT_TRUE(out.err.is(errHEIFUnsafe));
}

// ---------------------------------------------------------------- thumbnails

// The file the cleaner should write for `l` when the items `gone` are
// removed, built from the layout and not by the cleaner: those items in no
// table and their data zeroed (an "idat" only they used left out), no
// reference from them, their own properties turned into "free" boxes, and
// after "meta" a "free" box that keeps every later byte in its place.
Bytes expectedWithout(layout l, const std::vector<uint32_t>& gone) {
    const size_t size = buildHEIF(l).file.size();
    auto isGone = [&](uint32_t id) { return std::find(gone.begin(), gone.end(), id) != gone.end(); };
    for (testItem& it : l.items) {
        if (!isGone(it.id)) continue;
        it.listed = false;
        std::fill(it.data.begin(), it.data.end(), uint8_t(0));
    }
    l.iref = l.iref || !l.refs.empty();
    std::erase_if(l.refs, [&](const reference& r) { return isGone(r.from); });
    const Bytes rest = l.topLevel;
    const size_t shorter = buildHEIF(l).file.size();
    l.topLevel = cat({box("free", zeros(size - shorter - 8)), rest});
    return buildHEIF(l).file;
}

testItem thumb(uint32_t id) { return {id, "hvc1", "", Bytes(20, 0xCD)}; }
// A derived image whose description is kept in "idat".
testItem grid(uint32_t id) {
    testItem t{id, "grid", "", {0, 0, 0, 1, 0, 64, 0, 48}};
    t.inIdat = true;
    return t;
}

TEST(HeifThumbnails, RemovedWithWhatServesThem) {
    struct row {
        const char* name;
        layout l;
        std::vector<uint32_t> gone;
    } rows[] = {
        {"thumbnail",
         {.items = {image(1), thumb(2)}, .refs = {{"thmb", 2, {1}}}, .primary = 1, .properties = true},
         {2}},
        {"thumbnail with its alpha plane, 32-bit IDs",
         {.items = {image(1), image(2, 30), thumb(3), thumb(4)},
          .refs = {{"auxl", 2, {1}}, {"thmb", 3, {1}}, {"auxl", 4, {3}}},
          .primary = 1,
          .properties = true,
          .irefVersion = 1},
         {3, 4}},
        {"grid thumbnail, its tiles and its alpha grid",
         {.items = {image(1), grid(2), thumb(3), thumb(4), grid(5), thumb(6)},
          .refs = {{"dimg", 2, {3, 4}}, {"thmb", 2, {1}}, {"auxl", 5, {2}}, {"dimg", 5, {6}}},
          .primary = 1,
          .properties = true},
         {2, 3, 4, 5, 6}},
        // Tile 4 serves the kept primary grid too; the primary grid's
        // description stays in "idat", which moves with the shorter tables.
        {"tile shared with the primary grid",
         {.items = {grid(1), grid(2), image(3), image(4), thumb(5)},
          .refs = {{"dimg", 1, {3, 4}}, {"dimg", 2, {4, 5}}, {"thmb", 2, {1}}},
          .primary = 1,
          .properties = true},
         {2, 5}},
        {"thumbnail of the alpha plane's master only, without properties",
         {.items = {image(1), image(2, 30), thumb(7)}, .refs = {{"auxl", 2, {1}}, {"thmb", 7, {1}}}, .primary = 1},
         {7}},
        {"thumbnail listed 3000 times",
         listedTimes({.items = {image(1), thumb(2)}, .refs = {{"thmb", 2, {1}}}, .primary = 1, .properties = true}, 1,
                     3000),
         {2}},
        {"thumbnail, with many boxes in meta kept as they are",
         {.items = {image(1), thumb(2)},
          .beforeIloc =
              [] {
                  Bytes boxes;
                  for (int i = 0; i < 500; ++i) append(boxes, box(i % 2 ? "free" : "skip", zeros(size_t(i % 5))));
                  return boxes;
              }(),
          .refs = {{"thmb", 2, {1}}},
          .primary = 1,
          .properties = true},
         {2}},
    };
    for (const row& r : rows) {
        const Bytes in = buildHEIF(r.l).file;
        heifPlan plan;
        ASSERT_TRUE(planHEIF(in, plan).ok()) << r.name;
        EXPECT_EQ(plan.removedItems, r.gone) << r.name;
        expectSameWhenKept(cleanHEIF, in);
        CleanOutput out = cleanHEIF(in);
        ASSERT_TRUE(out.err.ok()) << r.name << ": " << out.err.text();
        EXPECT_EQ(out.bytes, expectedWithout(r.l, r.gone)) << r.name;
        EXPECT_EQ(out.found, want({&findings::thumbnail, &findings::anyMetadata})) << r.name;
        CleanOutput again = cleanHEIF(out.bytes);
        ASSERT_TRUE(again.err.ok()) << r.name << ": " << again.err.text();
        EXPECT_EQ(again.bytes, out.bytes) << r.name;
        EXPECT_EQ(again.found, findings{}) << r.name;
    }
}

// With metadata and a trailer besides the thumbnail, the output is what the
// thumbnail-free file cleans to.
TEST(HeifThumbnails, TogetherWithMetadataAndATrailer) {
    const layout l{.items = {image(1), exif(2, exifItem(tiffBE(6))), xmpItem(3, kXMP), thumb(4)},
                   .topLevel = uuidBox(kXMP),
                   .refs = {{"cdsc", 2, {1}}, {"thmb", 4, {1}}, {"cdsc", 3, {1}}},
                   .primary = 1,
                   .properties = true};
    const Bytes in = cat({buildHEIF(l).file, B("TRAILERDATA")});
    CleanOutput out = cleanHEIF(in);
    ASSERT_TRUE(out.err.ok()) << out.err.text();
    CleanOutput want = cleanHEIF(expectedWithout(l, {4}));
    ASSERT_TRUE(want.err.ok()) << want.err.text();
    EXPECT_EQ(out.bytes, want.bytes);
    EXPECT_TRUE(out.found.thumbnail && out.found.trailer && out.found.gps && out.found.xmp);
    EXPECT_EQ(out.found.orientation, 6);
    EXPECT_EQ(labels(out.found),
              (std::vector<std::string>{"GPS-Standort", "Kameramodell", "Besitzername", "Vorschaubild", "XMP-Daten",
                                        "versteckte Daten am Dateiende"}));
}

// An "iloc" of version 3: 32-bit count and IDs, no method, one extent each.
Bytes ilocV3(const std::vector<testItem>& items, const std::vector<byteRange>& at) {
    Bytes p = cat({full(3), {0x44, 0x00}, be32(uint32_t(items.size()))});
    for (size_t i = 0; i < items.size(); ++i) {
        const byteRange s = i < at.size() ? at[i] : byteRange{};
        append(p, cat({be32(items[i].id), be16(0), be16(1), be32(uint32_t(s.start)), be32(uint32_t(s.end - s.start))}));
    }
    return box("iloc", p);
}

TEST(HeifThumbnails, RefusedWhenNotUnderstood) {
    const std::vector<testItem> two = {image(1), thumb(2)};
    const std::vector<reference> thmb = {{"thmb", 2, {1}}};
    const layout base{.items = two, .refs = thmb, .primary = 1, .properties = true};
    auto with = [&](auto change) {
        layout l = base;
        change(l);
        return buildHEIF(l).file;
    };
    const built plain = buildHEIF(base);
    const uint64_t img = uint64_t(plain.at[0].start);
    const std::string u(errHEIFUnsafe.name);
    struct row {
        const char* name;
        Bytes file;
        std::string detail;
    } rows[] = {
        {"a kept item refers to the thumbnail", with([](layout& l) {
             l.items.push_back(exif(3, exifItem(tiffBE(6))));
             l.refs.push_back({"cdsc", 3, {2}});
         }),
         ": item 3 refers to removed item 2 (cdsc)"},
        {"the primary item is the thumbnail", with([](layout& l) { l.primary = 2; }),
         ": primary item 2 is a thumbnail"},
        {"no primary item", with([](layout& l) { l.primary.reset(); }), ": thumbnail without a primary item"},
        {"iref of version 2, even without a thumbnail", with([](layout& l) {
             l.refs = {{"cdsc", 2, {1}}};
             l.irefVersion = 2;
         }),
         ": iref: " + u},
        {"ipma of version 2", with([](layout& l) { l.ipmaVersion = 2; }), ": ipma: " + u},
        {"thumbnail data shared with the primary", with([&](layout& l) {
             l.items[1].extents = {{{img + 30, 20}}};
         }),
         ": removed data {"},
        {"a box in meta that is not understood", with([](layout& l) { l.beforeIloc = box("abcd", zeros(4)); }),
         ": meta box abcd"},
        {"a group holding the thumbnail", with([](layout& l) {
             l.beforeIloc = box("grpl", box("altr", cat({full(0), be32(99), be32(2), be32(1), be32(2)})));
         }),
         ": group holds removed item 2"},
        // The primary's data lies in "idat" but is found by a file offset,
        // which the shorter tables before "idat" would make wrong.
        {"kept data inside meta found by a file offset", with([](layout& l) {
             l.items[0].inIdat = true;
             l.items[0].method = 0;
             l.items[0].extents = std::vector<ilocExtent>{{0, 40}};
             const built first = buildHEIF(l);
             l.items[0].extents = std::vector<ilocExtent>{{uint64_t(first.at[0].start), 40}};
         }),
         " would move"},
        {"iloc of version 3", with([](layout& l) {
             l.iloc = false;
             l.beforeIloc = ilocV3(l.items, {});
             l.beforeIloc = ilocV3(l.items, buildHEIF(l).at);
         }),
         ": iloc version 3"},
        {"two meta boxes", with([](layout& l) {
             l.topLevel = box("meta", cat({full(0), box("hdlr", zeros(4))}));
         }),
         ": 2 meta boxes"},
    };
    for (const row& r : rows) {
        expectSameWhenKept(cleanHEIF, r.file);
        CleanOutput out = cleanHEIF(r.file);
        ASSERT_TRUE(out.err.is(errHEIFUnsafe)) << r.name << ": " << (out.err.ok() ? "accepted" : out.err.text());
        EXPECT_NE(out.err.text().find(r.detail), std::string::npos) << r.name << ": " << out.err.text();
        EXPECT_TRUE(out.bytes.empty()) << r.name;
    }
}

// ---------------------------------------------------------------- trailers

TEST(HeifTrailer, BytesAfterTheLastBoxAreLeftOut) {
    const Bytes file = buildHEIF({{image(1), exif(2, exifItem(tiffBE(6)))}}).file;
    const CleanOutput plain = cleanHEIF(file);
    ASSERT_TRUE(plain.err.ok());
    struct row {
        const char* name;
        Bytes tail;
        bool trailer;
    } rows[] = {
        {"text", B("TRAILERDATA"), true},
        {"fewer than 8 bytes", B("abc"), true},
        {"zero padding", zeros(64), true},
        {"size past the end", cat({be32(100), B("junk"), zeros(10)}), true},
        {"size smaller than a header", cat({be32(4), B("junk"), zeros(10)}), true},
        {"size 0 on a type of no file", cat({be32(0), B("junk"), zeros(10)}), true},
        {"type not printable", cat({be32(18), {'j', 0xFF, 'n', 'k'}, zeros(10)}), true},
        {"a box that fits", box("free", zeros(10)), false},
        {"size 0 on mdat", cat({be32(0), B("mdat"), zeros(10)}), false},
    };
    for (const row& r : rows) {
        expectSameWhenKept(cleanHEIF, cat({file, r.tail}));
        CleanOutput out = cleanHEIF(cat({file, r.tail}));
        ASSERT_TRUE(out.err.ok()) << r.name << ": " << out.err.text();
        findings f = plain.found;
        if (r.trailer) {
            EXPECT_EQ(out.bytes, plain.bytes) << r.name;
            f.trailer = true;
        } else {
            EXPECT_EQ(out.bytes, cat({plain.bytes, r.tail})) << r.name;
        }
        EXPECT_EQ(out.found, f) << r.name;
        EXPECT_EQ(cleanHEIF(out.bytes).bytes, out.bytes) << r.name;
    }
}

// A file cut short is refused: its last box runs past the end, and the
// items' data with it.
TEST(HeifTrailer, CutShortIsNotATrailer) {
    const built h = buildHEIF({{image(1), exif(2, exifItem(tiffBE(6)))}});
    const size_t mdat = size_t(h.at[0].start) - 8;
    Bytes foreign = h.file;
    std::copy_n("junk", 4, foreign.begin() + mdat + 4);
    struct row {
        const char* name;
        Bytes file;
        std::string detail;
    } rows[] = {
        {"mdat cut short", Bytes(h.file.begin(), h.file.end() - 1), "boxes ("},
        {"cut inside the mdat header", Bytes(h.file.begin(), h.file.begin() + mdat + 5), "extent item 1"},
        {"box of a type of no file cut short, holding item data", Bytes(foreign.begin(), foreign.end() - 1),
         "extent item 1"},
    };
    for (const row& r : rows) {
        expectSameWhenKept(cleanHEIF, r.file);
        CleanOutput out = cleanHEIF(r.file);
        ASSERT_TRUE(out.err.is(errHEIFUnsafe)) << r.name << ": " << (out.err.ok() ? "accepted" : out.err.text());
        EXPECT_NE(out.err.text().find(r.detail), std::string::npos) << r.name << ": " << out.err.text();
    }
    // Whole, the box of that type is one the file does not need: it would be
    // emptied, and the item's data with it.
    const CleanOutput whole = cleanHEIF(foreign);
    ASSERT_TRUE(whole.err.is(errHEIFUnsafe));
    EXPECT_NE(whole.err.text().find("inside box junk"), std::string::npos) << whole.err.text();
}

// ---------------------------------------------------------------- what the file keeps

// The identifier of content credentials in "uuid" boxes,
// d8fec3d6-1b0e-483c-9297-5828877ec481.
const Bytes kC2PAUUID = {0xD8, 0xFE, 0xC3, 0xD6, 0x1B, 0x0E, 0x48, 0x3C,
                         0x92, 0x97, 0x58, 0x28, 0x87, 0x7E, 0xC4, 0x81};

// A manifest store as ISO files carry it: uuid | version, flags | purpose |
// offset | JUMBF superbox (description box, then a content box).
const Bytes kManifest = box("jumb", cat({box("jumd", cat({B("c2pa"), zeros(12), {3}, B("c2pa"), zeros(1)})),
                                         box("json", B("{\"author\":\"Hans Muster\",\"where\":\"48.137,11.575\"}"))}));
const Bytes kC2PABox = box("uuid", cat({kC2PAUUID, full(0), B("manifest"), zeros(1), be64(0), kManifest}));

// Top-level boxes, before or after "mdat": kept as they are, or emptied into
// a "free" box of the same size and header form and named.
TEST(HeifKept, TopLevelBoxes) {
    const Bytes vendor = B("serial KW-4711, owner Hans Muster");
    struct row {
        const char* name;
        Bytes before;  // the box in the input
        Bytes after;   // the same box in the output
        findings found;
    } rows[] = {
        {"content credentials uuid", kC2PABox, box("free", zeros(kC2PABox.size() - 8)),
         want({&findings::credentials, &findings::anyMetadata})},
        {"JUMBF box", kManifest, box("free", zeros(kManifest.size() - 8)),
         want({&findings::credentials, &findings::anyMetadata})},
        {"vendor box", box("abcd", vendor), box("free", zeros(vendor.size())), want({&findings::anyMetadata})},
        {"uuid of no known kind", uuidBox(vendor), box("free", zeros(16 + vendor.size())),
         want({&findings::anyMetadata})},
        {"XMP uuid without a packet", uuidBox(B("no packet")), box("free", zeros(25)), want({&findings::anyMetadata})},
        {"vendor box with a 64-bit size", largeBox("abcd", vendor),
         cat({be32(1), B("free"), be64(16 + vendor.size()), zeros(vendor.size())}), want({&findings::anyMetadata})},
        {"empty vendor box", box("wide", {}), box("free", {}), want({&findings::anyMetadata})},
        {"metadata container", box("meco", box("meta", full(0))), box("free", zeros(12)),
         want({&findings::anyMetadata})},
        {"vendor boxes around padding, which stays",
         cat({box("abcd", vendor), box("free", zeros(3)), uuidBox(vendor), box("skip", zeros(2)), box("wxyz", {})}),
         cat({box("free", zeros(vendor.size())), box("free", zeros(3)), box("free", zeros(16 + vendor.size())),
              box("skip", zeros(2)), box("free", {})}),
         want({&findings::anyMetadata})},
        {"free with bytes", box("free", vendor), box("free", zeros(vendor.size())),
         want({&findings::padding, &findings::anyMetadata})},
        {"skip", box("skip", zeros(3)), box("skip", zeros(3)), {}},
        {"movie without dates", box("moov", box("mvhd", zeros(8))), box("moov", box("mvhd", zeros(8))), {}},
    };
    for (const row& r : rows) {
        for (bool afterMdat : {false, true}) {
            SCOPED_TRACE(std::string(r.name) + (afterMdat ? ", after mdat" : ", before mdat"));
            const layout l{.items = {image(1)}, .topLevel = afterMdat ? Bytes{} : r.before};
            const Bytes in = cat({buildHEIF(l).file, afterMdat ? r.before : Bytes{}});
            layout cleaned = l;
            if (!afterMdat) cleaned.topLevel = r.after;
            const Bytes expected = cat({buildHEIF(cleaned).file, afterMdat ? r.after : Bytes{}});
            expectSameWhenKept(cleanHEIF, in);
            const CleanOutput out = cleanHEIF(in);
            ASSERT_TRUE(out.err.ok()) << out.err.text();
            EXPECT_EQ(out.bytes, expected);
            EXPECT_EQ(out.found, r.found);
            const CleanOutput again = cleanHEIF(out.bytes);
            ASSERT_TRUE(again.err.ok()) << again.err.text();
            EXPECT_EQ(again.bytes, out.bytes);
            EXPECT_EQ(again.found, findings{});
        }
    }
}

// Padding that holds bytes hides data no reader shows; "xml " and "bxml"
// boxes in "meta" describe the picture in words. Both are emptied in place,
// padding keeping its type, and named.
TEST(HeifKept, PaddingWithBytesAndXMLBoxes) {
    const Bytes hidden = B("owner Hans Muster, 48.137,11.575");
    const Bytes xmlXMP = box("xml ", cat({full(0), kXMP}));
    const Bytes xmlOther = box("xml ", cat({full(0), B("<Mpeg7><Creator>Hans Muster</Creator></Mpeg7>")}));
    const Bytes bxml = box("bxml", cat({full(0), {0x01, 0x02, 0x80}, B("Hans Muster")}));
    findings xmp;
    noteXMP(kXMP, xmp);
    const findings padding = want({&findings::padding, &findings::anyMetadata});
    const findings other = want({&findings::anyMetadata});
    struct row {
        const char* name;
        layout in, out;
        findings found;
    } rows[] = {
        {"free with bytes",
         {.items = {image(1)}, .topLevel = box("free", hidden)},
         {.items = {image(1)}, .topLevel = box("free", zeros(hidden.size()))},
         padding},
        {"skip with bytes keeps its type",
         {.items = {image(1)}, .topLevel = box("skip", hidden)},
         {.items = {image(1)}, .topLevel = box("skip", zeros(hidden.size()))},
         padding},
        {"free of 64-bit size with bytes",
         {.items = {image(1)}, .topLevel = largeBox("free", hidden)},
         {.items = {image(1)}, .topLevel = largeBox("free", zeros(hidden.size()))},
         padding},
        {"one nonzero byte at the end",
         {.items = {image(1)}, .topLevel = box("free", cat({zeros(40), {1}}))},
         {.items = {image(1)}, .topLevel = box("free", zeros(41))},
         padding},
        {"free with bytes in meta",
         {.items = {image(1)}, .beforeIloc = box("free", hidden)},
         {.items = {image(1)}, .beforeIloc = box("free", zeros(hidden.size()))},
         padding},
        {"xml box with an XMP packet",
         {.items = {image(1)}, .beforeIloc = xmlXMP},
         {.items = {image(1)}, .beforeIloc = box("free", zeros(xmlXMP.size() - 8))},
         xmp},
        {"xml box with other XML",
         {.items = {image(1)}, .beforeIloc = xmlOther},
         {.items = {image(1)}, .beforeIloc = box("free", zeros(xmlOther.size() - 8))},
         other},
        {"bxml box",
         {.items = {image(1)}, .beforeIloc = bxml},
         {.items = {image(1)}, .beforeIloc = box("free", zeros(bxml.size() - 8))},
         other},
        {"empty xml box",
         {.items = {image(1)}, .beforeIloc = box("xml ", {})},
         {.items = {image(1)}, .beforeIloc = box("free", {})},
         other},
        {"xml between padding, zero and not",
         {.items = {image(1)},
          .beforeIloc = cat({box("skip", zeros(2)), box("free", hidden), xmlOther, box("free", zeros(3))})},
         {.items = {image(1)},
          .beforeIloc = cat({box("skip", zeros(2)), box("free", zeros(hidden.size())),
                             box("free", zeros(xmlOther.size() - 8)), box("free", zeros(3))})},
         want({&findings::padding, &findings::anyMetadata})},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        const Bytes in = buildHEIF(r.in).file;
        expectSameWhenKept(cleanHEIF, in);
        const CleanOutput out = cleanHEIF(in);
        ASSERT_TRUE(out.err.ok()) << out.err.text();
        EXPECT_EQ(out.bytes, buildHEIF(r.out).file);
        EXPECT_EQ(out.found, r.found);
        EXPECT_FALSE(labels(out.found).empty());
        const CleanOutput again = cleanHEIF(out.bytes);
        ASSERT_TRUE(again.err.ok()) << again.err.text();
        EXPECT_EQ(again.bytes, out.bytes);
        EXPECT_EQ(again.found, findings{});
    }

    // With a thumbnail removed, "meta" is written shorter: the emptied boxes
    // in it land where the boxes copied unchanged go.
    layout l{.items = {image(1), thumb(2)},
             .beforeIloc = cat({xmlXMP, box("skip", hidden)}),
             .refs = {{"thmb", 2, {1}}},
             .primary = 1};
    const Bytes in = buildHEIF(l).file;
    const CleanOutput out = cleanHEIF(in);
    ASSERT_TRUE(out.err.ok()) << out.err.text();
    l.beforeIloc = cat({box("free", zeros(xmlXMP.size() - 8)), box("skip", zeros(hidden.size()))});
    EXPECT_EQ(out.bytes, expectedWithout(l, {2}));
    EXPECT_TRUE(out.found.xmp && out.found.thumbnail && out.found.padding);
    EXPECT_EQ(cleanHEIF(out.bytes).bytes, out.bytes);
}

// Items that hold metadata rather than a picture leave the tables with their
// data, like thumbnails; pictures and what builds them stay.
TEST(HeifKept, MetadataItemsAreRemoved) {
    testItem inIdat = xmpItem(2, B("{\"a\":1}"), "application/json");
    inIdat.inIdat = true;
    const findings other = want({&findings::anyMetadata});
    const findings credentials = want({&findings::credentials, &findings::anyMetadata});
    struct row {
        const char* name;
        layout l;
        std::vector<uint32_t> gone;
        findings found;
    } rows[] = {
        {"mime item that is not XMP", {.items = {image(1), xmpItem(2, B("plain"), "text/plain")}}, {2}, other},
        {"link",
         {.items = {image(1), {2, "uri ", "", B("https-less link")}}, .primary = 1, .properties = true},
         {2},
         other},
        {"manifest item", {.items = {image(1), {2, "jumb", "", kManifest}}}, {2}, credentials},
        {"manifest as a mime item", {.items = {image(1), xmpItem(2, kManifest, "application/c2pa")}}, {2}, credentials},
        {"describing the primary",
         {.items = {image(1), xmpItem(2, B("x"), "text/plain")}, .refs = {{"cdsc", 2, {1}}}, .primary = 1},
         {2},
         other},
        {"in idat, which goes with it", {.items = {image(1), inIdat}}, {2}, other},
        {"beside a thumbnail",
         {.items = {image(1), thumb(2), xmpItem(3, B("x"), "text/plain")}, .refs = {{"thmb", 2, {1}}}, .primary = 1},
         {2, 3},
         want({&findings::thumbnail, &findings::anyMetadata})},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        const Bytes in = buildHEIF(r.l).file;
        heifPlan plan;
        ASSERT_TRUE(planHEIF(in, plan).ok());
        EXPECT_EQ(plan.removedItems, r.gone);
        expectSameWhenKept(cleanHEIF, in);
        const CleanOutput out = cleanHEIF(in);
        ASSERT_TRUE(out.err.ok()) << out.err.text();
        EXPECT_EQ(out.bytes, expectedWithout(r.l, r.gone));
        EXPECT_EQ(out.found, r.found);
        EXPECT_EQ(cleanHEIF(out.bytes).bytes, out.bytes);
    }
    // Pictures and what builds them are no metadata.
    const built pictures = buildHEIF({{image(1),
                                       {2, "av01", "", Bytes(9, 1)},
                                       grid(3),
                                       {4, "iden", "", {}},
                                       {5, "iovl", "", Bytes(12, 2)},
                                       {6, "tmap", "", toneMapPayload()}}});
    EXPECT_EQ(cleanHEIF(pictures.file).bytes, pictures.file);
}

// One of each where one belongs; item data only where a write cannot break
// anything; no data in an emptied box.
// An empty user description holds nothing: the file comes out as it went in.
TEST(HeifKept, EmptyUserDescriptionStays) {
    testItem described = image(1);
    described.props = {box("udes", cat({full(0), zeros(4)}))};
    const Bytes file = buildHEIF({.items = {described}, .primary = 1, .properties = true}).file;
    const CleanOutput out = cleanHEIF(file);
    ASSERT_TRUE(out.err.ok()) << out.err.text();
    EXPECT_EQ(joined(out, file), file);
}

TEST(HeifKept, RefusedWhenAmbiguousOrUnsafe) {
    const Bytes exifData = exifItem(tiffBE(6));
    testItem idatExif = exif(2, exifData);
    idatExif.inIdat = true;
    const Bytes iinfNamingExif = box("iinf", cat({full(0), be16(1), box("infe", infe2(2, "Exif", zeros(1)))}));
    // Item 2 (of `type`) pointed at the payload of `holder`, a top-level box.
    auto dataIn = [](layout l, const Bytes& holder, uint64_t into, bool inMeta = false) {
        (inMeta ? l.beforeIloc : l.topLevel) = holder;
        const built first = buildHEIF(l);
        const uint64_t at = uint64_t(std::search(first.file.begin(), first.file.end(), holder.begin(), holder.end()) -
                                     first.file.begin());
        l.items[1].extents = {{{at + into, 20}}};
        return buildHEIF(l).file;
    };
    const layout thumbnailed{.items = {image(1), thumb(2)}, .refs = {{"thmb", 2, {1}}}, .primary = 1};
    // A sequence whose one sample lies in a "free" box that holds bytes.
    auto sampleInPadding = [] {
        const Bytes padding = box("free", Bytes(16, 0x5A));
        auto movie = [](uint32_t at) {
            const Bytes tables = cat({box("stco", cat({full(0), be32(1), be32(at)})),
                                      box("stsc", cat({full(0), be32(1), be32(1), be32(1), be32(1)})),
                                      box("stsz", cat({full(0), be32(8), be32(1)}))});
            return box("moov", box("trak", box("mdia", box("minf", box("stbl", tables)))));
        };
        layout l{.items = {image(1)}, .topLevel = cat({movie(0), padding})};
        const Bytes first = buildHEIF(l).file;
        const auto at = std::search(first.begin(), first.end(), padding.begin(), padding.end()) - first.begin();
        l.topLevel = cat({movie(uint32_t(at + 8)), padding});
        return buildHEIF(l).file;
    };
    const layout described{.items = {image(1), xmpItem(2, B("x"), "text/plain")}, .primary = 1};
    struct row {
        const char* name;
        Bytes file;
        std::string detail;
    } rows[] = {
        {"two meta boxes", buildHEIF({.items = {image(1)}, .topLevel = box("meta", cat({full(0), box("hdlr", zeros(4))}))}).file,
         ": 2 meta boxes"},
        {"meta inside meta", buildHEIF({.items = {image(1)}, .beforeIloc = box("meta", full(0))}).file, ": 2 meta boxes"},
        {"two iinf, the Exif item named in the first",
         buildHEIF({.items = {image(1), exif(2, exifData)}, .beforeIloc = iinfNamingExif}).file, ": 2 iinf boxes"},
        {"two idat, the first holding GPS Exif",
         buildHEIF({.items = {image(1), idatExif}, .beforeIloc = box("idat", exifData)}).file, ": 2 idat boxes"},
        {"two iloc", buildHEIF({.items = {image(1)}, .beforeIloc = box("iloc", cat({full(1), {0x44, 0}, be16(0)}))}).file,
         ": 2 iloc boxes"},
        {"two pitm", buildHEIF({.items = {image(1)}, .beforeIloc = box("pitm", cat({full(0), be16(1)})), .primary = 1}).file,
         ": 2 pitm boxes"},
        {"two iref", buildHEIF({.items = {image(1)}, .beforeIloc = box("iref", full(0)), .iref = true}).file, ": 2 iref boxes"},
        {"two hdlr", buildHEIF({.items = {image(1)}, .beforeIloc = box("hdlr", cat({full(0), zeros(4), B("pict"), zeros(13)}))}).file,
         ": 2 hdlr boxes"},
        {"two iprp", buildHEIF({.items = {image(1)}, .beforeIloc = box("iprp", box("ipco", {})), .properties = true}).file,
         ": 2 iprp boxes"},
        {"two infe entries for one ID", buildHEIF({{image(1), exif(1, exifData)}}).file, ": iinf: "},
        {"removed thumbnail data inside moov",
         dataIn(thumbnailed, box("moov", box("trak", box("tkhd", Bytes(84, 0x11)))), 24), ": removed data {"},
        {"removed metadata item inside a kept free box", dataIn(described, box("free", zeros(40)), 8),
         " outside mdat and idat"},
        {"picture inside a vendor box", dataIn({.items = {image(1), image(2)}}, box("abcd", Bytes(40, 0xAB)), 8),
         ": item 2 data {"},
        {"picture inside padding with bytes", dataIn({.items = {image(1), image(2)}}, box("skip", Bytes(40, 0xAB)), 8),
         " inside box skip {"},
        {"Exif inside padding with bytes in meta",
         dataIn({.items = {image(1), exif(2, exifData)}}, box("free", cat({exifData, zeros(4)})), 8, true),
         " inside box free {"},
        {"Exif inside an xml box", dataIn({.items = {image(1), exif(2, exifData)}}, box("xml ", exifData), 8, true),
         " inside box xml  {"},
        {"a track's sample inside padding with bytes", sampleInPadding(), "} into the samples"},
        {"Exif inside a content credentials uuid",
         dataIn({.items = {image(1), exif(2, exifData)}}, box("uuid", cat({kC2PAUUID, exifData})), 24), " inside box uuid {"},
        {"metadata item a picture refers to",
         buildHEIF({.items = described.items, .refs = {{"cdsc", 1, {2}}}, .primary = 1}).file,
         ": item 1 refers to removed item 2 (cdsc)"},
        {"metadata item as the primary", buildHEIF({.items = described.items, .primary = 2}).file, ": primary item 2 "},
        {"a user description that says something",
         [] {
             testItem described = image(1);
             described.props = {box("udes", cat({full(0), B("de\0Hans Muster\0Urlaub in Bern\0\0"s)}))};
             return buildHEIF({.items = {described}, .primary = 1, .properties = true}).file;
         }(),
         ": user description property"},
        {"a box of unknown kind in meta, nothing else to remove",
         buildHEIF({.items = {image(1)}, .beforeIloc = box("vndr", B("Hans Muster, GPS 47.37 8.54"))}).file,
         ": meta box vndr"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        expectSameWhenKept(cleanHEIF, r.file);
        const CleanOutput out = cleanHEIF(r.file);
        ASSERT_TRUE(out.err.is(errHEIFUnsafe)) << (out.err.ok() ? "accepted" : out.err.text());
        EXPECT_NE(out.err.text().find(r.detail), std::string::npos) << out.err.text();
        EXPECT_TRUE(out.bytes.empty());
    }
}

// ---------------------------------------------------------------- gain maps

const Bytes kAppleAux = box("auxC", cat({full(0), B("urn:com:apple:photo:2020:aux:hdrgainmap"), zeros(1)}));
const Bytes kAlphaAux = box("auxC", cat({full(0), B("urn:mpeg:hevc:2015:auxid:1"), zeros(1)}));

// ISO 21496-1 metadata as a "tmap" item holds it, 62 bytes: version 0 |
// minimum version 0, writer version 0 | flags (base colour space) | base and
// alternate headroom | the channel's gain map min, max and gamma, base and
// alternate offset, each a fraction.
Bytes toneMapPayload() {
    return cat({{0},
                be16(0),
                be16(0),
                {0x40},
                be32(0),
                be32(1),
                be32(3),
                be32(1),
                be32(0),
                be32(1),
                be32(3),
                be32(1),
                be32(1),
                be32(1),
                be32(1),
                be32(64),
                be32(1),
                be32(64)});
}
testItem toneMap(uint32_t id, bool inIdat) {
    testItem t{id, "tmap", "", toneMapPayload()};
    t.inIdat = inIdat;
    return t;
}
testItem appleGainMap(uint32_t id, const Bytes& aux = kAppleAux) {
    testItem t{id, "hvc1", "", Bytes(24, 0x6A)};
    t.props = {aux};
    return t;
}
// A "grpl" box with one "altr" group: group ID, then the entities.
Bytes alternatives(uint32_t group, std::vector<uint32_t> ids) {
    Bytes p = cat({full(0), be32(group), be32(uint32_t(ids.size()))});
    for (uint32_t id : ids) append(p, be32(id));
    return box("grpl", box("altr", p));
}

// The tone-mapped picture of ISO 21496-1 (primary 1, gain map 2, tone map 3
// in "idat" offered ahead of the primary) with a thumbnail, Exif and XMP.
const layout kToneMapped{
    .items = {image(1), image(2, 24), toneMap(3, true), thumb(4), exif(5, exifItem(tiffBE(6))), xmpItem(6, kXMP)},
    .beforeIloc = alternatives(100, {3, 1}),
    .refs = {{"dimg", 3, {1, 2}}, {"thmb", 4, {1}}, {"cdsc", 5, {1}}, {"cdsc", 6, {1}}},
    .primary = 1,
    .properties = true};
// An iPhone's: primary 1, its auxiliary gain map 2 described by XMP item 3,
// the primary's Exif item 4.
const layout kAppleGainMap{.items = {image(1), appleGainMap(2), xmpItem(3, kXMP), exif(4, exifItem(tiffBE(6)))},
                           .refs = {{"auxl", 2, {1}}, {"cdsc", 3, {2}}, {"cdsc", 4, {1}}},
                           .primary = 1,
                           .properties = true};

// Which gain maps a file keeps, and which metadata regions keep what
// renders them: the primary's Exif the Apple numbers, a gain map's own XMP
// its properties.
TEST(HeifHDR, GainMapsFound) {
    auto with = [](layout l, auto change) {
        change(l);
        return l;
    };
    struct row {
        const char* name;
        layout l;
        bool hdr;
        std::vector<uint32_t> hdrRegions;  // the items of the regions marked
    } rows[] = {
        {"tone map in idat, its group, a thumbnail", kToneMapped, true, {}},
        {"tone map in mdat, 32-bit references",
         with(kToneMapped,
              [](layout& l) {
                  l.items[2].inIdat = false;
                  l.irefVersion = 1;
              }),
         true,
         {}},
        {"tone map derived from one picture only", with(kToneMapped, [](layout& l) { l.refs[0].to = {1}; }), false, {}},
        {"tone map without references", with(kToneMapped, [](layout& l) { l.refs.erase(l.refs.begin()); }), false, {}},
        {"Apple gain map", kAppleGainMap, true, {3, 4}},
        {"Apple gain map and a tone map",
         with(kAppleGainMap,
              [](layout& l) {
                  l.items.push_back(image(5, 24));
                  l.items.push_back(toneMap(6, false));
                  l.refs.push_back({"dimg", 6, {1, 5}});
                  l.beforeIloc = alternatives(100, {6, 1});
              }),
         true,
         {3, 4}},
        {"alpha plane", with(kAppleGainMap, [](layout& l) { l.items[1] = appleGainMap(2, kAlphaAux); }), false, {}},
        {"Apple type on an item that is no auxiliary image",
         with(kAppleGainMap, [](layout& l) { l.refs[0].type = "dimg"; }),
         false,
         {}},
        {"gain map of a thumbnail, which goes with it",
         with(kAppleGainMap,
              [](layout& l) {
                  l.items.push_back(thumb(5));
                  l.refs = {{"thmb", 5, {1}}, {"auxl", 2, {5}}, {"cdsc", 4, {1}}};
                  l.items.erase(l.items.begin() + 2);
              }),
         false,
         {}},
        {"XMP describing the gain map and the picture",
         with(kAppleGainMap,
              [](layout& l) {
                  l.refs[1].to = {2, 1};
              }),
         true,
         {4}},
        {"XMP linked to the gain map and, again, to the picture",
         with(kAppleGainMap,
              [](layout& l) {
                  l.refs.push_back({"cdsc", 3, {1}});
              }),
         true,
         {4}},
        {"XMP of the gain map in two extents",
         with(kAppleGainMap,
              [](layout& l) {
                  // Two passes: the second extent makes the table longer.
                  l.items[2].extents = std::vector<ilocExtent>{{0, 0}, {0, 0}};
                  const uint64_t at = uint64_t(buildHEIF(l).at[2].start);
                  l.items[2].extents = std::vector<ilocExtent>{{at, 40}, {at + 40, kXMP.size() - 40}};
              }),
         true,
         {4}},
        {"XMP of the gain map also listed by the picture's XMP item",
         with(kAppleGainMap,
              [](layout& l) {
                  l.items.push_back(xmpItem(5, {}));
                  l.refs.push_back({"cdsc", 5, {1}});
                  const built b = buildHEIF(l);
                  l.items[4].extents = std::vector<ilocExtent>{{uint64_t(b.at[2].start), kXMP.size()}};
              }),
         true,
         {4}},
        {"Exif describing another item", with(kAppleGainMap, [](layout& l) { l.refs[2].to = {2}; }), true, {3}},
        {"property table not understood", with(kAppleGainMap, [](layout& l) { l.ipmaVersion = 2; }), false, {}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        const Bytes in = buildHEIF(r.l).file;
        heifPlan plan;
        const Error planned = planHEIF(in, plan);
        ASSERT_TRUE(planned.ok()) << planned.text();
        EXPECT_EQ(plan.hdr, r.hdr);
        std::vector<uint32_t> marked;
        for (const region& g : plan.regions) {
            if (g.hdr) marked.push_back(g.item);
        }
        std::sort(marked.begin(), marked.end());
        EXPECT_EQ(marked, r.hdrRegions);
        const CleanOutput out = cleanHEIF(in);
        ASSERT_TRUE(out.err.ok()) << out.err.text();
        EXPECT_EQ(out.found.hdr, r.hdr);
    }
}

// A tone-mapped picture comes through as it was, group, tone map, gain map
// and their properties, while the thumbnail, Exif and XMP go as in any file.
TEST(HeifHDR, ToneMappedPictureStays) {
    for (bool inIdat : {true, false}) {
        SCOPED_TRACE(inIdat ? "tone map in idat" : "tone map in mdat");
        layout l = kToneMapped;
        l.items[2].inIdat = inIdat;
        const Bytes in = buildHEIF(l).file;
        expectSameWhenKept(cleanHEIF, in);
        const CleanOutput out = cleanHEIF(in);
        ASSERT_TRUE(out.err.ok()) << out.err.text();
        const CleanOutput expected = cleanHEIF(expectedWithout(l, {4}));
        ASSERT_TRUE(expected.err.ok()) << expected.err.text();
        EXPECT_EQ(out.bytes, expected.bytes);
        EXPECT_TRUE(std::search(out.bytes.begin(), out.bytes.end(), l.beforeIloc.begin(), l.beforeIloc.end()) !=
                    out.bytes.end());
        EXPECT_TRUE(out.found.hdr && out.found.thumbnail && out.found.gps);
        EXPECT_TRUE(describe("", false, out.found).ends_with(". Ausrichtung vorhanden. HDR vorhanden"));
        const CleanOutput again = cleanHEIF(out.bytes);
        ASSERT_TRUE(again.err.ok()) << again.err.text();
        EXPECT_EQ(again.bytes, out.bytes);
        findings only = want({}, 6);
        only.hdr = true;
        EXPECT_EQ(again.found, only);
    }
}

// A tone map's ISO metadata is written anew from its numbers; metadata that
// does not read is made one no reader uses, the picture stays and the line
// names what went. A marker planted in it never comes through.
TEST(HeifHDR, ToneMapWrittenFromItsNumbers) {
    const std::string marker(fixture::kPlanted);
    Bytes numbersAsText = toneMapPayload();
    for (size_t i = 6; i < numbersAsText.size(); ++i) numbersAsText[i] = uint8_t(marker[(i - 6) % marker.size()]);
    Bytes largeDenominator = toneMapPayload();
    // The alternate headroom, 3/1, as a writer spending all 32 bits stores it.
    const Bytes three = cat({be32(3 * 700000001u), be32(700000001u)});
    std::copy(three.begin(), three.end(), largeDenominator.begin() + 6 + 8);
    const struct {
        const char* name;
        Bytes data;
        bool readable;
    } rows[] = {
        {"as written", toneMapPayload(), true},
        {"a large denominator", largeDenominator, true},
        {"its numbers as text", numbersAsText, false},
        {"text behind the numbers", cat({toneMapPayload(), B(marker)}), false},
        {"a version no reader knows, then text", cat({Bytes{1}, B(marker)}), false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        layout l = kToneMapped;
        l.items[2].inIdat = false;
        l.items[2].data = r.data;
        const built b = buildHEIF(l);
        expectSameWhenKept(cleanHEIF, b.file);
        const CleanOutput out = cleanHEIF(b.file);
        ASSERT_TRUE(out.err.ok()) << out.err.text();
        EXPECT_FALSE(fixture::holdsPlanted(out.bytes));
        const ByteView data = ByteView(out.bytes).subspan(size_t(b.at[2].start), r.data.size());
        EXPECT_EQ(toneMapReads(data), r.readable);
        EXPECT_EQ(isSkippedToneMap(data), !r.readable);
        EXPECT_EQ(out.found.hdr, r.readable);
        EXPECT_EQ(out.found.makerNotes, !r.readable);
        if (r.data == toneMapPayload()) EXPECT_TRUE(std::equal(data.begin(), data.end(), r.data.begin()));
        // The picture is all there: cleaned again, nothing changes and
        // nothing is named but what stays.
        const CleanOutput again = cleanHEIF(out.bytes);
        ASSERT_TRUE(again.err.ok()) << again.err.text();
        EXPECT_EQ(again.bytes, out.bytes);
        findings only = want({}, 6);
        only.hdr = r.readable;
        EXPECT_EQ(again.found, only);
    }
}

// Big-endian TIFF as an iPhone lays it out, shortened. With `inMain` the
// maker note hangs off the main directory itself, holds only the two numbers
// and there is no GPS, the most compact form a writer could choose:
//   8    main directory: Make "Apple" | Orientation 6 | EXIF pointer | GPS pointer
//   ..   "Apple\0"
//   ..   EXIF directory: MakerNote
//   ..   maker note: "Apple iOS" 00 | 00 01 | "MM" | at 14 a directory whose
//        offsets count from the note's start: 0x000B burst identifier,
//        0x0021 HDRHeadroom 100309/100000, 0x0030 HDRGain 13/1000
//   ..   GPS directory: GPSLatitudeRef "N"
const Bytes kBurst = B("BURST-4711-HANS");
Bytes appleTIFF(bool inMain = false) {
    const uint16_t entries = inMain ? 2 : 3;
    const uint32_t noteValues = 14 + 2 + entries * 12 + 4;
    const Bytes burst =
        inMain ? Bytes{} : cat({be16(0x000B), be16(2), be32(uint32_t(kBurst.size() + 1)), be32(noteValues + 16)});
    const Bytes note = cat({B("Apple iOS"), zeros(1), be16(1), B("MM"), be16(entries), burst, be16(0x0021), be16(10),
                            be32(1), be32(noteValues), be16(0x0030), be16(10), be32(1), be32(noteValues + 8), be32(0),
                            kHDRNumbers, inMain ? Bytes{} : cat({kBurst, zeros(1)})});
    if (inMain) {
        // main directory: Orientation, MakerNote; then the note
        const uint32_t at = 8 + 2 + 2 * 12 + 4;
        return cat({B("MM"), be16(42), be32(8), be16(2), be16(0x0112), be16(3), be32(1), be16(6), zeros(2),
                    be16(0x927C), be16(7), be32(uint32_t(note.size())), be32(at), be32(0), note});
    }
    const uint32_t make = 8 + 2 + 4 * 12 + 4, exif = make + 6, noteAt = exif + 18, gps = noteAt + uint32_t(note.size());
    return cat(
        {B("MM"),      be16(42),     be32(8),    be16(4),      be16(0x010F), be16(2),  be32(6),
         be32(make),   be16(0x0112), be16(3),    be32(1),      be16(6),      zeros(2), be16(0x8769),
         be16(4),      be32(1),      be32(exif), be16(0x8825), be16(4),      be32(1),  be32(gps),
         be32(0),      B("Apple"),   zeros(1),   be16(1),      be16(0x927C), be16(7),  be32(uint32_t(note.size())),
         be32(noteAt), be32(0),      note,       be16(1),      be16(0x0001), be16(2),  be32(2),
         B("N"),       zeros(3),     be32(0)});
}

// The gain map's packet as an iPhone writes it, with a date, a place and a
// name an editor added.
const Bytes kGainXMP = B(R"(<?xpacket begin="" id="W5M0MpCehiHzreSzNTczkc9d"?>
<x:xmpmeta xmlns:x="adobe:ns:meta/" x:xmptk="XMP Core 6.0.0">
   <rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">
      <rdf:Description rdf:about=""
            xmlns:HDRGainMap="http://ns.apple.com/HDRGainMap/1.0/"
            xmlns:xmp="http://ns.adobe.com/xap/1.0/" xmlns:exif="http://ns.adobe.com/exif/1.0/"
            xmlns:dc="http://purl.org/dc/elements/1.1/">
         <HDRGainMap:HDRGainMapVersion>131072</HDRGainMap:HDRGainMapVersion>
         <HDRGainMap:HDRGainMapHeadroom>3.162270</HDRGainMap:HDRGainMapHeadroom>
         <xmp:CreateDate>2021-06-01T12:00:00</xmp:CreateDate>
         <exif:GPSLatitude>48,8.1N</exif:GPSLatitude>
         <dc:creator><rdf:Seq><rdf:li>Hans Muster</rdf:li></rdf:Seq></dc:creator>
      </rdf:Description>
   </rdf:RDF>
</x:xmpmeta>
<?xpacket end="w"?>)");

bool contains(const Bytes& hay, std::string_view needle) {
    return std::search(hay.begin(), hay.end(), needle.begin(), needle.end()) != hay.end();
}
bool contains(const Bytes& hay, const Bytes& needle) {
    return std::search(hay.begin(), hay.end(), needle.begin(), needle.end()) != hay.end();
}

// An iPhone's photo keeps its gain map, the gain map's own XMP properties in
// the XMP item's place and the two numbers in the primary's Exif, and
// nothing else of either; where something does not fit its extent, it goes.
TEST(HeifHDR, AppleGainMapKeepsWhatRendersIt) {
    auto with = [](auto change) {
        layout l = kAppleGainMap;
        l.items[2].data = kGainXMP;
        l.items[3].data = exifItem(appleTIFF());
        change(l);
        return l;
    };
    const Bytes compact =
        B("<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/"
          "22-rdf-syntax-ns#'><rdf:Description xmlns:HDRGainMap='http://ns.apple.com/HDRGainMap/1.0/' "
          "HDRGainMap:HDRGainMapVersion='65536'/></rdf:RDF></x:xmpmeta>");
    struct row {
        const char* name;
        layout l;
        bool xmpKept;  // the XMP item holds a packet with the gain-map properties
        bool numbers;  // the Exif item holds HDRHeadroom and HDRGain
    } rows[] = {
        {"as an iPhone writes it", with([](layout&) {}), true, true},
        {"with a thumbnail removed", with([](layout& l) {
             l.items.push_back(thumb(5));
             l.refs.push_back({"thmb", 5, {1}});
         }),
         true, true},
        {"Exif in idat, the bare TIFF", with([](layout& l) {
             l.items[3].data = appleTIFF();
             l.items[3].inIdat = true;
         }),
         true, true},
        {"Exif too small for the numbers, the bare TIFF", with([](layout& l) { l.items[3].data = appleTIFF(true); }),
         true, false},
        {"packet too short for the rewritten one", with([&](layout& l) { l.items[2].data = compact; }), false, true},
        {"packet without gain-map properties", with([](layout& l) { l.items[2].data = kXMP; }), false, true},
        {"XMP describing the picture", with([](layout& l) { l.refs[1].to = {1}; }), false, true},
        {"no gain map: an alpha plane", with([](layout& l) { l.items[1] = appleGainMap(2, kAlphaAux); }), false, false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        const built b = buildHEIF(r.l);
        expectSameWhenKept(cleanHEIF, b.file);
        const CleanOutput out = cleanHEIF(b.file);
        ASSERT_TRUE(out.err.ok()) << out.err.text();
        heifPlan plan;
        ASSERT_TRUE(planHEIF(out.bytes, plan).ok());
        ASSERT_EQ(plan.removedItems, std::vector<uint32_t>{});
        // Where the XMP and Exif items are in the output: the same place,
        // as nothing before them moved.
        const Bytes xmp(out.bytes.begin() + b.at[2].start, out.bytes.begin() + b.at[2].end);
        const Bytes exifOut(out.bytes.begin() + b.at[3].start, out.bytes.begin() + b.at[3].end);
        if (r.xmpKept) {
            EXPECT_TRUE(contains(xmp, "HDRGainMapVersion") && contains(xmp, "131072") && contains(xmp, "3.162270"));
            EXPECT_TRUE(xmp.back() == '>' && contains(xmp, "<?xpacket end="));
        } else {
            EXPECT_EQ(xmp, zeros(xmp.size()));
        }
        EXPECT_EQ(contains(exifOut, kHDRNumbers), r.numbers);
        const std::optional<ByteView> tiff = heifExifTIFF(exifOut);
        ASSERT_TRUE(tiff.has_value());
        findings exifFound;
        parseTIFF(*tiff, exifFound);
        EXPECT_EQ(exifFound.orientation, 6);
        // Nothing private anywhere in the file.
        for (std::string_view word : {"Hans"sv, "BURST"sv, "CreateDate"sv, "GPS"sv, "XMP Core"sv, "Apple\0"sv})
            EXPECT_FALSE(contains(out.bytes, word)) << word;
        EXPECT_TRUE(out.found.makerNotes && out.found.xmp);
        EXPECT_EQ(out.found.hdr, r.name != "no gain map: an alpha plane"sv);
        // Cleaned again: the same bytes, nothing to report but what stays.
        const CleanOutput again = cleanHEIF(out.bytes);
        ASSERT_TRUE(again.err.ok()) << again.err.text();
        EXPECT_EQ(again.bytes, out.bytes);
        findings only = want({}, 6);
        only.hdr = out.found.hdr;
        EXPECT_EQ(again.found, only);
    }
}

const std::string kLiveID = "5E2C1A8B-0D7F-4C35-9A4E-1B2C3D4E5F60";

// Big-endian TIFF with the maker note in the main directory: Orientation 6,
// then a note holding a burst identifier (private), the Live Photo
// identifier `id` (0x0011, ASCII 37) and, with `numbers`, HDRHeadroom and
// HDRGain.
Bytes liveTIFF(const std::string& id, bool numbers) {
    const uint16_t entries = numbers ? 4 : 2;
    const uint32_t values = 14 + 2 + entries * 12 + 4;
    Bytes text = B(id);
    text.resize(38, 0);
    Bytes dir = cat({be16(0x000B), be16(2), be32(uint32_t(kBurst.size() + 1)), be32(values + 38), be16(0x0011), be16(2),
                     be32(37), be32(values)});
    if (numbers) {
        append(dir, cat({be16(0x0021), be16(10), be32(1), be32(values + 38 + 16), be16(0x0030), be16(10), be32(1),
                         be32(values + 38 + 24)}));
    }
    const Bytes note = cat({B("Apple iOS"), zeros(1), be16(1), B("MM"), be16(entries), dir, be32(0), text, kBurst,
                            zeros(1), numbers ? kHDRNumbers : Bytes{}});
    const uint32_t at = 8 + 2 + 2 * 12 + 4;
    return cat({B("MM"), be16(42), be32(8), be16(2), be16(0x0112), be16(3), be32(1), be16(6), zeros(2), be16(0x927C),
                be16(7), be32(uint32_t(note.size())), be32(at), be32(0), note});
}

// A Live Photo's HEIC keeps the identifier that pairs it with its video in
// its Exif item, with or without a gain map; the HDR numbers only with one.
// Text in the identifier's place never comes through.
TEST(HeifHDR, LivePhotoIdentifierStays) {
    const std::string planted(kPlanted.substr(0, 36));
    auto photo = [](const Bytes& tiff) {
        return layout{
            .items = {image(1), exif(2, exifItem(tiff))}, .refs = {{"cdsc", 2, {1}}}, .primary = 1, .properties = true};
    };
    auto withGainMap = [](const Bytes& tiff) {
        layout l = kAppleGainMap;
        l.items[3].data = exifItem(tiff);
        return l;
    };
    const struct {
        const char* name;
        layout l;
        size_t exifIndex;
        std::string id;
        bool numbers;
    } rows[] = {
        {"photo", photo(liveTIFF(kLiveID, false)), 1, kLiveID, false},
        {"photo whose note has HDR numbers", photo(liveTIFF(kLiveID, true)), 1, kLiveID, false},
        {"with an Apple gain map", withGainMap(liveTIFF(kLiveID, true)), 3, kLiveID, true},
        {"planted text in its place", photo(liveTIFF(planted, true)), 1, "", false},
        {"planted text with a gain map", withGainMap(liveTIFF(planted, true)), 3, "", true},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        const built b = buildHEIF(r.l);
        ASSERT_TRUE(holdsPlanted(b.file) == r.id.empty());
        expectSameWhenKept(cleanHEIF, b.file);
        const CleanOutput out = cleanHEIF(b.file);
        ASSERT_TRUE(out.err.ok()) << out.err.text();
        EXPECT_FALSE(holdsPlanted(out.bytes));
        EXPECT_FALSE(contains(out.bytes, kBurst));
        EXPECT_TRUE(out.found.makerNotes);
        const Bytes exifOut(out.bytes.begin() + b.at[r.exifIndex].start, out.bytes.begin() + b.at[r.exifIndex].end);
        const std::optional<ByteView> tiff = heifExifTIFF(exifOut);
        ASSERT_TRUE(tiff.has_value());
        const AppleHdr h = appleHdrOf(*tiff);
        EXPECT_EQ(h.contentID, r.id);
        EXPECT_EQ(h.headroom.present && h.gain.present, r.numbers);
        const CleanOutput again = cleanHEIF(out.bytes);
        ASSERT_TRUE(again.err.ok());
        EXPECT_EQ(again.bytes, out.bytes);
        EXPECT_FALSE(again.found.anyMetadata || again.found.makerNotes);
    }
}

// An Exif extent too small for the identifier keeps what does fit: the
// numbers, then the orientation alone.
TEST(HeifExif, WriteEmptyExifLeavesOutTheIdentifierFirst) {
    AppleHdr both = appleNumbers();
    both.contentID = kLiveID;
    AppleHdr idOnly;
    idOnly.contentID = kLiveID;
    const size_t full = 10 + minimalOrientationTIFF(6, both).size();
    const size_t alone = 10 + minimalOrientationTIFF(6, idOnly).size();
    const struct {
        const char* name;
        size_t size;
        AppleHdr hdr;
        Bytes head;
    } rows[] = {
        {"numbers and identifier, exact fit", full, both,
         cat({be32(6), B("Exif"), zeros(2), minimalOrientationTIFF(6, both)})},
        {"one byte short: the numbers", full - 1, both, appleLayout()},
        {"identifier alone, exact fit", alone, idOnly,
         cat({be32(6), B("Exif"), zeros(2), minimalOrientationTIFF(6, idOnly)})},
        {"identifier alone, one byte short", alone - 1, idOnly, orientedLayout(6)},
    };
    for (const auto& r : rows) {
        Bytes b(r.size, 0x5A);
        ASSERT_TRUE(writeEmptyExif(b, 6, r.hdr).ok()) << r.name;
        Bytes want = r.head;
        want.resize(r.size, 0);
        EXPECT_EQ(b, want) << r.name;
    }
}

// ---------------------------------------------------------------- planted text

// The marker text planted in every place of a HEIF file that can hold it:
// every kept box kind and every field of one that is free text, a name, a
// URL or bytes behind the fixed fields; every dropped kind; and before,
// between and after the picture's own boxes. The cleaned file never holds
// it, unless the file is refused, and what went is named. The cleaned file
// is a fixed point: cleaned again it stays as it is and names nothing.
TEST(HeifPlanted, NoMarkerSurvives) {
    const Bytes m = B(kPlanted);
    const std::string mt(kPlanted);
    auto withProps = [](std::vector<Bytes> props) {
        testItem it = image(1);
        it.props = std::move(props);
        return layout{.items = {it}, .primary = 1, .properties = true};
    };
    auto named = [](testItem it, std::string name) {
        it.name = std::move(name);
        return it;
    };
    auto dref = [](const Bytes& entry) { return box("dinf", box("dref", cat({full(0), be32(1), entry}))); };
    testItem inIdat = image(2, 8);
    inIdat.inIdat = true;
    testItem hiddenInIdat{9, "hvc1", "", m};
    hiddenInIdat.inIdat = true;
    hiddenInIdat.listed = false;
    testItem hiddenInMdat{9, "hvc1", "", m};
    hiddenInMdat.listed = false;
    const Bytes track =
        box("trak",
            cat({box("tkhd", cat({full(0), zeros(80)})),
                 box("mdia", cat({box("hdlr", cat({full(0), zeros(4), B("pict"), zeros(12), m, zeros(1)})),
                                  box("minf", dref(box("url ", cat({full(0), B("file:///home/"), m, zeros(1)}))))})),
                 box("udta", box("name", m))}));
    struct row {
        const char* name;
        layout l;
        Bytes after = {};  // appended after "mdat"
        bool refused = false;
        bool brands = false;  // the marker as compatible brands of "ftyp"
    } rows[] = {
        // Names and texts in the item tables.
        {"primary item's name", {.items = {named(image(1), mt)}, .primary = 1}},
        {"XMP item's name", {.items = {image(1), named(xmpItem(2, kXMP), mt)}}},
        {"content type of the XMP item", {.items = {image(1), xmpItem(2, kXMP, "application/rdf+xml; " + mt)}}},
        {"handler name", {.items = {image(1)}, .handlerName = mt}},
        {"handler's reserved fields", {.items = {image(1)}, .handlerName = std::string(12, '\0') + mt}},
        {"data reference URL",
         {.items = {image(1)}, .beforeIloc = dref(box("url ", cat({full(0), B("file:///home/"), m, zeros(1)})))}},
        {"data reference URN",
         {.items = {image(1)}, .beforeIloc = dref(box("urn ", cat({full(0), m, zeros(1), m, zeros(1)})))}},
        {"box beside dref", {.items = {image(1)}, .beforeIloc = box("dinf", box("vndr", m))}},
        {"entity group's tail",
         {.items = {image(1), image(2)},
          .beforeIloc = box("grpl", box("altr", cat({full(0), be32(7), be32(2), be32(1), be32(2), m})))}},
        {"primary item's tail", {.items = {image(1)}, .beforeIloc = box("pitm", cat({full(0), be16(1), m}))}},
        {"reference's tail",
         {.items = {image(1), image(2)},
          .beforeIloc = box("iref", cat({full(0), box("auxl", cat({be16(2), be16(1), be16(1), m}))}))}},
        {"iloc's tail",
         {.items = {image(1)}, .beforeIloc = box("iloc", cat({full(1), {0x44, 0}, be16(0), m})), .iloc = false}},
        {"unknown iinf entry",
         {.items = {image(1)}, .beforeIloc = box("iinf", cat({full(0), be16(1), box("vndr", m)})), .iinf = false}},
        // Properties: dropped kinds keep their place as "free" boxes.
        {"unknown property", withProps({box("vndr", m)})},
        {"free box in ipco", withProps({box("free", m)})},
        {"uuid box in ipco", withProps({box("uuid", cat({Bytes(16, 0x42), m}))})},
        {"size property's tail", withProps({box("ispe", cat({full(0), be32(64), be32(48), m}))})},
        {"pixel property's tail", withProps({box("pixi", cat({full(0), {1, 8}, m}))})},
        {"rotation's tail", withProps({box("irot", cat({{1}, m}))})},
        {"colour property with text, not a profile", withProps({box("colr", cat({B("prof"), m}))})},
        {"colour property of an unknown kind", withProps({box("colr", cat({B("vndr"), m}))})},
        {"nclx colour's tail", withProps({box("colr", cat({B("nclx"), {0, 1, 0, 1, 0, 1, 0x80}, m}))})},
        {"auxiliary type that is no URN", withProps({box("auxC", cat({full(0), m, zeros(1)}))}), {}, true},
        {"user description", withProps({box("udes", cat({full(0), m, zeros(3)}))}), {}, true},
        // Items and their data.
        {"item of an unknown type", {.items = {image(1), {2, "vndr", "", m}}, .primary = 1}},
        {"text item", {.items = {image(1), xmpItem(2, m, "text/plain")}, .primary = 1}},
        {"XMP item", {.items = {image(1), xmpItem(2, cat({kXMP, m}))}}},
        {"Exif item", {.items = {image(1), exif(2, cat({exifItem(tiffBE(6)), m}))}}},
        {"mdat bytes no item lists", {.items = {image(1), hiddenInMdat, image(2)}}},
        {"idat bytes no item lists", {.items = {image(1), inIdat, hiddenInIdat}}},
        {"second mdat", {.items = {image(1)}, .topLevel = box("mdat", m)}},
        {"second mdat after the first", {.items = {image(1)}}, box("mdat", m)},
        // Top-level boxes before, between and after the picture's boxes.
        {"vendor box after ftyp", {.items = {image(1)}, .afterFtyp = box("vndr", m)}},
        {"compatible brands", {.items = {image(1)}}, {}, false, true},
        {"free box after ftyp", {.items = {image(1)}, .afterFtyp = box("free", m)}},
        {"uuid box between meta and mdat", {.items = {image(1)}, .topLevel = uuidBox(m)}},
        {"free box between meta and mdat", {.items = {image(1)}, .topLevel = box("free", m)}},
        {"skip box after mdat", {.items = {image(1)}}, box("skip", m)},
        {"bytes after the last box", {.items = {image(1)}}, m},
        {"moof in a still image", {.items = {image(1)}, .topLevel = box("moof", box("traf", m))}},
        // Boxes inside "meta" and "moov".
        {"free box in meta", {.items = {image(1)}, .beforeIloc = box("free", m)}},
        {"xml box in meta", {.items = {image(1)}, .beforeIloc = box("xml ", cat({full(0), m}))}},
        {"unknown box in meta", {.items = {image(1)}, .beforeIloc = box("vndr", m)}, {}, true},
        {"unknown box in moov", {.items = {image(1)}, .topLevel = box("moov", box("vndr", m))}},
        {"track's handler, data reference and user data name", {.items = {image(1)}, .topLevel = box("moov", track)}},
        {"free box in a track", {.items = {image(1)}, .topLevel = box("moov", box("trak", box("free", m)))}},
        {"fragment of a sequence",
         {.items = {image(1)},
          .topLevel = cat({box("moov", box("mvex", zeros(8))),
                           box("moof", cat({box("mfhd", cat({full(0), be32(1)})),
                                            box("traf", cat({box("tfhd", cat({full(0), be32(1)})), box("vndr", m)})),
                                            box("free", m), box("udta", box("name", m))}))})}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        Bytes in = cat({buildHEIF(r.l).file, r.after});
        if (r.brands) {
            // ftyp grows by the marker cut to whole brands; every offset
            // after it moves, so the file is built with it in place.
            const Bytes brands(m.begin(), m.begin() + ptrdiff_t(m.size() / 4 * 4));
            layout l = r.l;
            l.afterFtyp = zeros(brands.size());
            in = buildHEIF(l).file;
            const Bytes grown = box("ftyp", cat({B("heic"), zeros(4), B("mif1heic"), brands}));
            std::copy(grown.begin(), grown.end(), in.begin());
        }
        ASSERT_TRUE(holdsPlanted(in));
        expectSameWhenKept(cleanHEIF, in);
        const CleanOutput out = cleanHEIF(in);
        if (r.refused) {
            EXPECT_TRUE(out.err.is(errHEIFUnsafe)) << (out.err.ok() ? "accepted" : out.err.text());
            continue;
        }
        ASSERT_TRUE(out.err.ok()) << out.err.text();
        EXPECT_FALSE(holdsPlanted(out.bytes));
        EXPECT_FALSE(labels(out.found).empty());
        const CleanOutput again = cleanHEIF(out.bytes);
        ASSERT_TRUE(again.err.ok()) << again.err.text();
        EXPECT_EQ(again.bytes, out.bytes);
        EXPECT_EQ(labels(again.found), std::vector<std::string>{});
    }
}

// A property a reader must understand cannot become padding: the picture
// would no longer open. Marked essential, an unknown property is refused
// rather than emptied.
TEST(HeifPlanted, EssentialPropertyIsRefusedNotEmptied) {
    testItem it = image(1);
    it.props = {box("vndr", B(kPlanted))};
    Bytes file = buildHEIF({.items = {it}, .primary = 1, .properties = true}).file;
    // Item 1's associations: 0x81 (shared), 0x82 (its size), 0x03 (the vendor box).
    const Bytes plain = {0x81, 0x82, 0x03};
    const auto at = std::search(file.begin(), file.end(), plain.begin(), plain.end());
    ASSERT_NE(at, file.end());
    EXPECT_TRUE(cleanHEIF(file).err.ok());
    at[2] = 0x83;
    const CleanOutput out = cleanHEIF(file);
    ASSERT_TRUE(out.err.is(errHEIFUnsafe)) << (out.err.ok() ? "accepted" : out.err.text());
    EXPECT_NE(out.err.text().find("essential property vndr"), std::string::npos) << out.err.text();
}

}  // namespace
}  // namespace brisdal::clean
