// HDR photos: a gain-map JPEG behind the primary, found through the primary's
// multi-picture index. Every fixture is built here byte by byte; the cleaned
// files are read back with a reader of the index written for these tests.
#include <array>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "byte_builders.h"
#include "formats/cleaners.h"
#include "formats/exif.h"
#include "formats/jpeg/jpeg.h"
#include "formats/xmp.h"
#include "keeping.h"
#include "planted.h"

using namespace brisdal;
using namespace brisdal::clean;
using namespace brisdal::clean::fixture;
using namespace std::string_literals;
using namespace std::string_view_literals;

namespace {

std::string text(ByteView b) { return std::string(textOf(b)); }
bool has(ByteView b, std::string_view s) { return textOf(b).find(s) != std::string_view::npos; }

const Bytes SOI = {0xFF, 0xD8};
const Bytes EOI = {0xFF, 0xD9};
const Bytes DQT = seg(0xDB, "\x00qtable"s);
const Bytes SOF = seg(0xC0, "\x08\x00\x02\x00\x02\x01\x01\x11\x00"s);
// One DC table of one code: a count of 1 for length 1, then its value.
const Bytes DHT = seg(0xC4, cat({B("\x00\x01"s), zeros(15), B("\x05"s)}));

// Tables, a scan whose data is `data`, and the end of image.
Bytes body(std::string_view data) { return cat({DQT, SOF, DHT, seg(0xDA, "\x01\x01\x00\x00\x3F\x00"s), B(data), EOI}); }
const std::string kPrimaryScan = "primary\xFF\x00scan\xFF\xD0"s + "data";
const std::string kGainMapScan = "gain\xFF\x00map\xFF\xD1"s + "bytes";

Bytes xmp(const std::string& packet) { return seg(0xE1, "http://ns.adobe.com/xap/1.0/\0"s + packet); }
Bytes iso(const Bytes& rest) { return seg(0xE2, cat({B("urn:iso:std:iso:ts:21496:-1\0"s), rest})); }
// The version alone: minimum 0, writer 0.
const Bytes ISO_VERSION = iso(zeros(4));
// One channel, common denominator (flags 0x08): denominator, base and
// alternate headroom, then min, max, gamma, base and alternate offsets.
const Bytes ISO_METADATA = iso(
    cat({zeros(4), Bytes{0x08}, be32(1000), be32(0), be32(2300), be32(0), be32(2300), be32(1000), be32(16), be32(16)}));
const Bytes JFIF = seg(0xE0, "JFIF\0\x01\x02\x00\x00\x01\x00\x01\x00\x00"s);
const Bytes ICC = seg(0xE2, cat({B("ICC_PROFILE\0\x01\x01"s), be32(132), zeros(32), B("acsp"), zeros(88), be32(0)}));
const Bytes COMMENT = seg(0xFE, "Erika's holiday");
// Little-endian EXIF: Make "Cam" in the main directory.
const Bytes EXIF_MAKE = seg(0xE1, cat({B("Exif\0\0"s), tiffWithMake(1)}));

const std::string kRDF = R"(xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#")";

// The primary's packet: version and directory, with a video item and private
// properties around them.
std::string primaryPacket(uint32_t gainMapLength, bool video) {
    std::string items =
        R"(<rdf:li rdf:parseType="Resource"><Container:Item Item:Semantic="Primary" Item:Mime="image/jpeg"/></rdf:li>)"
        R"(<rdf:li rdf:parseType="Resource"><Container:Item Item:Semantic="GainMap" Item:Mime="image/jpeg" Item:Length=")" +
        std::to_string(gainMapLength) + R"("/></rdf:li>)";
    if (video)
        items +=
            R"(<rdf:li rdf:parseType="Resource"><Container:Item Item:Semantic="MotionPhoto" Item:Mime="video/mp4" Item:Length="12"/></rdf:li>)";
    return R"(<x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:RDF )" + kRDF +
           R"(><rdf:Description xmlns:hdrgm="http://ns.adobe.com/hdr-gain-map/1.0/" xmlns:Container="http://ns.google.com/photos/1.0/container/" xmlns:Item="http://ns.google.com/photos/1.0/container/item/" xmlns:dc="http://purl.org/dc/elements/1.1/" xmlns:exif="http://ns.adobe.com/exif/1.0/" hdrgm:Version="1.0" exif:GPSLatitude="52,30N"><Container:Directory><rdf:Seq>)" +
           items +
           R"(</rdf:Seq></Container:Directory><dc:creator>Erika</dc:creator></rdf:Description></rdf:RDF></x:xmpmeta>)";
}
const std::string kGainMapPacket =
    R"(<x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:RDF )" + kRDF +
    R"(><rdf:Description xmlns:hdrgm="http://ns.adobe.com/hdr-gain-map/1.0/" xmlns:xmp="http://ns.adobe.com/xap/1.0/" hdrgm:Version="1.0" hdrgm:GainMapMax="2.3" hdrgm:HDRCapacityMax="2.3" xmp:CreateDate="2024-05-01" xmp:CreatorTool="Erika's phone"/></rdf:RDF></x:xmpmeta>)";
const std::string kApplePacket =
    R"(<x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:RDF )" + kRDF +
    R"(><rdf:Description xmlns:HDRGainMap="http://ns.apple.com/HDRGainMap/1.0/" xmlns:apdi="http://ns.apple.com/pixeldatainfo/1.0/" xmlns:photoshop="http://ns.adobe.com/photoshop/1.0/"><HDRGainMap:HDRGainMapVersion>65536</HDRGainMap:HDRGainMapVersion><apdi:AuxiliaryImageType>urn:com:apple:photo:2020:aux:hdrgainmap</apdi:AuxiliaryImageType><photoshop:Credit>Erika</photoshop:Credit></rdf:Description></rdf:RDF></x:xmpmeta>)";

// A big-endian EXIF as iPhones write it: Make in the main directory, the
// EXIF directory with the maker note, whose directory (offsets from its
// start) holds a run time (private), HDRHeadroom and HDRGain.
//   tiff 0   MM 00 2A, main at 8
//        8   2 entries: 010F ASCII 4 "App", 8769 LONG 1 -> 38; next 0
//        38  1 entry: 927C UNDEFINED n -> 56; next 0
//        56  "Apple iOS" 00 00 01 "MM" | 3 entries | next 0 | values
const Bytes kHeadroom = cat({be32(2345), be32(1000)});
const Bytes kGain = cat({be32(7), be32(100)});
Bytes appleExif() {
    const Bytes note =
        cat({B("Apple iOS\0\0\x01MM"s), be16(3), be16(0x0003), be16(7), be32(4), B("RUNT"),  // run time, inline
             be16(0x0021), be16(10), be32(1), be32(14 + 2 + 36 + 4),                         // headroom
             be16(0x0030), be16(10), be32(1), be32(14 + 2 + 36 + 12),                        // gain
             be32(0), kHeadroom, kGain});
    const Bytes tiff = cat({B("MM\0\x2A"s), be32(8), be16(2), be16(0x010F), be16(2), be32(4), B("App\0"s), be16(0x8769),
                            be16(4), be32(1), be32(38), be32(0), be16(1), be16(0x927C), be16(7),
                            be32(uint32_t(note.size())), be32(56), be32(0), note});
    return seg(0xE1, cat({B("Exif\0\0"s), tiff}));
}

// An MPF APP2 in either byte order with one 16-byte entry per picture:
//   "MPF" 00 | header, first directory at 8 | 3 entries: B000 "0100",
//   B001 count, B002 -> 50 | next 0 | entries (attribute, size, offset, 0, 0)
struct MPE {
    uint32_t attribute, size, offset;
};
constexpr size_t mpfSegmentSize(size_t n) { return 4 + 4 + 50 + 16 * n; }
Bytes mpf(const std::vector<MPE>& es, bool little) {
    Bytes t;
    auto u16 = [&](uint16_t v) { little ? putLE16(t, v) : putBE16(t, v); };
    auto u32 = [&](uint32_t v) { little ? putLE32(t, v) : putBE32(t, v); };
    append(t, viewOf(little ? "II" : "MM"));
    u16(42);
    u32(8);
    u16(3);
    u16(0xB000), u16(7), u32(4), append(t, viewOf("0100"));
    u16(0xB001), u16(4), u32(1), u32(uint32_t(es.size()));
    u16(0xB002), u16(7), u32(uint32_t(16 * es.size())), u32(50);
    u32(0);
    for (const MPE& e : es) u32(e.attribute), u32(e.size), u32(e.offset), u16(0), u16(0);
    return seg(0xE2, cat({B("MPF\0"s), t}));
}

// A multi-picture file: SOI, `before`, the index, `after`, the primary's
// body; then `pictures` in order and `tail`. `tweak` may spoil the entries.
Bytes multiPicture(const std::vector<Bytes>& beforeIndex, const std::vector<Bytes>& afterIndex,
                   const std::vector<Bytes>& pictures, const Bytes& tail = {}, bool little = false,
                   const std::function<void(std::vector<MPE>&)>& tweak = {}, const Bytes& behindTables = {}) {
    Bytes before, after;
    for (const Bytes& b : beforeIndex) append(before, b);
    for (const Bytes& b : afterIndex) append(after, b);
    const size_t n = 1 + pictures.size();
    Bytes primaryBody = body(kPrimaryScan);
    primaryBody.insert(primaryBody.begin() + ptrdiff_t(DQT.size()), behindTables.begin(), behindTables.end());
    const size_t mpfAt = 2 + before.size();
    const uint32_t primarySize = uint32_t(mpfAt + mpfSegmentSize(n) + after.size() + primaryBody.size());
    std::vector<MPE> es = {{0x20030000, primarySize, 0}};
    size_t at = primarySize;
    for (const Bytes& p : pictures) {
        es.push_back({0x00000000, uint32_t(p.size()), uint32_t(at - (mpfAt + 8))});
        at += p.size();
    }
    if (tweak) tweak(es);
    Bytes f = cat({SOI, before, mpf(es, little), after, primaryBody});
    EXPECT_EQ(f.size(), primarySize);
    for (const Bytes& p : pictures) append(f, p);
    append(f, tail);
    return f;
}

Bytes gainMap(const std::vector<Bytes>& headers) {
    Bytes g = SOI;
    for (const Bytes& h : headers) append(g, h);
    append(g, body(kGainMapScan));
    return g;
}

// The index as this test reads it: both byte orders, entries of tag B002.
struct ReadMPF {
    bool ok = false;
    size_t base = 0;  // file position of the TIFF header
    std::vector<MPE> entries;
};
ReadMPF readMPF(ByteView file, const JpegParse& p) {
    ReadMPF m;
    for (const jseg& s : p.segs) {
        const ByteView pl = jpegPayload(s.raw);
        if (s.marker != 0xE2 || !textOf(pl).starts_with("MPF\0"sv)) continue;
        const ByteView t = pl.subspan(4);
        m.base = size_t(t.data() - file.data());
        const bool le = t[0] == 'I';
        auto u16 = [&](size_t o) { return le ? uint16_t(t[o] | t[o + 1] << 8) : uint16_t(t[o] << 8 | t[o + 1]); };
        auto u32 = [&](size_t o) {
            return le ? uint32_t(t[o] | t[o + 1] << 8 | t[o + 2] << 16 | uint32_t(t[o + 3]) << 24)
                      : uint32_t(uint32_t(t[o]) << 24 | t[o + 1] << 16 | t[o + 2] << 8 | t[o + 3]);
        };
        const size_t dir = u32(4);
        for (size_t k = 0; k < u16(dir); ++k) {
            const size_t e = dir + 2 + 12 * k;
            if (u16(e) != 0xB002) continue;
            const size_t count = u32(e + 4), off = u32(e + 8);
            for (size_t i = 0; i < count / 16; ++i)
                m.entries.push_back({u32(off + 16 * i), u32(off + 16 * i + 4), u32(off + 16 * i + 8)});
            m.ok = true;
        }
        return m;
    }
    return m;
}

ByteView scanOf(const JpegParse& p) {
    for (const jseg& s : p.segs) {
        if (s.marker == 0xDA) return s.raw;
    }
    return {};
}

const Flag any = &findings::anyMetadata;
const Flag hdr = &findings::hdr;

struct Case {
    const char* name;
    Bytes in;
    findings found;
    bool kept;                    // a gain map behind the primary
    const char* xmpHas = "";      // in the primary's written XMP
    const char* gainMapHas = "";  // in the gain map's written XMP
};

// What must hold of a cleaned HDR photo: the index points at the gain map as
// written, the gain map's scan is the input's, only the allowed segments
// remain in either picture, and cleaning again changes nothing.
void checkKept(const Case& c, const CleanOutput& o) {
    const JpegParse primary = parseJPEG(o.bytes);
    ASSERT_TRUE(primary.err.ok());
    ASSERT_FALSE(primary.trailer.empty());
    const ReadMPF m = readMPF(o.bytes, primary);
    ASSERT_TRUE(m.ok);
    ASSERT_EQ(m.entries.size(), 2u);
    const size_t primarySize = o.bytes.size() - primary.trailer.size();
    EXPECT_EQ(m.entries[0].size, primarySize);
    EXPECT_EQ(m.entries[0].offset, 0u);
    EXPECT_EQ(m.base + m.entries[1].offset, primarySize);
    EXPECT_EQ(m.entries[1].size, primary.trailer.size());
    const JpegParse g = parseJPEG(primary.trailer);
    ASSERT_TRUE(g.err.ok());
    EXPECT_TRUE(g.trailer.empty());
    EXPECT_EQ(text(scanOf(g)), text(seg(0xDA, "\x01\x01\x00\x00\x3F\x00"s)) + kGainMapScan);
    EXPECT_EQ(text(scanOf(primary)), text(seg(0xDA, "\x01\x01\x00\x00\x3F\x00"s)) + kPrimaryScan);

    bool primaryXMP = false, gainMapXMP = false;
    for (const jseg& s : primary.segs) {
        const ByteView pl = jpegPayload(s.raw);
        EXPECT_NE(s.marker, 0xFE);
        if (s.marker == 0xE1 && has(pl, "http://ns.adobe.com/xap/1.0/")) {
            primaryXMP = true;
            EXPECT_TRUE(has(pl, c.xmpHas)) << text(pl);
            // The directory gives the gain map's length as written.
            if (has(pl, "Item:Length")) {
                EXPECT_TRUE(has(pl, "Item:Length=\"" + std::to_string(primary.trailer.size()) + "\"")) << text(pl);
            }
            for (const char* p : {"Erika", "MotionPhoto", "GPS", "creator"}) EXPECT_FALSE(has(pl, p)) << p;
        } else if (s.marker == 0xE1) {
            int orientation = 0;
            EXPECT_TRUE(isOwnTIFF(pl.subspan(6), orientation));
        }
        if (s.marker == 0xE2) {
            EXPECT_TRUE(textOf(pl).starts_with("ICC_PROFILE") || isOwnMPF(pl) ||
                        isoGainMapSegment(pl) == IsoGainMap::version);
        }
    }
    EXPECT_EQ(primaryXMP, *c.xmpHas != 0);
    for (const jseg& s : g.segs) {
        const ByteView pl = jpegPayload(s.raw);
        const bool meta = (s.marker >= 0xE0 && s.marker <= 0xEF) || s.marker == 0xFE;
        EXPECT_TRUE(!meta || s.marker == 0xE0 || s.marker == 0xE1 || s.marker == 0xE2 || s.marker == 0xEE)
            << int(s.marker);
        if (s.marker == 0xE1) {
            ASSERT_TRUE(has(pl, "http://ns.adobe.com/xap/1.0/"));
            gainMapXMP = true;
            EXPECT_TRUE(has(pl, c.gainMapHas)) << text(pl);
            for (const char* p : {"Erika", "2024", "photoshop", "xmp:"}) EXPECT_FALSE(has(pl, p)) << p;
        }
        if (s.marker == 0xE2) {
            EXPECT_EQ(isoGainMapSegment(pl), IsoGainMap::metadata);
        }
    }
    EXPECT_EQ(gainMapXMP, *c.gainMapHas != 0);

    // Cleaned again: the same bytes, and nothing to report but what stays.
    const CleanOutput again = cleanJPEG(o.bytes);
    ASSERT_TRUE(again.err.ok());
    EXPECT_EQ(again.bytes, o.bytes);
    findings stays;
    stays.hdr = true;
    stays.colorProfile = c.found.colorProfile;
    // Orientation 1 is not written back (without Apple numbers).
    stays.orientation = c.found.orientation >= 2 ? c.found.orientation : 0;
    EXPECT_EQ(again.found, stays);
}

void check(const Case& c) {
    SCOPED_TRACE(c.name);
    expectSameWhenKept(cleanJPEG, c.in);
    const CleanOutput o = cleanJPEG(c.in);
    ASSERT_TRUE(o.err.ok()) << o.err.text();
    EXPECT_EQ(o.found, c.found);
    if (c.kept) return checkKept(c, o);
    // Without a gain map: the primary alone, as for any JPEG.
    const JpegParse p = parseJPEG(o.bytes);
    ASSERT_TRUE(p.err.ok());
    EXPECT_TRUE(p.trailer.empty());
    EXPECT_FALSE(readMPF(o.bytes, p).ok);
    EXPECT_EQ(cleanJPEG(o.bytes).bytes, o.bytes);
}

}  // namespace

TEST(CleanJPEGHdr, GainMaps) {
    const Bytes ultra = gainMap({EXIF_MAKE, xmp(kGainMapPacket), COMMENT});
    const Bytes isoMap = gainMap({ISO_METADATA});
    const Bytes apple = gainMap({xmp(kApplePacket)});
    const Bytes preview = gainMap({EXIF_MAKE});
    const Flag camera = &findings::camera, x = &findings::xmp, comment = &findings::comment, gps = &findings::gps;
    const Flag owner = &findings::owner, software = &findings::software, time = &findings::timestamp;
    const Flag thumb = &findings::thumbnail, trailer = &findings::trailer, icc = &findings::colorProfile;
    const Flag maker = &findings::makerNotes;
    const char* const version = "hdrgm:Version=\"1.0\"";
    const char* const directory = "Item:Semantic=\"GainMap\"";
    const Case cases[] = {
        {"ultraHdr",
         multiPicture({JFIF, EXIF_MAKE, xmp(primaryPacket(uint32_t(ultra.size()), false))}, {ICC, COMMENT}, {ultra}),
         want({camera, x, gps, owner, comment, software, time, icc, hdr, any}, 1), true, directory,
         "hdrgm:GainMapMax=\"2.3\""},
        {"motionPhotoVideoDropped",
         multiPicture({xmp(primaryPacket(uint32_t(ultra.size()), true))}, {}, {ultra},
                      B("\0\0\0\x18"
                        "ftypmp42video"s)),
         want({camera, x, gps, owner, comment, software, time, trailer, hdr, any}), true, directory,
         "hdrgm:HDRCapacityMax=\"2.3\""},
        {"isoOnlyLittleEndianIndex", multiPicture({ISO_VERSION}, {}, {isoMap}, {}, true), want({hdr}), true, "", ""},
        {"ultraHdrWithIso",
         multiPicture({xmp(primaryPacket(1, false)), ISO_VERSION}, {}, {gainMap({xmp(kGainMapPacket), ISO_METADATA})}),
         want({x, gps, owner, software, time, hdr, any}), true, version, "hdrgm:GainMapMax=\"2.3\""},
        {"apple", multiPicture({appleExif()}, {}, {apple}), want({camera, maker, x, hdr, any}), true, "",
         "HDRGainMap:HDRGainMapVersion=\"65536\""},
        // The orientation behind the tables: the primary is written again,
        // and the index still points at the gain map.
        {"orientationBehindTables",
         multiPicture({appleExif()}, {}, {apple}, {}, false, {}, seg(0xE1, cat({B("Exif\0\0"s), ownTIFF(6)}))),
         want({camera, maker, x, hdr, any}, 6), true, "", "HDRGainMap:HDRGainMapVersion=\"65536\""},
        // The directory alone names the second picture, by its length.
        {"directoryNamesGainMap", multiPicture({xmp(primaryPacket(uint32_t(preview.size()), false))}, {}, {preview}),
         want({camera, x, gps, owner, hdr, any}), true, directory, ""},
        {"previewIsNoGainMap", multiPicture({EXIF_MAKE}, {}, {preview}), want({camera, thumb, trailer, any}, 1), false},
        {"gainMapKeptPreviewDropped", multiPicture({}, {}, {preview, isoMap}), want({thumb, trailer, hdr, any}), true,
         "", ""},
        {"isoVersionWithoutGainMapDropped", multiPicture({ISO_VERSION}, {}, {preview}),
         want({maker, thumb, trailer, any}), false},
        {"offsetPastTheEnd",
         multiPicture({}, {}, {isoMap}, {}, false, [](std::vector<MPE>& e) { e[1].offset = 0xFFFFFF00u; }),
         want({thumb, trailer, any}), false},
        {"sizePastTheEnd", multiPicture({}, {}, {isoMap}, {}, false, [](std::vector<MPE>& e) { e[1].size += 1; }),
         want({thumb, trailer, any}), false},
        // A gain map inside the primary (here in a comment) is not one.
        {"offsetIntoThePrimary",
         multiPicture({}, {seg(0xFE, isoMap)}, {isoMap}, {}, false,
                      [](std::vector<MPE>& e) { e[1].offset = uint32_t(mpfSegmentSize(2) + 4 - 8); }),
         want({comment, thumb, trailer, any}), false},
        {"countBeyondTheLimit",
         cat({SOI, mpf(std::vector<MPE>(65, MPE{0, 10, 10}), false), body(kPrimaryScan), isoMap}),
         want({thumb, trailer, any}), false},
        {"apple EXIF without gain map keeps nothing of it", cat({SOI, appleExif(), body(kPrimaryScan)}),
         want({camera, maker, any}), false},
    };
    for (const Case& c : cases) check(c);
}

// Written anew from their numbers, the ISO segments and the Apple numbers
// (nothing else of the maker note) come out byte for byte as they were when
// their denominators are small, as a camera's are.
TEST(CleanJPEGHdr, IsoSegmentsAndAppleNumbersUnchanged) {
    const Bytes isoIn = multiPicture({ISO_VERSION}, {}, {gainMap({ISO_METADATA})});
    const CleanOutput iso = cleanJPEG(isoIn);
    ASSERT_TRUE(iso.err.ok());
    const JpegParse p = parseJPEG(iso.bytes);
    ASSERT_TRUE(p.err.ok());
    EXPECT_TRUE(has(ByteView(iso.bytes).first(iso.bytes.size() - p.trailer.size()), text(ISO_VERSION)));
    EXPECT_TRUE(has(p.trailer, text(ISO_METADATA)));

    const CleanOutput apple = cleanJPEG(multiPicture({appleExif()}, {}, {gainMap({xmp(kApplePacket)})}));
    ASSERT_TRUE(apple.err.ok());
    const JpegParse q = parseJPEG(apple.bytes);
    ASSERT_TRUE(q.err.ok());
    int exifs = 0;
    for (const jseg& s : q.segs) {
        const ByteView pl = jpegPayload(s.raw);
        if (s.marker != 0xE1 || !isExifPrefix(pl)) continue;
        ++exifs;
        const AppleHdr h = appleHdrOf(pl.subspan(6));
        EXPECT_EQ(h.headroom.value, kHeadroom);
        EXPECT_EQ(h.gain.value, kGain);
    }
    EXPECT_EQ(exifs, 1);
    EXPECT_FALSE(has(apple.bytes, "RUNT"));
    EXPECT_FALSE(has(apple.bytes, "App\0"sv));
}

// A marker planted in every part of an HDR photo that is kept in some form:
// the ISO segments' numbers and what follows them, Apple's two numbers, the
// gain-map XMP packets of either picture. It never comes through; the gain
// map stays as long as something still describes it, and what was dropped
// is named.
TEST(CleanJPEGHdr, PlantedTextNeverKept) {
    const std::string marker(kPlanted);
    auto planted = [&](size_t n) {
        std::string t;
        while (t.size() < n) t += marker;
        return B(t.substr(0, n));
    };
    // Three channels, a fraction per field: 136 bytes of numbers, all text.
    const Bytes isoText = iso(cat({zeros(4), Bytes{0x80}, planted(136)}));
    const ByteView isoPayload = jpegPayload(ISO_METADATA);
    const Bytes isoBehind = seg(0xE2, cat({Bytes(isoPayload.begin(), isoPayload.end()), B(marker)}));
    const Bytes versionBehind = iso(cat({zeros(4), B(marker)}));
    // The Apple numbers' 16 bytes as text.
    Bytes appleText = appleExif();
    {
        const std::string t = text(appleText);
        const size_t at = t.find(text(kHeadroom));
        ASSERT_NE(at, std::string::npos);
        const Bytes sixteen = planted(16);
        std::copy(sixteen.begin(), sixteen.end(), appleText.begin() + ptrdiff_t(at));
    }
    auto packetWith = [&](const std::string& packet, const std::string& from, const std::string& to) {
        std::string p = packet;
        const size_t at = p.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        p.replace(at, from.size(), to);
        return xmp(p);
    };
    const Bytes gainMapXMP = xmp(kGainMapPacket);
    const Flag maker = &findings::makerNotes, x = &findings::xmp, camera = &findings::camera;
    const Flag gps = &findings::gps, owner = &findings::owner, software = &findings::software;
    const Flag time = &findings::timestamp;
    const struct {
        const char* name;
        Bytes in;
        bool hdr;
        std::vector<Flag> named;  // among what is reported
    } cases[] = {
        {"ISO numbers as text, the XMP describes the gain map",
         multiPicture({ISO_VERSION}, {}, {gainMap({gainMapXMP, isoText})}),
         true,
         {x, software, time}},
        {"ISO numbers as text alone", multiPicture({ISO_VERSION}, {}, {gainMap({isoText})}), false, {}},
        {"text behind the ISO numbers, the XMP describes the gain map",
         multiPicture({ISO_VERSION}, {}, {gainMap({gainMapXMP, isoBehind})}),
         true,
         {maker, x}},
        {"text behind the ISO version", multiPicture({versionBehind}, {}, {gainMap({ISO_METADATA})}), true, {maker}},
        {"Apple numbers as text", multiPicture({appleText}, {}, {gainMap({xmp(kApplePacket)})}), true, {camera, x}},
        {"in a gain-map parameter's value",
         multiPicture({}, {},
                      {gainMap({packetWith(kGainMapPacket, "hdrgm:GainMapMax=\"2.3\"",
                                           "hdrgm:GainMapMax=\"2.3\" hdrgm:Gamma=\"" + marker + "\"")})}),
         true,
         {x}},
        {"in a comment and the toolkit of the gain map's packet",
         multiPicture({}, {},
                      {gainMap({packetWith(kGainMapPacket, "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"",
                                           "<!-- " + marker + " --><x:xmpmeta xmlns:x=\"adobe:ns:meta/\" x:xmptk=\"" +
                                               marker + "\"")})}),
         true,
         {x}},
        {"in the primary's directory",
         multiPicture({packetWith(primaryPacket(1, false), "Item:Mime=\"image/jpeg\"/>",
                                  "Item:Mime=\"" + marker + "\" Item:Padding=\"" + marker + "\"/>")},
                      {}, {gainMap({gainMapXMP})}),
         true,
         {x, gps, owner}},
        {"as the gain map's semantic",
         multiPicture({packetWith(primaryPacket(1, false), "Semantic=\"GainMap\"", "Semantic=\"" + marker + "\"")}, {},
                      {gainMap({gainMapXMP})}),
         true,
         {x, gps, owner}},
        {"in Apple's gain-map packet",
         multiPicture({appleExif()}, {},
                      {gainMap({packetWith(kApplePacket, "<photoshop:Credit>Erika", "<photoshop:Credit>" + marker)})}),
         true,
         {camera, maker, x}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(holdsPlanted(c.in));
        expectSameWhenKept(cleanJPEG, c.in);
        const CleanOutput o = cleanJPEG(c.in);
        ASSERT_TRUE(o.err.ok()) << o.err.text();
        EXPECT_FALSE(holdsPlanted(o.bytes));
        EXPECT_EQ(o.found.hdr, c.hdr);
        for (Flag f : c.named) EXPECT_TRUE(o.found.*f);
        const JpegParse p = parseJPEG(o.bytes);
        ASSERT_TRUE(p.err.ok());
        EXPECT_EQ(!p.trailer.empty(), c.hdr);
        if (c.hdr) {
            EXPECT_TRUE(parseJPEG(p.trailer).err.ok());
            const ReadMPF m = readMPF(o.bytes, p);
            ASSERT_TRUE(m.ok);
            EXPECT_EQ(m.entries.size(), 2u);
        }
        // Cleaned again: the same bytes.
        EXPECT_EQ(cleanJPEG(o.bytes).bytes, o.bytes);
    }
}

namespace {

const std::string kLiveID = "5E2C1A8B-0D7F-4C35-9A4E-1B2C3D4E5F60";

// appleExif with a Live Photo identifier (tag 0x0011, ASCII 37) in the maker
// note, `id` as its text; without the run time and the HDR numbers when
// `alone`.
Bytes appleExifWithID(const std::string& id, bool alone = false) {
    const uint16_t n = alone ? 1 : 4;
    const uint32_t values = 14 + 2 + 12 * n + 4;
    Bytes text = B(id);
    text.resize(38, 0);
    Bytes entries = alone ? Bytes{} : cat({be16(0x0003), be16(7), be32(4), B("RUNT")});
    append(entries, cat({be16(0x0011), be16(2), be32(37), be32(values)}));
    if (!alone) {
        append(entries, cat({be16(0x0021), be16(10), be32(1), be32(values + 38), be16(0x0030), be16(10), be32(1),
                             be32(values + 46)}));
    }
    const Bytes note =
        cat({B("Apple iOS\0\0\x01MM"s), be16(n), entries, be32(0), text, alone ? Bytes{} : cat({kHeadroom, kGain})});
    const Bytes tiff = cat({B("MM\0\x2A"s), be32(8), be16(2), be16(0x010F), be16(2), be32(4), B("App\0"s), be16(0x8769),
                            be16(4), be32(1), be32(38), be32(0), be16(1), be16(0x927C), be16(7),
                            be32(uint32_t(note.size())), be32(56), be32(0), note});
    return seg(0xE1, cat({B("Exif\0\0"s), tiff}));
}

// What the primary's EXIF segments of a cleaned file hold of the maker note.
std::vector<AppleHdr> appleOf(ByteView file) {
    std::vector<AppleHdr> out;
    const JpegParse p = parseJPEG(file);
    EXPECT_TRUE(p.err.ok());
    for (const jseg& s : p.segs) {
        const ByteView pl = jpegPayload(s.raw);
        if (s.marker == 0xE1 && isExifPrefix(pl)) out.push_back(appleHdrOf(pl.subspan(6)));
    }
    return out;
}

}  // namespace

// A Live Photo's photo keeps the identifier that pairs it with its video,
// with or without a gain map, and nothing else of the maker note beside it
// (the HDR numbers only with a gain map). Text in its place never comes
// through; a maker note that held nothing but the identifier is not named.
TEST(CleanJPEGHdr, LivePhotoIdentifierStays) {
    const Bytes apple = gainMap({xmp(kApplePacket)});
    std::string planted(kPlanted.substr(0, 36));
    std::string hyphenMoved = kLiveID;
    std::swap(hyphenMoved[8], hyphenMoved[9]);
    const Flag camera = &findings::camera, maker = &findings::makerNotes, x = &findings::xmp;
    const struct {
        const char* name;
        Bytes in;
        std::string id;  // kept in the primary's EXIF, "" for none
        bool numbers;    // the HDR numbers with it
        findings found;
    } cases[] = {
        {"photo without gain map", cat({SOI, appleExifWithID(kLiveID), body(kPrimaryScan)}), kLiveID, false,
         want({camera, maker, any})},
        {"the identifier alone in the note", cat({SOI, appleExifWithID(kLiveID, true), body(kPrimaryScan)}), kLiveID,
         false, want({camera, any})},
        {"with a gain map", multiPicture({appleExifWithID(kLiveID)}, {}, {apple}), kLiveID, true,
         want({camera, maker, x, hdr, any})},
        {"EXIF behind the tables",
         cat({SOI, DQT, appleExifWithID(kLiveID), SOF, DHT, seg(0xDA, "\x01\x01\x00\x00\x3F\x00"s), B(kPrimaryScan),
              EOI}),
         kLiveID, false, want({camera, maker, any})},
        {"planted text in its place", cat({SOI, appleExifWithID(planted), body(kPrimaryScan)}), "", false,
         want({camera, maker, any})},
        {"planted text alone in the note", cat({SOI, appleExifWithID(planted, true), body(kPrimaryScan)}), "", false,
         want({camera, maker, any})},
        {"planted text with a gain map", multiPicture({appleExifWithID(planted)}, {}, {apple}), "", true,
         want({camera, maker, x, hdr, any})},
        {"no UUID", cat({SOI, appleExifWithID(hyphenMoved), body(kPrimaryScan)}), "", false,
         want({camera, maker, any})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expectSameWhenKept(cleanJPEG, c.in);
        const CleanOutput o = cleanJPEG(c.in);
        ASSERT_TRUE(o.err.ok()) << o.err.text();
        EXPECT_EQ(o.found, c.found);
        EXPECT_FALSE(holdsPlanted(o.bytes));
        EXPECT_FALSE(has(o.bytes, "RUNT"));
        const std::vector<AppleHdr> kept = appleOf(o.bytes);
        ASSERT_EQ(kept.size(), c.id.empty() && !c.numbers ? 0u : 1u);
        if (!kept.empty()) {
            EXPECT_EQ(kept[0].contentID, c.id);
            EXPECT_EQ(kept[0].headroom.present, c.numbers);
        }
        // Cleaned again: the same bytes, and nothing named.
        const CleanOutput again = cleanJPEG(o.bytes);
        ASSERT_TRUE(again.err.ok());
        EXPECT_EQ(again.bytes, o.bytes);
        EXPECT_FALSE(again.found.anyMetadata || again.found.makerNotes);
    }
}
