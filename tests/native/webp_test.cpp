#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "clean/cleaners.h"
#include "clean/report.h"
#include "clean/exif.h"
#include "clean/webp_container.h"
#include "byte_builders.h"

namespace brisdal::clean {
namespace {

using namespace fixture;

// FourCC | length (LE) | payload | pad (given value) when the length is odd
Bytes chunk(std::string_view id, const Bytes& data, bool pad = true, uint8_t padValue = 0) {
    Bytes c = B(id);
    putLE32(c, static_cast<uint32_t>(data.size()));
    append(c, data);
    if (pad && (data.size() & 1)) c.push_back(padValue);
    return c;
}

// "RIFF" size "WEBP" chunks; the size is right unless given.
Bytes riff(const Bytes& chunks, std::optional<uint32_t> size = {}) {
    Bytes out = B("RIFF");
    putLE32(out, size ? *size : static_cast<uint32_t>(chunks.size() + 4));
    append(out, viewOf("WEBP"));
    append(out, chunks);
    return out;
}

const Bytes kVP8 = chunk("VP8 ", Bytes{0x30, 0x01, 0x00, 0x9D, 0x01, 0x2A, 0x01, 0x00, 0x01, 0x00});
Bytes vp8x(uint8_t flags) { return chunk("VP8X", {flags, 0, 0, 0, 0, 0, 0, 0, 0, 0}); }
const Bytes kICCP = chunk("ICCP", B("fake icc profile"));

const Bytes kXMP = B("<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
                     "<rdf:Description xmlns:exif=\"http://ns.adobe.com/exif/1.0/\" exif:GPSLatitude=\"52,30N\"/>"
                     "</rdf:RDF></x:xmpmeta>");

TEST(WebPWrite, SizeAndPadding) {
    std::vector<webpChunk> chunks = {{"VP8L", {1, 2, 3}}, {"AB", {}}, {"EXIF", {9, 9}}};
    EXPECT_EQ(writeWebP(chunks),
              riff(cat({chunk("VP8L", {1, 2, 3}), chunk(std::string_view("AB\0\0", 4), {}), chunk("EXIF", {9, 9})})));
    EXPECT_EQ(writeWebP({}), riff({}));
}

// ---- what passes through and what goes ----

struct Case {
    const char* name;
    Bytes in;
    Bytes want;
    findings found;
};

class WebPClean : public testing::TestWithParam<Case> {};

TEST_P(WebPClean, Output) {
    const Case& c = GetParam();
    CleanOutput o = cleanWebP(c.in);
    ASSERT_TRUE(o.err.ok()) << o.err.text();
    EXPECT_EQ(o.bytes, c.want);
    EXPECT_EQ(o.found, c.found) << testing::PrintToString(labels(o.found)) << " orientation " << o.found.orientation;
}

const auto any = &findings::anyMetadata;
const auto icc = &findings::colorProfile;
const Bytes kOddVP8L = chunk("VP8L", {0x2F, 0, 0, 0, 0});  // 5 bytes, padded

INSTANTIATE_TEST_SUITE_P(
    Cases, WebPClean,
    testing::Values(
        Case{"SimpleLossyUnchanged", riff(kVP8), riff(kVP8), {}},
        Case{"StaleRiffSizeIsRewritten", riff(kVP8, 9999), riff(kVP8), {}},
        Case{"NonZeroPadBecomesZero", riff(chunk("VP8L", {0x2F, 0, 0, 0, 0}, true, 0xEE)), riff(kOddVP8L), {}},
        Case{"MissingFinalPadTolerated", riff(chunk("VP8L", {0x2F, 0, 0, 0, 0}, false)), riff(kOddVP8L), {}},
        Case{"OneStrayByte", cat({riff(kVP8), {0x42}}), riff(kVP8), want({&findings::trailer, any})},
        Case{"SevenStrayBytes", cat({riff(kVP8), Bytes(7, 0)}), riff(kVP8), want({&findings::trailer, any})},
        Case{"ChunkBehindStaleSizeIsCleaned", cat({riff(kVP8), chunk("XMP ", kXMP)}), riff(kVP8),
             want({&findings::gps, &findings::xmp, any})},
        Case{"ExtendedFileLosesMetadata",
             riff(cat({vp8x(0x2C), kICCP, kVP8, chunk("EXIF", B("not tiff")), chunk("XMP ", kXMP)})),
             riff(cat({vp8x(0x20), kICCP, kVP8})), want({&findings::gps, &findings::xmp, any, icc})},
        Case{"OtherFlagsStay", riff(cat({vp8x(0xFF), kVP8})), riff(cat({vp8x(0xF3), kVP8})), {}},
        Case{"LowercaseIdsAreNotMetadata", riff(cat({kVP8, chunk("exif", B("x")), chunk("xmp ", B("y"))})),
             riff(cat({kVP8, chunk("exif", B("x")), chunk("xmp ", B("y"))})), {}},
        Case{"EmptyVP8XPassesThrough", riff(cat({chunk("VP8X", {}), kVP8})), riff(cat({chunk("VP8X", {}), kVP8})), {}},
        Case{"ExifWithIdentifier", riff(cat({vp8x(0x08), kVP8, chunk("EXIF", cat({B("Exif"), {0, 0}, tiffWithMake(1)}))})),
             riff(cat({vp8x(0x00), kVP8})), want({&findings::camera, any}, 1)},
        Case{"ExifBareTIFF", riff(cat({vp8x(0x08), kVP8, chunk("EXIF", tiffWithMake(1))})),
             riff(cat({vp8x(0x00), kVP8})), want({&findings::camera, any}, 1)}),
    [](const testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

// ---- refused files ----

TEST(WebPErrors, DamagedOrEmptyContainersAreRefused) {
    Bytes notWebP = riff(kVP8);
    notWebP[8] = 'A';
    Bytes headerOnly = riff({});
    struct Row {
        const char* name;
        Bytes in;
        const ErrorKind* want;
    } rows[] = {
        {"Empty", {}, &errNotWebP},
        {"ElevenBytes", Bytes(headerOnly.begin(), headerOnly.begin() + 11), &errNotWebP},
        {"HeaderOnly", headerOnly, &errNotWebP},
        {"NotWEBP", notWebP, &errNotWebP},
        {"OnlyMetadata", riff(cat({chunk("EXIF", tiffWithMake(6)), chunk("XMP ", kXMP)})), &errNotWebP},
        {"PayloadPastEnd", cat({riff(kVP8), B("ALPH"), {0x10, 0, 0, 0}, {1, 2}}), &errTruncated},
        {"LengthNearFourGiB", riff(cat({B("VP8 "), {0xFF, 0xFF, 0xFF, 0xFF}, Bytes(16, 0)})), &errTruncated},
        {"EightTrailingBytesAsHeader", cat({riff(kVP8), B("JUNK"), {1, 0, 0, 0}}), &errTruncated},
    };
    for (const Row& row : rows) {
        CleanOutput o = cleanWebP(row.in);
        EXPECT_TRUE(o.err.is(*row.want)) << row.name << ": " << o.err.text();
        EXPECT_TRUE(o.bytes.empty()) << row.name;
        EXPECT_EQ(o.found, findings{}) << row.name;
    }
}

// ---- the orientation of a dropped EXIF chunk ----

TEST(WebPOrientation, CarriedWhenTheFileCanAnnounceIt) {
    Bytes in = riff(cat({vp8x(0x2C), kICCP, kVP8, chunk("EXIF", cat({B("Exif"), {0, 0}, tiffWithMake(6)})),
                         chunk("XMP ", B("<x/>"))}));
    CleanOutput o = cleanWebP(in);
    ASSERT_TRUE(o.err.ok());
    EXPECT_EQ(o.bytes, riff(cat({vp8x(0x28), kICCP, kVP8, chunk("EXIF", ownTIFF(6))})));
    EXPECT_EQ(o.found.orientation, 6);
    EXPECT_TRUE(o.found.camera);
    EXPECT_EQ(describe("/x/b_clean.webp", false, o.found),
              "entfernt: Kameramodell, XMP-Daten. Ausrichtung beibehalten. Farbprofil beibehalten. Gespeichert als b_clean.webp");
}

TEST(WebPOrientation, NotClaimedWithoutVP8X) {
    // A simple file cannot announce EXIF; an empty VP8X has no flag byte to do it.
    for (const Bytes& head : {Bytes{}, chunk("VP8X", {})}) {
        Bytes in = riff(cat({head, kVP8, chunk("EXIF", tiffWithMake(6))}));
        CleanOutput o = cleanWebP(in);
        ASSERT_TRUE(o.err.ok());
        EXPECT_EQ(o.bytes, riff(cat({head, kVP8})));
        EXPECT_EQ(o.found, want({&findings::camera, any}));
        EXPECT_EQ(describe("/x/a.webp", true, o.found), "entfernt: Kameramodell. Original ersetzt");
    }
}

TEST(WebPOrientation, FlagIsSetEvenWhenTheInputForgotIt) {
    CleanOutput o = cleanWebP(riff(cat({vp8x(0x10), kVP8, chunk("EXIF", tiffWithMake(3))})));
    ASSERT_TRUE(o.err.ok());
    EXPECT_EQ(o.bytes, riff(cat({vp8x(0x18), kVP8, chunk("EXIF", ownTIFF(3))})));
}

TEST(WebPOrientation, OwnChunkComesOutUnchangedAndReportsOnlyTheOrientation) {
    Bytes in = riff(cat({vp8x(0x08), kVP8, chunk("EXIF", ownTIFF(7))}));
    CleanOutput o = cleanWebP(in);
    ASSERT_TRUE(o.err.ok());
    EXPECT_EQ(o.bytes, in);
    EXPECT_EQ(o.found, want({}, 7));
}

TEST(WebPOrientation, CleaningTwiceChangesNothing) {
    Bytes in = cat({riff(cat({vp8x(0x2C), kICCP, chunk("EXIF", tiffWithMake(8)), kVP8, chunk("XMP ", kXMP)}), 1),
                    {0xAA, 0xBB, 0xCC}});
    CleanOutput once = cleanWebP(in);
    ASSERT_TRUE(once.err.ok());
    CleanOutput twice = cleanWebP(once.bytes);
    ASSERT_TRUE(twice.err.ok());
    EXPECT_EQ(twice.bytes, once.bytes);
    EXPECT_EQ(twice.found, want({icc}, 8));
}

}  // namespace
}  // namespace brisdal::clean
