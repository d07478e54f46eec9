#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "byte_builders.h"
#include "formats/cleaners.h"
#include "formats/exif.h"
#include "keeping.h"
#include "pipeline/report.h"
#include "planted.h"
#include "webp_container.h"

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

const Bytes& kLossy = kLossyPixel;
const Bytes& kLossless = kLosslessPixel;
const Bytes kVP8 = chunk("VP8 ", kLossy);
Bytes vp8x(uint8_t flags) { return chunk("VP8X", {flags, 0, 0, 0, 0, 0, 0, 0, 0, 0}); }
const Bytes kICCP = chunk("ICCP", iccProfile());

const Bytes kXMP =
    B("<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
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

// Cleans `in` to `want` with `found`, the same when stretches are kept, and
// a second cleaning changes nothing.
void expectCleaned(const Bytes& in, const Bytes& want, const findings& found) {
    expectSameWhenKept(cleanWebP, in);
    CleanOutput o = cleanWebP(in);
    ASSERT_TRUE(o.err.ok()) << o.err.text();
    EXPECT_EQ(o.bytes, want);
    EXPECT_EQ(o.found, found) << testing::PrintToString(labels(o.found)) << " orientation " << o.found.orientation;
    CleanOutput again = cleanWebP(o.bytes);
    ASSERT_TRUE(again.err.ok()) << again.err.text();
    EXPECT_EQ(again.bytes, o.bytes);
}

TEST_P(WebPClean, Output) { expectCleaned(GetParam().in, GetParam().want, GetParam().found); }

const auto any = &findings::anyMetadata;

TEST(WebPClean, LargePictureDataIsKeptNotCopied) {
    // An odd length: the pad byte behind the kept payload is written.
    const Bytes picture = chunk("VP8L", cat({kLossless, Bytes(size_t{1} << 20, 0x2F)}));
    const Bytes in = riff(cat({vp8x(0x08), picture, chunk("EXIF", tiffWithMake(6))}));
    const CleanOutput kept = cleanWebP(in, {}, kKeepFrom);
    ASSERT_TRUE(kept.err.ok());
    EXPECT_EQ(joined(kept, in), cleanWebP(in).bytes);
    ASSERT_EQ(kept.kept.size(), 1u);
    EXPECT_EQ(kept.kept[0].size, picture.size() - 9);
    EXPECT_LT(kept.bytes.size(), 256u);
    expectSameWhenKept(cleanWebP, in);
}
const auto icc = &findings::colorProfile;
const Bytes kOddVP8L = chunk("VP8L", kLossless);  // padded
// An animation frame: position, size, duration and flags, then its chunks.
const Bytes kFrameHeader = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x64, 0, 0, 0x02};
Bytes anmf(std::initializer_list<Bytes> chunks) {
    Bytes payload = kFrameHeader;
    for (const Bytes& c : chunks) append(payload, c);
    return chunk("ANMF", payload);
}
const Bytes kANIM = chunk("ANIM", {0, 0, 0, 0, 0, 0});
const Bytes kALPH = chunk("ALPH", {0x01, 0x2A, 0x2B});  // coded losslessly; odd: padded

INSTANTIATE_TEST_SUITE_P(
    Cases, WebPClean,
    testing::Values(
        Case{"SimpleLossyUnchanged", riff(kVP8), riff(kVP8), {}},
        Case{"RiffSizeBelowFourIsIgnored", riff(kVP8, 0), riff(kVP8), {}},
        // The size ends inside the XMP payload: it is stale, and the chunks decide.
        Case{"ChunkAcrossStaleSizeIsCleaned", riff(cat({kVP8, chunk("XMP ", kXMP)}), uint32_t(4 + kVP8.size() + 8 + 4)),
             riff(kVP8), want({&findings::gps, &findings::xmp, any})},
        Case{"NonZeroPadBecomesZero", riff(chunk("VP8L", kLossless, true, 0xEE)), riff(kOddVP8L), {}},
        Case{"MissingFinalPadTolerated", riff(chunk("VP8L", kLossless, false)), riff(kOddVP8L), {}},
        Case{"OneStrayByte", cat({riff(kVP8), {0x42}}), riff(kVP8), want({&findings::trailer, any})},
        Case{"SevenStrayBytes", cat({riff(kVP8), Bytes(7, 0)}), riff(kVP8), want({&findings::trailer, any})},
        // Behind a body its size describes exactly, everything is a trailer,
        // also bytes that look like a chunk, or like one cut short.
        Case{"EightTrailingBytesAreTrailer", cat({riff(kVP8), B("JUNK"), {1, 0, 0, 0}}), riff(kVP8),
             want({&findings::trailer, any})},
        Case{"TrailerWithHugeLength", cat({riff(kVP8), B("JUNK"), {0xFF, 0xFF, 0xFF, 0xFF}, B("appended text")}),
             riff(kVP8), want({&findings::trailer, any})},
        Case{"ChunkBehindBodyIsTrailer", cat({riff(kVP8), chunk("XMP ", kXMP)}), riff(kVP8),
             want({&findings::trailer, any})},
        // An odd size leaves out the body's pad byte, which still belongs to it.
        Case{"OddRiffSizeWithPad", riff(kOddVP8L, 29), riff(kOddVP8L), {}},
        Case{"OddRiffSizeThenTrailer", cat({riff(kOddVP8L, 29), B("tail")}), riff(kOddVP8L),
             want({&findings::trailer, any})},
        Case{"ShortJunkInsideBody", riff(cat({kVP8, {1, 2, 3}})), riff(kVP8), want({&findings::trailer, any})},
        Case{"ExtendedFileLosesMetadata",
             riff(cat({vp8x(0x2C), kICCP, kVP8, chunk("EXIF", B("not tiff")), chunk("XMP ", kXMP)})),
             riff(cat({vp8x(0x20), kICCP, kVP8})), want({&findings::gps, &findings::xmp, any, icc})},
        // The reserved bits and bytes of the canvas header go, and are named.
        Case{"OtherFlagsStay", riff(cat({vp8x(0x30), kICCP, kVP8})), riff(cat({vp8x(0x30), kICCP, kVP8})), want({icc})},
        Case{"ReservedBitsGo", riff(cat({vp8x(0xFD), kICCP, kVP8})), riff(cat({vp8x(0x30), kICCP, kVP8})),
             want({any, icc})},
        Case{"ReservedBytesGo", riff(cat({chunk("VP8X", {0x10, 'M', 'a', 'x', 0, 0, 0, 0, 0, 0}), kVP8})),
             riff(cat({vp8x(0x10), kVP8})), want({any})},
        Case{"LowercaseIdsAreUnknownAndDropped", riff(cat({kVP8, chunk("exif", B("x")), chunk("xmp ", B("y"))})),
             riff(kVP8), want({any})},
        Case{"ExifWithIdentifier",
             riff(cat({vp8x(0x08), kVP8, chunk("EXIF", cat({B("Exif"), {0, 0}, tiffWithMake(1)}))})),
             riff(cat({vp8x(0x00), kVP8})), want({&findings::camera, any}, 1)},
        // Our own orientation chunk goes where it cannot be announced, and
        // when another one already comes back.
        Case{"OwnExifInSimpleFileGoes", riff(cat({kVP8, chunk("EXIF", ownTIFF(6))})), riff(kVP8), want({any})},
        Case{"SecondOwnExifGoes", riff(cat({vp8x(0x08), kVP8, chunk("EXIF", ownTIFF(6)), chunk("EXIF", ownTIFF(3))})),
             riff(cat({vp8x(0x08), kVP8, chunk("EXIF", ownTIFF(3))})), want({any}, 3)},
        Case{"ExifBareTIFF", riff(cat({vp8x(0x08), kVP8, chunk("EXIF", tiffWithMake(1))})),
             riff(cat({vp8x(0x00), kVP8})), want({&findings::camera, any}, 1)}),
    [](const testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

// ---- refused files ----

TEST(WebPErrors, DamagedOrEmptyContainersAreRefused) {
    Bytes notWebP = riff(kVP8);
    notWebP[8] = 'A';
    Bytes headerOnly = riff({});
    const Bytes cut = riff(cat({vp8x(0x20), kVP8, kICCP}));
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
        {"PayloadPastEnd", riff(cat({kVP8, B("ALPH"), {0x10, 0, 0, 0}, {1, 2}})), &errTruncated},
        {"RiffSizePastEnd", riff(kVP8, 9999), &errTruncated},
        {"CutInsideLastChunk", Bytes(cut.begin(), cut.end() - 3), &errTruncated},
        {"CutBetweenChunks", Bytes(cut.begin(), cut.end() - kICCP.size()), &errTruncated},
        {"LengthNearFourGiB", riff(cat({B("VP8 "), {0xFF, 0xFF, 0xFF, 0xFF}, Bytes(16, 0)})), &errTruncated},
    };
    for (const Row& row : rows) {
        CleanOutput o = cleanWebP(row.in);
        EXPECT_TRUE(o.err.is(*row.want)) << row.name << ": " << o.err.text();
        EXPECT_TRUE(o.bytes.empty()) << row.name;
        EXPECT_EQ(o.found, findings{}) << row.name;
    }
}

// ---- the coded picture against its chunk ----

// The boolean entropy coder of VP8 (RFC 6386, section 7.3), to write first
// partitions with the fields a case needs.
struct BoolWriter {
    Bytes out;
    uint32_t range = 255, bottom = 0;
    int bitCount = 24;
    void put(bool one, uint32_t prob = 128) {
        const uint32_t split = 1 + (((range - 1) * prob) >> 8);
        if (one) {
            bottom += split;
            range -= split;
        } else {
            range = split;
        }
        while (range < 128) {
            range <<= 1;
            if (bottom & (1u << 31)) {  // carry into what is written
                size_t i = out.size();
                while (i > 0 && out[i - 1] == 0xFF) out[--i] = 0;
                if (i > 0) ++out[i - 1];
            }
            bottom <<= 1;
            if (!--bitCount) {
                out.push_back(uint8_t(bottom >> 24));
                bottom &= (1u << 24) - 1;
                bitCount = 8;
            }
        }
    }
    void literal(uint32_t v, int n) {
        while (n-- > 0) put((v >> n) & 1);
    }
    Bytes finish() {
        for (int i = 0; i < 32; ++i) put(false);
        return out;
    }
};

#include "formats/webp/vp8_tables.inc"

// A 1x1 key frame whose first partition declares 2^log2 token partitions:
// a header with segments (map and data) and loop filter deltas, so every
// field in front of the count is read, and a macroblock that skips its
// tokens; then the sizes of all token partitions but the last, and the
// partitions of `sizes` bytes.
Bytes vp8Frame(int log2, std::initializer_list<uint32_t> sizes, size_t tableBytes = SIZE_MAX) {
    BoolWriter w;
    w.literal(0, 2);  // colour space, clamping
    w.put(true);      // segments
    w.put(true);      // update the map
    w.put(true);      // update the data
    w.put(false);     // deltas
    for (int i = 0; i < 4; ++i) {
        w.put(true);
        w.literal(20 + i, 7);
        w.put(i & 1);
    }
    for (int i = 0; i < 4; ++i) {
        w.put(i != 2);
        if (i != 2) {
            w.literal(i, 6);
            w.put(false);
        }
    }
    for (int i = 0; i < 3; ++i) {
        w.put(true);
        w.literal(200, 8);
    }
    w.put(false);  // filter type
    w.literal(33, 6);
    w.literal(5, 3);
    w.put(true);  // loop filter deltas
    w.put(true);  // updated
    for (int i = 0; i < 8; ++i) {
        w.put(true);
        w.literal(i + 1, 6);
        w.put(true);
    }
    w.literal(uint32_t(log2), 2);
    w.literal(0, 7);  // quantizer index
    for (int i = 0; i < 5; ++i) w.put(false);
    w.put(false);  // keep the probabilities
    for (uint8_t p : kCoeffUpdateProbs) w.put(false, p);
    w.put(true);  // macroblocks may skip their tokens
    w.literal(128, 8);
    // The one macroblock: segment 0, no tokens, 16x16 and chroma DC modes.
    w.put(false, 200);
    w.put(false, 200);
    w.put(true);
    w.put(true, 145);
    w.put(false, 156);
    w.put(false, 163);
    w.put(false, 142);
    const Bytes first = w.finish();
    const uint32_t tag = 0x10 | uint32_t(first.size()) << 5;
    Bytes f = {uint8_t(tag), uint8_t(tag >> 8), uint8_t(tag >> 16), 0x9D, 0x01, 0x2A, 0x01, 0x00, 0x01, 0x00};
    append(f, first);
    Bytes table, data;
    size_t n = 0;
    for (uint32_t size : sizes) {
        if (++n < sizes.size()) table.insert(table.end(), {uint8_t(size), uint8_t(size >> 8), uint8_t(size >> 16)});
        data.insert(data.end(), std::min<uint32_t>(size, 64), 0x55);
    }
    table.resize(std::min(table.size(), tableBytes));
    append(f, table);
    if (tableBytes == SIZE_MAX) append(f, data);
    return f;
}

TEST(WebPPicture, DeclaredSizesMustFitTheChunk) {
    auto with = [](Bytes b, size_t at, uint8_t v) {
        b[at] = v;
        return b;
    };
    const Bytes tag100 = {0x90, 0x0C, 0x00};  // shown key frame, a first partition of 100 bytes
    struct Row {
        const char* name;
        Bytes picture;  // a whole chunk
        bool fits;
    } rows[] = {
        {"CwebpLossy", kVP8, true},
        {"CwebpLossless", kOddVP8L, true},
        {"FourPartitions", chunk("VP8 ", vp8Frame(2, {3, 1, 2, 4})), true},
        {"EightPartitions", chunk("VP8 ", vp8Frame(3, {1, 1, 1, 1, 1, 1, 1, 1})), true},
        {"FirstPartitionPastChunk", chunk("VP8 ", cat({tag100, Bytes(kLossy.begin() + 3, kLossy.end())})), false},
        {"InterFrame", chunk("VP8 ", with(kLossy, 0, 0xB1)), false},
        {"NotShown", chunk("VP8 ", with(kLossy, 0, 0xA0)), false},
        {"VersionFour", chunk("VP8 ", with(kLossy, 0, 0xB8)), false},
        {"NoStartCode", chunk("VP8 ", with(kLossy, 4, 0x02)), false},
        {"ZeroWidth", chunk("VP8 ", with(kLossy, 6, 0x00)), false},
        {"NineBytes", chunk("VP8 ", Bytes(kLossy.begin(), kLossy.begin() + 9)), false},
        {"TableCut", chunk("VP8 ", vp8Frame(2, {3, 1, 2, 4}, 5)), false},
        {"PartitionPastChunk", chunk("VP8 ", vp8Frame(2, {3, 70000, 2, 4})), false},
        // With the count misread, the table would pass for the last partition.
        {"LastPartitionEmpty", chunk("VP8 ", vp8Frame(3, {1, 1, 1, 1, 1, 1, 1, 0})), false},
        // The tokens of the cwebp frame need the bytes its end holds.
        {"TokensPastChunk", chunk("VP8 ", Bytes(kLossy.begin(), kLossy.end() - 12)), false},
        {"LosslessSignature", chunk("VP8L", with(kLossless, 0, 0x2E)), false},
        {"LosslessVersion", chunk("VP8L", with(kLossless, 4, 0x20)), false},
        {"LosslessHeaderOnly", chunk("VP8L", Bytes(kLossless.begin(), kLossless.begin() + 5)), false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // On its own, with metadata behind it, and inside a frame.
        for (const Bytes& in : {riff(row.picture), riff(cat({vp8x(0x08), row.picture, chunk("EXIF", tiffWithMake(1))})),
                                riff(cat({vp8x(0x02), kANIM, anmf({row.picture})}))}) {
            CleanOutput o = cleanWebP(in);
            if (row.fits) {
                EXPECT_TRUE(o.err.ok()) << o.err.text();
            } else {
                EXPECT_TRUE(o.err.is(errNotWebP)) << o.err.text();
                EXPECT_TRUE(o.bytes.empty());
                EXPECT_EQ(o.found, findings{});
            }
        }
    }
}

TEST(WebPPicture, HeadersOfTheirOwnSizeOrRefused) {
    const Bytes raw = chunk("ALPH", {0x00, 0x80});  // one byte a pixel
    struct Row {
        const char* name;
        Bytes in;
    } rows[] = {
        {"CanvasHeaderShort", riff(cat({chunk("VP8X", Bytes(9, 0)), kVP8}))},
        {"CanvasHeaderLong", riff(cat({chunk("VP8X", Bytes(11, 0)), kVP8}))},
        {"CanvasHeaderEmpty", riff(cat({chunk("VP8X", {}), kVP8}))},
        {"AnimationHeaderShort", riff(cat({vp8x(0x02), chunk("ANIM", Bytes(5, 0)), anmf({kVP8})}))},
        {"NoPicture", riff(cat({vp8x(0x20), kICCP}))},
        {"OnlyAlpha", riff(cat({vp8x(0x10), raw}))},
        {"FrameWithoutPicture", riff(cat({vp8x(0x02), kANIM, anmf({raw}), anmf({kVP8})}))},
        {"AlphaEmpty", riff(cat({vp8x(0x10), chunk("ALPH", {}), kVP8}))},
        {"AlphaMethodTwo", riff(cat({vp8x(0x10), chunk("ALPH", {0x02, 1}), kVP8}))},
        {"AlphaPreprocessingTwo", riff(cat({vp8x(0x10), chunk("ALPH", {0x20, 1}), kVP8}))},
        {"AlphaReservedBits", riff(cat({vp8x(0x10), chunk("ALPH", {0x40, 1}), kVP8}))},
        {"RawAlphaShort", riff(cat({vp8x(0x10), chunk("ALPH", {0x00}), kVP8}))},
        {"RawAlphaShortInFrame", riff(cat({vp8x(0x12), kANIM, anmf({chunk("ALPH", {0x00}), kVP8})}))},
    };
    for (const Row& row : rows) {
        CleanOutput o = cleanWebP(row.in);
        EXPECT_TRUE(o.err.is(errNotWebP)) << row.name << ": " << o.err.text();
        EXPECT_TRUE(o.bytes.empty()) << row.name;
    }
}

// ---- what a reader uses, in its fixed form ----

TEST(WebPFixedForm, OnlyWhatAReaderUsesStays) {
    const Bytes text = B("Max Mustermann");
    const Bytes raw = chunk("ALPH", {0x00, 0x80});
    const Bytes anim10 = chunk("ANIM", cat({Bytes{0xFF, 0, 0, 0, 3, 0}, B("Max.")}));
    const Bytes frameReserved = chunk("ANMF", cat({Bytes(15, 0), {0xFE}, kVP8}));
    struct Row {
        const char* name;
        Bytes in, out;
        findings found;
    } rows[] = {
        {"SecondCanvasHeader", riff(cat({vp8x(0x00), kVP8, chunk("VP8X", cat({{0}, text}))})),
         riff(cat({vp8x(0x00), kVP8})), want({any})},
        {"CanvasHeaderNotFirst", riff(cat({kVP8, vp8x(0x00)})), riff(kVP8), want({any})},
        {"SecondProfile", riff(cat({vp8x(0x20), kICCP, chunk("ICCP", text), kVP8})),
         riff(cat({vp8x(0x20), kICCP, kVP8})), want({any, icc})},
        {"SecondGoodProfile", riff(cat({vp8x(0x20), kICCP, kICCP, kVP8})), riff(cat({vp8x(0x20), kICCP, kVP8})),
         want({any, icc})},
        // The header's profile bit goes with the profile.
        {"ProfileOfText", riff(cat({vp8x(0x20), chunk("ICCP", text), kVP8})), riff(cat({vp8x(0x00), kVP8})),
         want({any})},
        // The first profile is the file's: one behind it is no stand-in.
        {"TextThenProfile", riff(cat({vp8x(0x20), chunk("ICCP", text), kICCP, kVP8})), riff(cat({vp8x(0x00), kVP8})),
         want({any})},
        {"ProfileWithTail", riff(cat({vp8x(0x20), chunk("ICCP", cat({iccProfile(), text})), kVP8})),
         riff(cat({vp8x(0x00), kVP8})), want({any})},
        {"AnimationHeaderLong", riff(cat({vp8x(0x02), anim10, anmf({kVP8})})),
         riff(cat({vp8x(0x02), chunk("ANIM", {0xFF, 0, 0, 0, 3, 0}), anmf({kVP8})})), want({any})},
        {"SecondAnimationHeader", riff(cat({vp8x(0x02), kANIM, anim10, anmf({kVP8})})),
         riff(cat({vp8x(0x02), kANIM, anmf({kVP8})})), want({any})},
        {"AnimationWithoutCanvasHeader", riff(cat({kVP8, kANIM, anmf({kVP8})})), riff(kVP8), want({any})},
        // An animation is drawn from its frames, a still picture from the top level.
        {"PictureBesideFrames", riff(cat({vp8x(0x02), kANIM, anmf({kVP8}), kOddVP8L})),
         riff(cat({vp8x(0x02), kANIM, anmf({kVP8})})), want({any})},
        {"FramesOfAStill", riff(cat({vp8x(0x00), kANIM, anmf({kVP8}), kOddVP8L})), riff(cat({vp8x(0x00), kOddVP8L})),
         want({any})},
        {"FrameReservedBits", riff(cat({vp8x(0x02), kANIM, frameReserved})),
         riff(cat({vp8x(0x02), kANIM, chunk("ANMF", cat({Bytes(15, 0), {0x02}, kVP8}))})), want({any})},
        {"AlphaBesideLossless", riff(cat({vp8x(0x10), raw, kOddVP8L})), riff(cat({vp8x(0x10), kOddVP8L})), want({any})},
        {"AlphaBehindPicture", riff(cat({vp8x(0x10), kVP8, raw})), riff(cat({vp8x(0x10), kVP8})), want({any})},
        {"AlphaBehindFramePicture", riff(cat({vp8x(0x12), kANIM, anmf({kVP8, raw})})),
         riff(cat({vp8x(0x12), kANIM, anmf({kVP8})})), want({any})},
        {"AlphaBesideFrameLossless", riff(cat({vp8x(0x12), kANIM, anmf({raw, kOddVP8L})})),
         riff(cat({vp8x(0x12), kANIM, anmf({kOddVP8L})})), want({any})},
        // A reader takes the last alpha plane in front of the picture.
        {"TwoAlphaPlanes", riff(cat({vp8x(0x10), kALPH, raw, kVP8})), riff(cat({vp8x(0x10), raw, kVP8})), want({any})},
        {"RawAlphaTail", riff(cat({vp8x(0x10), chunk("ALPH", cat({{0x00, 0x80}, text})), kVP8})),
         riff(cat({vp8x(0x10), raw, kVP8})), want({any})},
        {"RawAlphaTailInFrame", riff(cat({vp8x(0x12), kANIM, anmf({chunk("ALPH", cat({{0x00, 0x80}, text})), kVP8})})),
         riff(cat({vp8x(0x12), kANIM, anmf({raw, kVP8})})), want({any})},
        {"SecondPicture", riff(cat({kVP8, kOddVP8L})), riff(kVP8), want({any})},
        {"SecondFramePicture", riff(cat({vp8x(0x02), kANIM, anmf({kOddVP8L, kVP8})})),
         riff(cat({vp8x(0x02), kANIM, anmf({kOddVP8L})})), want({any})},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        expectCleaned(row.in, row.out, row.found);
    }
}

// ---- RIFF "LIST" chunks ----

// "LIST" | length | list type | entries, each laid out as a chunk:
//   4C 49 53 54 nn nn nn nn 49 4E 46 4F | 49 41 52 54 03 00 00 00 'B' 'o' 'b' 00 | ...
Bytes list(std::string_view type, std::initializer_list<Bytes> entries) {
    Bytes body = B(type);
    for (const Bytes& e : entries) append(body, e);
    return chunk("LIST", body);
}
Bytes info(std::initializer_list<Bytes> entries) { return list("INFO", entries); }

TEST(WebPList, DroppedAndNamedByTheirEntries) {
    const auto owner = &findings::owner, comment = &findings::comment, caption = &findings::caption,
               time = &findings::timestamp, software = &findings::software;
    struct Row {
        const char* name;
        Bytes list;
        findings want;
    } rows[] = {
        {"Artist", info({chunk("IART", B("Erika"))}), want({owner, any})},
        {"Copyright", info({chunk("ICOP", B("(c) 2024 Erika"))}), want({owner, any})},
        {"Engineer", info({chunk("IENG", B("Max"))}), want({owner, any})},
        {"Comment", info({chunk("ICMT", B("nur intern"))}), want({comment, any})},
        {"Title", info({chunk("INAM", B("Am See"))}), want({caption, any})},
        {"Subject", info({chunk("ISBJ", B("Urlaub"))}), want({caption, any})},
        {"Keywords", info({chunk("IKEY", B("See; Boot"))}), want({caption, any})},
        {"Created", info({chunk("ICRD", B("2024-05-01"))}), want({time, any})},
        {"Digitized", info({chunk("IDIT", B("Wed May 01 10:11:12 2024\n"))}), want({time, any})},
        {"Software", info({chunk("ISFT", B("Lavf60.3.100"))}), want({software, any})},
        {"TechnicalEntryIsOnlyMetadata", info({chunk("IDPI", B("300"))}), want({any})},
        // Blank values name nothing, but the list is gone all the same.
        {"BlankValues", info({chunk("IART", B(std::string_view(" \0\r\n", 4))), chunk("ICMT", {})}), want({any})},
        {"EmptyInfo", info({}), want({any})},
        {"EmptyList", chunk("LIST", {}), want({any})},
        // "Bob" is odd: without its pad byte skipped, "ISFT" would be misread.
        {"PaddedEntryThenNext", info({chunk("IART", B("Bob")), chunk("ISFT", B("Editor"))}),
         want({owner, software, any})},
        {"EntryCutByListEnd", info({B("ICMT"), {0x40, 0, 0, 0}, B("short")}), want({comment, any})},
        {"OtherListType", list("adtl", {chunk("labl", B("x"))}), want({any})},
        {"ShortListType", chunk("LIST", B("IN")), want({any})},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // In an extended file before the image, and in a simple file behind it.
        struct Shape {
            Bytes in, out;
            bool icc;
        };
        for (const Shape& sh :
             {Shape{riff(cat({vp8x(0x20), kICCP, row.list, kVP8})), riff(cat({vp8x(0x20), kICCP, kVP8})), true},
              Shape{riff(cat({kVP8, row.list})), riff(kVP8), false}}) {
            CleanOutput o = cleanWebP(sh.in);
            ASSERT_TRUE(o.err.ok()) << o.err.text();
            EXPECT_EQ(o.bytes, sh.out);
            findings w = row.want;
            w.colorProfile = sh.icc;
            EXPECT_EQ(o.found, w) << testing::PrintToString(labels(o.found));
        }
    }
}

TEST(WebPList, ReportNamesEveryKind) {
    Bytes in = riff(cat({vp8x(0x2C), kICCP, kVP8, chunk("EXIF", tiffWithMake(6)),
                         info({chunk("IART", B("Erika")), chunk("ICMT", B("Hallo")), chunk("INAM", B("See")),
                               chunk("ICRD", B("2024")), chunk("ISFT", B("Editor"))})}));
    CleanOutput o = cleanWebP(in);
    ASSERT_TRUE(o.err.ok());
    EXPECT_EQ(o.bytes, riff(cat({vp8x(0x28), kICCP, kVP8, chunk("EXIF", ownTIFF(6))})));
    EXPECT_EQ(
        describe("/x/p.webp", true, o.found),
        "entfernt: Kameramodell, Besitzername, Software, Zeitstempel, Kommentar, Bildtext. Ausrichtung beibehalten. "
        "Farbprofil beibehalten. Original ersetzt");
}

// ---- the marker text, planted everywhere a file may hold it ----

// Little-endian TIFF: IFD0 with Artist = the marker.
//   49 49 2A 00 08 00 00 00 | 01 00 | 3B 01 02 00 n 00 00 00 1A 00 00 00 | 00 00 00 00 | marker 00
Bytes tiffWithPlantedArtist() {
    Bytes t = {0x49, 0x49, 0x2A, 0x00, 0x08, 0x00, 0x00, 0x00, 0x01, 0x00, 0x3B, 0x01, 0x02, 0x00};
    putLE32(t, uint32_t(kPlanted.size() + 1));
    putLE32(t, 26);
    putLE32(t, 0);
    append(t, viewOf(kPlanted));
    t.push_back(0);
    return t;
}

TEST(WebPPlanted, MarkerNeverSurvivesAndTheLineNamesWhatWent) {
    const Bytes text = B(kPlanted);
    const Bytes raw = chunk("ALPH", {0x00, 0x80});
    // The chunks that carry the marker, each with the label it must bring.
    struct Carrier {
        const char* name;
        Bytes chunk;
        Flag label;  // beside "anyMetadata"; null when no kind names it
        // Lossless picture data: where it is the picture a reader draws,
        // its tail inside its own chunk can only be told from the picture
        // by decoding it, which this cleaner does not do; it is planted only
        // where it is not that picture. (A lossy frame ends where its tokens
        // do.)
        bool coded = false;
    } carriers[] = {
        {"Exif", chunk("EXIF", tiffWithPlantedArtist()), &findings::owner},
        {"ExifWithIdentifier", chunk("EXIF", cat({B("Exif"), {0, 0}, tiffWithPlantedArtist()})), &findings::owner},
        {"XMP",
         chunk("XMP ",
               B(std::string("<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
                             "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
                             "<rdf:Description xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><dc:description>") +
                 std::string(kPlanted) + "</dc:description></rdf:Description></rdf:RDF></x:xmpmeta>")),
         &findings::xmp},
        {"Info", info({chunk("IART", text)}), &findings::owner},
        {"OtherList", list("adtl", {chunk("labl", text)}), nullptr},
        {"Artist", chunk("IART", text), &findings::owner},
        {"Comment", chunk("ICMT", text), &findings::comment},
        {"Title", chunk("INAM", text), &findings::caption},
        {"Credentials", chunk("C2PA", text), &findings::credentials},
        {"Unknown", chunk("JUNK", text), nullptr},
        {"LowerCaseExif", chunk("exif", text), nullptr},
        // Kinds that are kept once, in their place: any other is no reader's.
        {"CanvasHeader", chunk("VP8X", cat({{0, 0, 0, 0}, text})), nullptr},
        {"CanvasHeaderOfTen", chunk("VP8X", Bytes(text.begin(), text.begin() + 10)), nullptr},
        {"Profile", chunk("ICCP", text), nullptr},
        {"ProfileWithTail", chunk("ICCP", cat({iccProfile(), text})), nullptr},
        {"AnimationHeader", chunk("ANIM", text), nullptr},
        {"Frame", anmf({chunk("JUNK", text), kVP8}), nullptr},
        {"Alpha", chunk("ALPH", cat({{0x00}, text})), nullptr},
        {"CodedAlpha", chunk("ALPH", cat({{0x01}, text})), nullptr, true},
        {"Lossy", chunk("VP8 ", cat({kLossy, text})), nullptr},
        {"Lossless", chunk("VP8L", cat({kLossless, text})), nullptr, true},
    };
    // Files as writers lay them out; the marker goes before, between and
    // after their chunks, and inside each frame.
    struct Shape {
        const char* name;
        std::vector<Bytes> chunks;
        size_t picture;  // the index of the last chunk that draws it
    } shapes[] = {
        {"Lossy", {kVP8}, 0},
        {"Lossless", {kOddVP8L}, 0},
        {"ExtendedLossy", {vp8x(0x30), kICCP, raw, kVP8}, 3},
        {"ExtendedLossless", {vp8x(0x20), kICCP, kOddVP8L}, 2},
        {"Animation", {vp8x(0x32), kICCP, kANIM, anmf({raw, kVP8}), anmf({kOddVP8L})}, 4},
    };
    size_t cleaned = 0;
    auto expectClean = [&](const std::string& where, const Bytes& in, Flag label) {
        SCOPED_TRACE(where);
        const CleanOutput o = cleanWebP(in);
        if (o.err.failed()) {
            EXPECT_TRUE(o.bytes.empty());
            return;
        }
        ++cleaned;
        EXPECT_FALSE(holdsPlanted(o.bytes));
        EXPECT_TRUE(o.found.anyMetadata) << testing::PrintToString(labels(o.found));
        if (label) {
            EXPECT_TRUE(o.found.*label) << testing::PrintToString(labels(o.found));
        }
        const CleanOutput again = cleanWebP(o.bytes);
        EXPECT_TRUE(again.err.ok()) << again.err.text();
    };
    for (const Shape& shape : shapes) {
        for (const Carrier& c : carriers) {
            const std::string name = std::string(shape.name) + "/" + c.name;
            for (size_t at = c.coded ? shape.picture + 1 : 0; at <= shape.chunks.size(); ++at) {
                std::vector<Bytes> parts = shape.chunks;
                parts.insert(parts.begin() + std::ptrdiff_t(at), c.chunk);
                Bytes body;
                for (const Bytes& p : parts) append(body, p);
                expectClean(name + " at " + std::to_string(at), riff(body), c.label);
            }
            // Inside each frame, before and behind its chunks.
            for (size_t f = 0; f < shape.chunks.size(); ++f) {
                const Bytes& frame = shape.chunks[f];
                if (textOf(ByteView(frame).first(4)) != "ANMF") continue;
                const ByteView inner = ByteView(frame).subspan(8 + kFrameHeader.size());
                std::vector<Bytes> framed = {cat({kFrameHeader, Bytes(inner.begin(), inner.end()), c.chunk})};
                if (!c.coded) framed.push_back(cat({kFrameHeader, c.chunk, Bytes(inner.begin(), inner.end())}));
                for (const Bytes& planted : framed) {
                    std::vector<Bytes> parts = shape.chunks;
                    parts[f] = chunk("ANMF", planted);
                    Bytes body;
                    for (const Bytes& p : parts) append(body, p);
                    expectClean(name + " in frame " + std::to_string(f), riff(body), c.label);
                }
            }
        }
        // Behind the body, where its size says it ends, and where a stale size hides it.
        Bytes body;
        for (const Bytes& p : shape.chunks) append(body, p);
        expectClean(std::string(shape.name) + "/Trailer", cat({riff(body), text}), &findings::trailer);
        expectClean(std::string(shape.name) + "/ChunkBehindStaleSize",
                    riff(cat({body, chunk("JUNK", text)}), uint32_t(body.size() + 8)), nullptr);
    }
    // The sweep is worth something only when most of its files are cleaned.
    EXPECT_GT(cleaned, 300u);
}

// ---- the chunk kinds: kept, or dropped and named ----

TEST(WebPChunks, EveryUnlistedKindIsDroppedAndNamedAtTheTopAndInFrames) {
    const auto owner = &findings::owner, comment = &findings::comment, caption = &findings::caption,
               time = &findings::timestamp, software = &findings::software, cred = &findings::credentials;
    struct Row {
        const char* name;
        Bytes chunk;
        findings want;
    } rows[] = {
        // INFO entries standing on their own, as older encoders wrote them.
        {"Artist", chunk("IART", B("unknown")), want({owner, any})},
        {"Copyright", chunk("ICOP", B("2010")), want({owner, any})},
        {"Engineer", chunk("IENG", B("Max")), want({owner, any})},
        {"Comment", chunk("ICMT", B("nur intern")), want({comment, any})},
        {"Title", chunk("INAM", B("yosemite")), want({caption, any})},
        {"Subject", chunk("ISBJ", B("Urlaub")), want({caption, any})},
        {"Keywords", chunk("IKEY", B("See")), want({caption, any})},
        {"Created", chunk("ICRD", B("2024-05-01")), want({time, any})},
        {"Digitized", chunk("IDIT", B("Wed May 01 10:11:12 2024")), want({time, any})},
        {"Software", chunk("ISFT", B("Lavf60.3.100")), want({software, any})},
        {"BlankArtist", chunk("IART", B(std::string_view(" \0", 2))), want({any})},
        {"TechnicalEntry", chunk("IDPI", B("300")), want({any})},
        {"Credentials", chunk("C2PA", cat({be32(40), B("jumb"), be32(32), B("jumdc2pa manifest")})), want({cred, any})},
        {"EmptyCredentials", chunk("C2PA", {}), want({cred, any})},
        {"XMP", chunk("XMP ", kXMP), want({&findings::gps, &findings::xmp, any})},
        {"Unknown", chunk("JUNK", B("private note")), want({any})},
        {"EmptyUnknown", chunk("abcd", {}), want({any})},
        {"ZeroFourCC", chunk(std::string_view("\0\0\0\0", 4), B("x")), want({any})},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        findings withICC = row.want;
        withICC.colorProfile = true;
        expectCleaned(riff(cat({vp8x(0x20), kICCP, row.chunk, kVP8})), riff(cat({vp8x(0x20), kICCP, kVP8})), withICC);
        expectCleaned(riff(cat({kVP8, row.chunk})), riff(kVP8), row.want);
        // Inside a frame, before and after its picture: the frame shrinks.
        expectCleaned(riff(cat({vp8x(0x12), kANIM, anmf({row.chunk, kALPH, kVP8}), anmf({kVP8, row.chunk})})),
                      riff(cat({vp8x(0x12), kANIM, anmf({kALPH, kVP8}), anmf({kVP8})})), row.want);
    }
}

TEST(WebPChunks, PictureChunksStayWhereTheyBelong) {
    // Everything of an animation at the top level and in its frames.
    const Bytes animated = riff(cat({vp8x(0x32), kICCP, kANIM, anmf({kALPH, kVP8}), anmf({kOddVP8L})}));
    expectCleaned(animated, animated, want({icc}));
    const Bytes still = riff(cat({vp8x(0x30), kICCP, kALPH, kVP8}));
    expectCleaned(still, still, want({icc}));
    // A frame holds only its picture: header, profile, animation and frame
    // chunks inside one are some program's own.
    for (const Bytes& misplaced : {vp8x(0x20), kICCP, kANIM, anmf({kVP8})}) {
        expectCleaned(riff(cat({vp8x(0x12), kANIM, anmf({misplaced, kVP8})})),
                      riff(cat({vp8x(0x12), kANIM, anmf({kVP8})})), want({any}));
    }
}

TEST(WebPChunks, FrameExifIsNamedButGivesNoOrientation) {
    const Bytes in = riff(cat({vp8x(0x12), kANIM, anmf({kVP8, chunk("EXIF", tiffWithMake(6))})}));
    expectCleaned(in, riff(cat({vp8x(0x12), kANIM, anmf({kVP8})})), want({&findings::camera, any}));
    // Beside the file's own: only the file's own orientation goes back.
    const Bytes both =
        riff(cat({vp8x(0x1A), kANIM, anmf({kVP8, chunk("EXIF", tiffWithMake(6))}), chunk("EXIF", tiffWithMake(3))}));
    expectCleaned(both, riff(cat({vp8x(0x1A), kANIM, anmf({kVP8}), chunk("EXIF", ownTIFF(3))})),
                  want({&findings::camera, any}, 3));
}

TEST(WebPChunks, FrameLayout) {
    // Bytes too few for a chunk at a frame's end go; an odd last chunk
    // without its pad is padded; a frame ends where its chunks say.
    expectCleaned(riff(cat({vp8x(0x02), kANIM, anmf({kVP8, {1, 2, 3}})})), riff(cat({vp8x(0x02), kANIM, anmf({kVP8})})),
                  want({any}));
    expectCleaned(riff(cat({vp8x(0x02), kANIM, chunk("ANMF", cat({kFrameHeader, chunk("VP8L", kLossless, false)}))})),
                  riff(cat({vp8x(0x02), kANIM, anmf({kOddVP8L})})), {});
    // A frame without its header, or with a chunk running past its end, is
    // damaged: nothing in it can be told apart.
    for (const Bytes& bad :
         {chunk("ANMF", Bytes(15, 0)), chunk("ANMF", cat({kFrameHeader, B("VP8 "), {0x40, 0, 0, 0}, {1, 2}}))}) {
        CleanOutput o = cleanWebP(riff(cat({vp8x(0x02), kANIM, bad, kVP8})));
        EXPECT_TRUE(o.err.is(errNotWebP)) << o.err.text();
        EXPECT_TRUE(o.bytes.empty());
        EXPECT_EQ(o.found, findings{});
    }
}

TEST(WebPChunks, ReportNamesCredentialsAndBareTexts) {
    const Bytes in = riff(cat({kVP8, chunk("IART", B("unknown")), chunk("ICOP", B("2010")),
                               chunk("INAM", B("yosemite")), chunk("C2PA", B("manifest"))}));
    CleanOutput o = cleanWebP(in);
    ASSERT_TRUE(o.err.ok());
    EXPECT_EQ(describe("/x/y_clean.webp", false, o.found),
              "entfernt: Besitzername, Inhaltsnachweise, Bildtext. Gespeichert als y_clean.webp");
    EXPECT_EQ(describe("", false, o.found), "enthalten: Besitzername, Inhaltsnachweise, Bildtext");
}

// ---- the orientation of a dropped EXIF chunk ----

TEST(WebPOrientation, CarriedWhenTheFileCanAnnounceIt) {
    Bytes in = riff(cat(
        {vp8x(0x2C), kICCP, kVP8, chunk("EXIF", cat({B("Exif"), {0, 0}, tiffWithMake(6)})), chunk("XMP ", B("<x/>"))}));
    CleanOutput o = cleanWebP(in);
    ASSERT_TRUE(o.err.ok());
    EXPECT_EQ(o.bytes, riff(cat({vp8x(0x28), kICCP, kVP8, chunk("EXIF", ownTIFF(6))})));
    EXPECT_EQ(o.found.orientation, 6);
    EXPECT_TRUE(o.found.camera);
    EXPECT_EQ(describe("/x/b_clean.webp", false, o.found),
              "entfernt: Kameramodell, XMP-Daten. Ausrichtung beibehalten. Farbprofil beibehalten. Gespeichert als "
              "b_clean.webp");
}

TEST(WebPOrientation, NotClaimedWithoutVP8X) {
    // A simple file cannot announce EXIF; nor can a "VP8X" that is not the
    // first chunk, which no reader takes for the canvas header.
    const Bytes exif = chunk("EXIF", tiffWithMake(6));
    struct Row {
        Bytes in, out;
        findings found;
    } rows[] = {
        {riff(cat({kVP8, exif})), riff(kVP8), want({&findings::camera, any})},
        {riff(cat({kICCP, vp8x(0x08), kVP8, exif})), riff(cat({kICCP, kVP8})), want({&findings::camera, any, icc})},
    };
    for (const Row& row : rows) {
        CleanOutput o = cleanWebP(row.in);
        ASSERT_TRUE(o.err.ok());
        EXPECT_EQ(o.bytes, row.out);
        EXPECT_EQ(o.found, row.found);
    }
    EXPECT_EQ(describe("/x/a.webp", true, cleanWebP(rows[0].in).found), "entfernt: Kameramodell. Original ersetzt");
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
