// The dates and user data of HEIF image sequences ("moov"), cleaned through
// cleanHEIF on small files built here. Each case gives the movie box as it
// is and as it must come out, both spelled out, so the expected bytes never
// come from the cleaner's own reading.
#include "formats/heif/heif_movie.h"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "byte_builders.h"
#include "formats/cleaners.h"
#include "formats/heif/heif_clean.h"
#include "keeping.h"

namespace brisdal::clean {
namespace {

using namespace std::literals;
using namespace fixture;

// 2021-06-01 12:00:00 and a day later, in seconds since 1904.
constexpr uint32_t kMade = 0xDCDBD1C0, kChanged = 0xDCDD2340;

// mvhd/tkhd/mdhd: version | flags | creation | modification | scale | duration | rest.
// The fields after the times are non-zero, so a write past them shows.
Bytes header(std::string_view type, uint8_t version, uint64_t made, uint64_t changed) {
    const Bytes rest(24, 0x11);
    if (version == 1) return box(type, cat({full(1), be64(made), be64(changed), be32(600), be64(1200), rest}));
    return box(type, cat({full(version), be32(uint32_t(made)), be32(uint32_t(changed)), be32(600), be32(1200), rest}));
}

// A text entry of movie user data: length | language | text.
Bytes textEntry(std::string_view type, std::string_view text) {
    return box(type, cat({be16(uint16_t(text.size())), be16(0x55C4), B(text)}));
}
// The same entry as the cleaner leaves it.
Bytes emptied(std::string_view type, size_t payload) { return box(type, zeros(payload)); }

const std::string kNam =
                      "\xA9"
                      "nam",
                  kDay =
                      "\xA9"
                      "day",
                  kXyz =
                      "\xA9"
                      "xyz",
                  kArt =
                      "\xA9"
                      "ART",
                  kCmt =
                      "\xA9"
                      "cmt",
                  kToo =
                      "\xA9"
                      "too";

// An item-list item holding one "data" box: type 1 (text) | locale | value.
Bytes item(std::string_view type, std::string_view value) {
    return box(type, box("data", cat({be32(1), be32(0), B(value)})));
}
Bytes handler(std::string_view kind) { return box("hdlr", cat({full(0), zeros(4), B(kind), zeros(12)})); }
// "keys": version | count | (size | namespace "mdta" | name) ...
Bytes keys(std::initializer_list<std::string_view> names) {
    Bytes entries;
    for (std::string_view n : names) append(entries, cat({be32(uint32_t(8 + n.size())), B("mdta"), B(n)}));
    return box("keys", cat({full(0), be32(uint32_t(names.size())), entries}));
}

const Bytes kXMP =
    B("<?xpacket begin='' id='W5M0MpCehiHzreSzNTczkc9d'?><x:xmpmeta xmlns:x='adobe:ns:meta/'>"
      "<rdf:RDF><rdf:Description dc:creator='Hans'/></rdf:RDF></x:xmpmeta><?xpacket end='w'?>");
Bytes xmpUUID(const Bytes& content) { return box("uuid", cat({Bytes(kXMPUUID, kXMPUUID + 16), content})); }

// One item of the still-image tables: a single extent at `offset` into the
// "mdat" payload, or into the "moov" box when `inMoov`.
struct testItem {
    uint16_t id = 1;
    std::string type = "hvc1";
    bool inMoov = false;
    uint32_t offset = 0;
    uint32_t length = 16;
};

// ftyp | meta{hdlr, iinf, iloc} | moov{body} | mdat (16 bytes of image data)
Bytes sequence(const Bytes& moovBody, const std::vector<testItem>& items = {testItem{}}) {
    const Bytes ftyp = box("ftyp", cat({B("msf1"), zeros(4), B("mif1msf1heic")}));
    const Bytes moov = box("moov", moovBody);
    auto build = [&](size_t moovAt, size_t mdatPayload) {
        Bytes infes, entries;
        for (const testItem& it : items) {
            append(infes, box("infe", cat({full(2), be16(it.id), be16(0), B(it.type), zeros(1)})));
            const uint32_t at = uint32_t(it.inMoov ? moovAt + it.offset : mdatPayload + it.offset);
            append(entries, cat({be16(it.id), be16(0), be16(0), be16(1), be32(at), be32(it.length)}));
        }
        const Bytes meta =
            box("meta", cat({full(0), handler("pict"), box("iinf", cat({full(0), be16(uint16_t(items.size())), infes})),
                             box("iloc", cat({full(1), {0x44, 0x00}, be16(uint16_t(items.size())), entries}))}));
        return cat({ftyp, meta, moov, box("mdat", Bytes(16, 0xAB))});
    };
    // Sizes do not depend on the offsets.
    const size_t moovAt = build(0, 0).size() - moov.size() - 24;
    return build(moovAt, moovAt + moov.size() + 8);
}

findings flagged(std::initializer_list<Flag> flags) {
    findings f = want(flags);
    f.anyMetadata = flags.size() > 0;
    return f;
}

// Metadata of no kind with a label of its own.
findings onlyMetadata() {
    findings f;
    f.anyMetadata = true;
    return f;
}

struct movieCase {
    const char* name;
    Bytes before, after;  // the "moov" payload
    findings found;
};

// Cleans each case's file and compares it with the file built from the
// expected movie box; the cleaned file then cleans to itself and says nothing,
// and the plan lists exactly the bytes that changed.
void expectCleaned(const std::vector<movieCase>& cases) {
    for (const movieCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes in = sequence(c.before);
        expectSameWhenKept(cleanHEIF, in);
        const CleanOutput out = cleanHEIF(in);
        ASSERT_TRUE(out.err.ok()) << out.err.text();
        EXPECT_EQ(out.bytes, sequence(c.after));
        EXPECT_EQ(out.found, c.found);

        heifPlan plan;
        ASSERT_TRUE(planHEIF(in, plan).ok());
        std::vector<byteRange> zeroed;
        findings f;
        ASSERT_TRUE(planHEIFMovie(in, plan, zeroed, f).ok());
        std::vector<bool> listed(in.size(), false);
        for (byteRange s : zeroed) {
            bool changes = false;
            for (int64_t i = s.start; i < s.end; ++i) {
                listed[size_t(i)] = true;
                changes |= in[size_t(i)] != 0;
            }
            EXPECT_TRUE(changes) << formatRange(s) << " is zero already";
        }
        for (size_t i = 0; i < in.size() && i < out.bytes.size(); ++i) {
            if (in[i] != out.bytes[i]) {
                EXPECT_TRUE(listed[i]) << "byte " << i << " changed outside the plan";
            }
        }

        const CleanOutput again = cleanHEIF(out.bytes);
        ASSERT_TRUE(again.err.ok()) << again.err.text();
        EXPECT_EQ(again.bytes, out.bytes);
        EXPECT_EQ(again.found, findings{});
    }
}

TEST(HeifMovie, TimesAreZeroed) {
    const Bytes media = box("hdlr", cat({full(0), zeros(4), B("pict"), zeros(13)}));
    expectCleaned({
        {"movie header, 32-bit times", header("mvhd", 0, kMade, kChanged), header("mvhd", 0, 0, 0),
         flagged({&findings::timestamp})},
        {"movie header, 64-bit times", header("mvhd", 1, 0x1'0000'0001, kChanged), header("mvhd", 1, 0, 0),
         flagged({&findings::timestamp})},
        {"only a modification time", header("mvhd", 0, 0, kChanged), header("mvhd", 0, 0, 0),
         flagged({&findings::timestamp})},
        {"track and media headers of two tracks",
         cat({header("mvhd", 0, 0, 0),
              box("trak", cat({header("tkhd", 0, kMade, kMade),
                               box("mdia", cat({header("mdhd", 1, kMade, kChanged), media}))})),
              box("trak", cat({header("tkhd", 1, kMade, 0), box("mdia", header("mdhd", 0, kMade, kMade))}))}),
         cat({header("mvhd", 0, 0, 0),
              box("trak", cat({header("tkhd", 0, 0, 0), box("mdia", cat({header("mdhd", 1, 0, 0), media}))})),
              box("trak", cat({header("tkhd", 1, 0, 0), box("mdia", header("mdhd", 0, 0, 0))}))}),
         flagged({&findings::timestamp})},
        // Version 2 has no known layout; a header outside its place is no
        // header, but a box no movie is read with there, and emptied.
        {"unknown version, misplaced headers",
         cat({header("mvhd", 2, kMade, kMade), box("trak", header("mvhd", 0, kMade, kMade)),
              header("tkhd", 0, kMade, kMade)}),
         cat({header("mvhd", 2, kMade, kMade), box("trak", emptied("mvhd", header("mvhd", 0, 0, 0).size() - 8)),
              emptied("tkhd", header("tkhd", 0, 0, 0).size() - 8)}),
         onlyMetadata()},
        {"zero times are no finding",
         cat({header("mvhd", 1, 0, 0), box("trak", header("tkhd", 0, 0, 0))}),
         cat({header("mvhd", 1, 0, 0), box("trak", header("tkhd", 0, 0, 0))}),
         {}},
    });
}

TEST(HeifMovie, UserDataIsEmptied) {
    const Bytes text = cat({textEntry(kXyz, "+48.8577+002.2950/"), textEntry(kDay, "2021-06-01T12:00:00+0200"),
                            textEntry(kNam, "Urlaub"), textEntry(kArt, "Hans Muster"), textEntry(kCmt, "geheim")});
    const Bytes textEmptied =
        cat({emptied(kXyz, 22), emptied(kDay, 28), emptied(kNam, 10), emptied(kArt, 15), emptied(kCmt, 10)});
    // "loci": version | language | name "" | role | longitude | latitude | altitude | body "" | notes ""
    const Bytes loci = box("loci", cat({full(0), be16(0x55C4), zeros(1), zeros(1), be32(0x00024B8F), be32(0x0030DB6A),
                                        be32(0), B("Earth"), zeros(2)}));
    const Bytes titl = box("titl", cat({full(0), be16(0x55C4), B("Urlaub"), zeros(1)}));
    const Bytes others = cat({box("name", B("Spur 1")), box("hnti", B("rtp sdp")), box("free", B("x"))});
    expectCleaned({
        {"text entries of the movie", box("udta", text), box("udta", textEmptied),
         flagged({&findings::gps, &findings::timestamp, &findings::caption, &findings::owner, &findings::comment})},
        // User data holds nothing a sequence is drawn with: a track's name
        // and boxes of other kinds are emptied too.
        {"mobile-phone boxes of a track and other boxes", box("trak", box("udta", cat({loci, others, titl}))),
         box("trak", box("udta", cat({emptied("loci", loci.size() - 8), emptied("name", 6), emptied("hnti", 7),
                                      emptied("free", 1), emptied("titl", titl.size() - 8)}))),
         flagged({&findings::gps, &findings::caption})},
        // Only a language, or blanks: emptied, named as metadata of no kind.
        {"entries without text",
         box("udta", cat({box(kNam, cat({be16(0), be16(0x55C4)})), textEntry(kCmt, " \n "),
                          box("titl", cat({full(0), be16(0x55C4), zeros(1)}))})),
         box("udta", cat({emptied(kNam, 4), emptied(kCmt, 7), emptied("titl", 7)})), onlyMetadata()},
        {"emptied entries", box("udta", textEmptied), box("udta", textEmptied), {}},
    });
}

TEST(HeifMovie, ItemListsAreEmptied) {
    const Bytes tags = cat({item(kArt, "Hans"), item(kToo, "Werkzeug 2.1"), item("covr", "\xFF\xD8\xFF")});
    // Items of a keyed list are numbered after the keys, from 1.
    const Bytes keyNames =
        keys({"com.apple.quicktime.location.ISO6709", "com.apple.quicktime.make", "com.apple.quicktime.creationdate"});
    const Bytes keyed = cat({item("\0\0\0\x01"sv, "+48.85+002.29/"), item("\0\0\0\x03"sv, "2021-06-01")});
    // Size kept, key number and payload zeroed.
    const Bytes keyedEmptied = cat({be32(38), zeros(34), be32(34), zeros(30)});
    expectCleaned({
        {"tag list in user data", box("udta", box("meta", cat({full(0), handler("mdir"), box("ilst", tags)}))),
         box("udta", box("meta", cat({full(0), handler("mdir"),
                                      box("ilst", cat({emptied(kArt, 20), emptied(kToo, 28), emptied("covr", 19)}))}))),
         flagged({&findings::owner, &findings::software, &findings::thumbnail})},
        // QuickTime's "meta" has no version and flags.
        {"keyed list in the movie", box("meta", cat({handler("mdta"), keyNames, box("ilst", keyed)})),
         box("meta", cat({handler("mdta"), keyNames, box("ilst", keyedEmptied)})),
         flagged({&findings::gps, &findings::timestamp})},
        {"keyed list naming one key again and again",
         box("meta", cat({handler("mdta"), keyNames,
                          box("ilst", cat({item("\0\0\0\x02"sv, "Cam"), item("\0\0\0\x01"sv, "+48.85+002.29/"),
                                           item("\0\0\0\x02"sv, "Cam")}))})),
         box("meta", cat({handler("mdta"), keyNames,
                          box("ilst", cat({be32(27), zeros(23), be32(38), zeros(34), be32(27), zeros(23)}))})),
         flagged({&findings::gps, &findings::camera})},
        {"list under another handler stays",
         box("udta", box("meta", cat({full(0), handler("pict"), box("ilst", tags)}))),
         box("udta", box("meta", cat({full(0), handler("pict"), box("ilst", tags)}))),
         {}},
    });
}

TEST(HeifMovie, XMPIsZeroed) {
    const size_t n = kXMP.size();
    expectCleaned({
        {"XMP_ box in user data", box("udta", box("XMP_", kXMP)), box("udta", box("XMP_", zeros(n))),
         flagged({&findings::xmp, &findings::owner})},
        {"xml box in a tag list's meta",
         box("udta", box("meta", cat({full(0), handler("mdir"), box("xml ", cat({full(0), kXMP}))}))),
         box("udta", box("meta", cat({full(0), handler("mdir"), box("xml ", cat({full(0), zeros(n)}))}))),
         flagged({&findings::xmp, &findings::owner})},
        {"uuid box in a track and in the movie", cat({box("trak", xmpUUID(kXMP)), xmpUUID(kXMP)}),
         cat({box("trak", xmpUUID(zeros(n))), xmpUUID(zeros(n))}), flagged({&findings::xmp, &findings::owner})},
        {"no packet, no change",
         cat({box("udta", box("XMP_", B("hello"))), xmpUUID(B("vendor bytes"))}),
         cat({box("udta", box("XMP_", B("hello"))), xmpUUID(B("vendor bytes"))}),
         {}},
    });
}

// Damage inside "moov" ends the reading of one box list; what was read
// before it is cleaned, what lies behind it is not touched or reported.
TEST(HeifMovie, DamagedBoxesReportLess) {
    const Bytes dated = header("mvhd", 0, kMade, kMade), clean = header("mvhd", 0, 0, 0);
    const Bytes nam = textEntry(kNam, "Urlaub");
    // 00 00 03 E8 'udta' ...: a box claiming 1000 bytes
    const Bytes tooLong = cat({be32(1000), B("udta"), textEntry(kCmt, "geheim")});
    const Bytes tinyBox = cat({be32(3), B(kCmt), B("geheim")});
    const Bytes keyedItem = item("\0\0\0\x02"sv, "+48.85+002.29/");
    expectCleaned({
        {"box past the movie's end after a header", cat({dated, tooLong}), cat({clean, tooLong}),
         flagged({&findings::timestamp})},
        {"box of size 3 in user data", cat({box("udta", cat({nam, tinyBox})), dated}),
         cat({box("udta", cat({emptied(kNam, 10), tinyBox})), clean}),
         flagged({&findings::caption, &findings::timestamp})},
        {"headers cut short",
         cat({box("mvhd", cat({full(1), be64(kMade)})), box("trak", box("tkhd", {0, 0}))}),
         cat({box("mvhd", cat({full(1), be64(kMade)})), box("trak", box("tkhd", {0, 0}))}),
         {}},
        // Size 0: the box runs to the end of its list, here the user data.
        {"size-0 entry", box("udta", cat({be32(0), B(kXyz), be16(4), be16(0), B("+48/")})),
         box("udta", cat({be32(0), B(kXyz), zeros(8)})), flagged({&findings::gps})},
        // Key 2 is past the keys that fit: the item is still emptied, named by no key.
        {"keys count beyond its box",
         box("meta", cat({handler("mdta"), box("keys", cat({full(0), be32(1000), be32(13), B("mdtamodel")})),
                          box("ilst", keyedItem)})),
         box("meta", cat({handler("mdta"), box("keys", cat({full(0), be32(1000), be32(13), B("mdtamodel")})),
                          box("ilst", cat({be32(38), zeros(34)}))})),
         onlyMetadata()},
        {"data box past its item",
         box("udta", box("meta", cat({full(0), handler("mdir"),
                                      box("ilst", box(kArt, cat({be32(99), B("data"), B("Hans")})))}))),
         box("udta", box("meta", cat({full(0), handler("mdir"), box("ilst", box(kArt, zeros(12)))}))), onlyMetadata()},
        {"meta shorter than its version", box("udta", box("meta", {0, 0})), box("udta", box("meta", {0, 0})), {}},
        {"empty movie", {}, {}, {}},
    });
}

// `depth` boxes of one type, each holding the next and the last holding `inner`.
Bytes nested(std::string_view type, int depth, const Bytes& inner) {
    Bytes b;
    b.reserve(size_t(depth) * 8 + inner.size());
    for (int i = 0; i < depth; ++i) {
        append(b, be32(uint32_t(8 * (depth - i) + inner.size())));
        append(b, viewOf(type));
    }
    append(b, inner);
    return b;
}

TEST(HeifMovie, NestingIsNotFollowed) {
    // Tracks in tracks and user data in user data are not where headers and
    // entries stand, but boxes a movie is not read with, emptied; a deep
    // nest costs no stack.
    const Bytes deepTracks = nested("trak", 50000, header("tkhd", 0, kMade, kMade));
    const Bytes deepUserData = nested("udta", 50000, textEntry(kNam, "Urlaub"));
    const Bytes deepMeta = nested("meta", 50000, cat({handler("mdir"), box("ilst", item(kArt, "Hans"))}));
    expectCleaned({
        {"tracks in tracks", deepTracks, box("trak", emptied("trak", deepTracks.size() - 16)), onlyMetadata()},
        {"user data in user data", deepUserData, box("udta", emptied("udta", deepUserData.size() - 16)),
         onlyMetadata()},
        {"meta in meta", box("udta", deepMeta), box("udta", deepMeta), {}},
    });
}

TEST(HeifMovie, WritesStayClearOfItemData) {
    // Image data in a box the movie keeps as it is ("mvex"), after the times.
    const Bytes movie = cat({header("mvhd", 0, kMade, kMade), box("mvex", Bytes(16, 0x22))});
    const uint32_t times = 8 + 8 + 4;  // moov header, mvhd header, version and flags
    const uint32_t spare = uint32_t(8 + header("mvhd", 0, 0, 0).size() + 8);  // the "mvex" payload
    const size_t moovAt = sequence(movie).size() - 24 - 8 - movie.size();
    const Bytes exifBlock = cat({be32(6), B("Exif"), zeros(2), B("MM\0*"sv), be32(8), be16(0), be32(0)});
    const Bytes withExif = cat({header("mvhd", 0, kMade, kMade), box("free", exifBlock)});
    const std::string u(errHEIFUnsafe.name);
    struct row {
        const char* name;
        Bytes file;
        std::string refusal;  // "" = cleaned
    } rows[] = {
        {"image data over the times", sequence(movie, {{.inMoov = true, .offset = times + 7, .length = 1}}),
         "overlap {" + std::to_string(moovAt + times) + " " + std::to_string(moovAt + times + 8) + "} with {"},
        {"image data elsewhere in the movie",
         sequence(movie, {{}, {.id = 2, .inMoov = true, .offset = spare, .length = 16}}), ""},
        {"Exif item inside the movie",
         sequence(
             withExif,
             {{}, {.id = 2, .type = "Exif", .inMoov = true, .offset = spare, .length = uint32_t(exifBlock.size())}}),
         "item 2 {"},
        {"zeroed Exif item inside the movie",
         sequence(cat({header("mvhd", 0, kMade, kMade), box("free", zeros(24))}),
                  {{}, {.id = 2, .type = "Exif", .inMoov = true, .offset = spare, .length = 24}}),
         ""},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        expectSameWhenKept(cleanHEIF, r.file);
        const CleanOutput out = cleanHEIF(r.file);
        if (r.refusal.empty()) {
            ASSERT_TRUE(out.err.ok()) << out.err.text();
            EXPECT_EQ(out.found, flagged({&findings::timestamp}));
            continue;
        }
        EXPECT_TRUE(out.err.is(errHEIFUnsafe));
        EXPECT_EQ(out.err.text().rfind(u + ": " + r.refusal, 0), 0u) << out.err.text();
        EXPECT_TRUE(out.bytes.empty());
        EXPECT_EQ(out.found, findings{});
    }
}

// A removed item's data that is also a sample of a track (a frame, or the
// picture of a thumbnail track) would break the sequence when zeroed.
TEST(HeifMovie, WritesStayClearOfSamples) {
    // Item 1, a picture, is the first 8 bytes of "mdat"; item 2, a "mime"
    // item that holds no picture and is removed, the last 8.
    const std::vector<testItem> items = {{.length = 8}, {.id = 2, .type = "mime", .offset = 8, .length = 8}};
    auto track = [](const Bytes& tables) { return box("trak", box("mdia", box("minf", box("stbl", tables)))); };
    auto stsc = [](std::initializer_list<std::pair<uint32_t, uint32_t>> runs) {
        Bytes p = cat({full(0), be32(uint32_t(runs.size()))});
        for (auto [first, perChunk] : runs) append(p, cat({be32(first), be32(perChunk), be32(1)}));
        return box("stsc", p);
    };
    auto stco = [](std::initializer_list<uint32_t> at) {
        Bytes p = cat({full(0), be32(uint32_t(at.size()))});
        for (uint32_t a : at) append(p, be32(a));
        return box("stco", p);
    };
    const Bytes sizes88 = box("stsz", cat({full(0), be32(0), be32(2), be32(8), be32(8)}));
    // The tables, given where the "mdat" payload starts.
    using tables = std::function<Bytes(uint32_t)>;
    struct row {
        const char* name;
        tables make;
        bool refused;
    } rows[] = {
        {"one chunk of two samples",
         [&](uint32_t m) {
             return cat({stco({m}), stsc({{1, 2}}), sizes88});
         },
         true},
        {"two chunks in one run",
         [&](uint32_t m) {
             return cat({stco({m, m + 8}), stsc({{1, 1}}), sizes88});
         },
         true},
        {"two chunks in two runs",
         [&](uint32_t m) {
             return cat({stco({m, m + 8}), stsc({{1, 1}, {2, 1}}), sizes88});
         },
         true},
        {"64-bit chunk offsets",
         [&](uint32_t m) {
             return cat({box("co64", cat({full(0), be32(1), be64(m)})), stsc({{1, 2}}), sizes88});
         },
         true},
        {"one size for all",
         [&](uint32_t m) {
             return cat({stco({m}), stsc({{1, 2}}), box("stsz", cat({full(0), be32(8), be32(2)}))});
         },
         true},
        {"4-bit sizes",
         [&](uint32_t m) {
             return cat({stco({m}), stsc({{1, 2}}), box("stz2", cat({full(0), zeros(3), {4}, be32(2), {0x88}}))});
         },
         true},
        {"16-bit sizes",
         [&](uint32_t m) {
             return cat(
                 {stco({m}), stsc({{1, 2}}), box("stz2", cat({full(0), zeros(3), {16}, be32(2), be16(8), be16(8)}))});
         },
         true},
        {"only the picture is a sample",
         [&](uint32_t m) {
             return cat({stco({m}), stsc({{1, 1}}), sizes88});
         },
         false},
        {"chunk past the file",
         [&](uint32_t m) {
             return cat({stco({m + 100}), stsc({{1, 2}}), sizes88});
         },
         false},
        {"sizes cut short",
         [&](uint32_t m) {
             return cat({stco({m}), stsc({{1, 2}}), box("stsz", cat({full(0), be32(0), be32(2), be32(8)}))});
         },
         false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        // The "mdat" payload is the last 16 bytes, whatever the tables say.
        const uint32_t mdat = uint32_t(sequence(track(r.make(0)), items).size() - 16);
        const Bytes in = sequence(track(r.make(mdat)), items);
        expectSameWhenKept(cleanHEIF, in);
        const CleanOutput out = cleanHEIF(in);
        if (!r.refused) {
            ASSERT_TRUE(out.err.ok()) << out.err.text();
            EXPECT_EQ(Bytes(out.bytes.end() - 8, out.bytes.end()), zeros(8));
            continue;
        }
        ASSERT_TRUE(out.err.is(errHEIFUnsafe)) << (out.err.ok() ? "accepted" : out.err.text());
        EXPECT_NE(out.err.text().find("write {" + std::to_string(mdat + 8) + " " + std::to_string(mdat + 16) +
                                      "} into the samples"),
                  std::string::npos)
            << out.err.text();
    }
}

// Bytes of "mdat" that neither an item nor a track lists are zeroed; a
// track's samples are listed, and where its tables cannot be read to their
// end, where its samples lie is not known and nothing is zeroed.
TEST(HeifMovie, UnlistedBytesAndTheTracks) {
    const std::vector<testItem> items = {{.length = 8}};  // the picture: the first 8 of the 16 bytes
    auto track = [](const Bytes& tables) { return box("trak", box("mdia", box("minf", box("stbl", tables)))); };
    auto tables = [](uint32_t at, uint32_t samples, const Bytes& sizes) {
        return cat({box("stco", cat({full(0), be32(1), be32(at)})),
                    box("stsc", cat({full(0), be32(1), be32(1), be32(samples), be32(1)})),
                    box("stsz", cat({full(0), be32(0), be32(samples), sizes}))});
    };
    using movie = std::function<Bytes(uint32_t)>;
    struct row {
        const char* name;
        movie make;  // the "moov" payload, given where the "mdat" payload starts
        bool zeroed;
    } rows[] = {
        {"no track", [](uint32_t) { return header("mvhd", 0, 0, 0); }, true},
        {"a track of no tables",
         [&](uint32_t) {
             return box("trak", box("tkhd", cat({full(0), zeros(80)})));
         },
         true},
        {"a track whose sample is those bytes", [&](uint32_t m) { return track(tables(m + 8, 1, be32(8))); }, false},
        {"a track whose sizes are cut short", [&](uint32_t m) { return track(tables(m, 2, be32(8))); }, false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        const uint32_t mdat = uint32_t(sequence(r.make(0), items).size() - 16);
        const Bytes in = sequence(r.make(mdat), items);
        const CleanOutput out = cleanHEIF(in);
        ASSERT_TRUE(out.err.ok()) << out.err.text();
        EXPECT_EQ(Bytes(out.bytes.end() - 16, out.bytes.end() - 8), Bytes(8, 0xAB));
        EXPECT_EQ(Bytes(out.bytes.end() - 8, out.bytes.end()), r.zeroed ? zeros(8) : Bytes(8, 0xAB));
    }
}

TEST(HeifMovie, BrokenTopLevelIsRefused) {
    // A movie box claiming more than the file holds breaks the box tree of
    // the whole file, unlike damage inside it.
    Bytes file = sequence(header("mvhd", 0, kMade, kMade));
    const size_t moovAt = file.size() - 24 - 8 - header("mvhd", 0, 0, 0).size();
    ASSERT_EQ(std::string(file.begin() + long(moovAt) + 4, file.begin() + long(moovAt) + 8), "moov");
    file[moovAt + 2] = 0x10;
    EXPECT_TRUE(cleanHEIF(file).err.is(errHEIFUnsafe));
}

// A sequence without any item tables (only "ftyp", "moov" and "mdat") is a
// valid file; it was refused for want of an "iloc".
TEST(HeifMovie, SequenceWithoutItemTablesIsCleaned) {
    const Bytes ftyp = box("ftyp", cat({B("msf1"), zeros(4), B("msf1iso8")}));
    const Bytes mdat = box("mdat", Bytes(16, 0xAB));
    const Bytes file = cat({ftyp, box("moov", header("mvhd", 0, kMade, kChanged)), mdat});
    const CleanOutput out = cleanHEIF(file);
    ASSERT_TRUE(out.err.ok()) << out.err.text();
    // No track lists the bytes of "mdat": nothing reads them, and they go.
    EXPECT_EQ(out.bytes, cat({ftyp, box("moov", header("mvhd", 0, 0, 0)), box("mdat", zeros(16))}));
    EXPECT_TRUE(out.found.timestamp);
    // Neither tables nor a movie: nothing to go by, as before.
    EXPECT_TRUE(cleanHEIF(cat({ftyp, mdat})).err.is(errHEIFUnsafe));
}

}  // namespace
}  // namespace brisdal::clean
