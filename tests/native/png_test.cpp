/*
 * Tests the PNG cleaner by building PNG files byte by byte and checking what cleanPNG writes and
 * reports. The builders cover chunks with computed or chosen CRCs, zlib-compressed texts, hex text
 * profiles and small TIFF blocks. Most tests pass a built file through cleanPNG, then compare the
 * output bytes with an expected file and the findings with an exact expected set; many also clean
 * the output a second time to show it is a fixed point. kMinimal, the file of signature, IHDR,
 * IDAT and IEND alone, is the baseline whenever every extra chunk is expected to vanish. The
 * groups cover dropped chunks, the inflation cap and per-file budget, kept chunks cut to their
 * fixed form, text-held profiles, trailers, damaged containers, orientation carry-over and the
 * planted-marker sweep.
 */
#include <zlib.h>

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "byte_builders.h"
#include "core/errors.h"
#include "core/fields.h"
#include "formats/cleaners.h"
#include "formats/exif.h"
#include "formats/png/png_inspect.h"
#include "keeping.h"
#include "pipeline/report.h"
#include "planted.h"

namespace brisdal::clean {
namespace {

using namespace fixture;

using Str = std::string;

// length | type | data | CRC (correct unless `crc` is given)
Bytes chunk(std::string_view type, const Bytes& data, std::optional<uint32_t> crc = {}) {
    // The four length bytes come first. The CRC below is computed from offset 4 on, so it covers
    // the type and data but not the length, as PNG requires.
    Bytes c;
    putBE32(c, static_cast<uint32_t>(data.size()));
    append(c, viewOf(type));
    append(c, data);
    // zlib's crc32 seeded with 0 gives the standard PNG CRC. A given `crc` is written unchanged,
    // which lets tests plant a wrong value such as 0xDEADBEEF or 0.
    putBE32(c, crc ? *crc : static_cast<uint32_t>(crc32(0, c.data() + 4, static_cast<uInt>(c.size() - 4))));
    return c;
}

// The fixed eight-byte PNG signature that every test file starts with.
const Bytes kSig = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
// IHDR data in the standard layout: width 1, height 1, bit depth 8, colour type 0, then
// compression, filter and interlace all 0.
const Bytes kIHDR = chunk("IHDR", {0, 0, 0, 1, 0, 0, 0, 1, 8, 0, 0, 0, 0});
const Bytes kIDAT = chunk("IDAT", {0x78, 0x9C, 0x63, 0x60, 0x00, 0x00, 0x00, 0x02, 0x00, 0x01});
// IEND with no data, so it is just 12 bytes of length, type and CRC.
const Bytes kIEND = chunk("IEND", {});

// signature, IHDR, the given chunks, IDAT, IEND
Bytes png(std::initializer_list<Bytes> extra) {
    // Extra chunks go between IHDR and IDAT. A file that loses all of them therefore equals
    // kMinimal.
    Bytes out = cat({kSig, kIHDR});
    for (const Bytes& e : extra) append(out, e);
    return cat({out, kIDAT, kIEND});
}
// The expected output whenever a cleaner removes every chunk a test added.
const Bytes kMinimal = png({});

// Level 9 by default. Level 0 makes zlib store the input uncompressed, which kCutStored relies on.
Bytes zlibOf(const Bytes& plain, int level = 9) {
    // compressBound gives the worst-case output size. compress2 then lowers `n` to the real
    // length, and the resize trims the rest.
    uLongf n = compressBound(static_cast<uLong>(plain.size()));
    Bytes out(n);
    // EXPECT rather than ASSERT, because gtest's ASSERT macros only work in functions that return
    // void.
    EXPECT_EQ(compress2(out.data(), &n, plain.data(), static_cast<uLong>(plain.size()), level), Z_OK);
    out.resize(n);
    return out;
}

// keyword NUL text
Bytes tEXt(std::string_view key, const Bytes& text) { return cat({B(key), {0}, text}); }
// keyword NUL method stream
Bytes zTXt(std::string_view key, uint8_t method, const Bytes& stream) { return cat({B(key), {0, method}, stream}); }
// keyword NUL flag method lang NUL translated NUL text
Bytes iTXt(std::string_view key, uint8_t flag, const Bytes& text) {
    // After the keyword come the compression flag, method 0, the language "de", the translated
    // keyword and the text. With flag 1 the caller must pass text that is already compressed.
    return cat({B(key), {0, flag, 0}, B("de"), {0}, B("Schlüssel"), {0}, text});
}

// ---- chunks that are removed, and what the report says about them ----

struct NoteCase {
    // Doubles as the test-name suffix through the lambda at the end of the instantiation, so each
    // value must be unique and a valid identifier.
    const char* name;
    // One chunk, or several joined, placed between IHDR and IDAT.
    Bytes chunk;
    // The exact findings expected. The comparison is full equality, so an extra flag fails the
    // case as well.
    findings want;
};

class PNGRemoved : public testing::TestWithParam<NoteCase> {};

// Each case requires the chunk to vanish completely, leaving kMinimal, and the report to match
// exactly. The labels print only helps when a case fails.
TEST_P(PNGRemoved, ChunkIsDroppedAndReported) {
    const NoteCase& c = GetParam();
    CleanOutput o = cleanPNG(png({c.chunk}));
    ASSERT_TRUE(o.err.ok()) << o.err.text();
    EXPECT_EQ(o.bytes, kMinimal);
    EXPECT_EQ(o.found, c.want) << "labels: " << testing::PrintToString(labels(o.found));
}

// Pads with spaces, then appends `tail`. For example, blanks(3, "ab") gives "   ab", and
// blanks(40) gives 40 blank bytes that should count as no content.
Bytes blanks(size_t n, std::string_view tail = "") {
    Bytes b(n, ' ');
    append(b, viewOf(tail));
    return b;
}

const Bytes kPresetDict = [] {
    // zlib header with FDICT set (78 BB passes the header check) and a
    // dictionary id: valid framing that no text chunk can satisfy.
    return Bytes{0x78, 0xBB, 0x00, 0x00, 0x00, 0x01, 0x4B, 0x04, 0x00};
}();
const Bytes kBadHeader = {0x78, 0x00, 0x4B, 0x04, 0x00};  // 0x7800 % 31 != 0

// A stored (uncompressed) deflate stream cut after its first bytes of text:
// inflate gives those bytes, then runs out of input.
const Bytes kCutStored = [] {
    // Level 0 stores the 33 text bytes plain. Dropping the last 20 bytes removes the 4-byte
    // checksum and the last 16 text bytes, so inflate still yields the start of the text, with the
    // name in it, before the input runs out.
    Bytes z = zlibOf(B("Alice Example, a long enough name"), 0);
    z.resize(z.size() - 20);
    return z;
}();

// A pointer to member for anyMetadata. Removing anything sets it, so almost every expected finding
// set includes it.
const auto any = &findings::anyMetadata;
// A minimal packet with a GPSLatitude attribute. It shows that gIFx contents are scanned as XMP
// and that GPS inside them is found.
const Bytes kGPSPacket =
    B("<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:Description exif:GPSLatitude=\"52,30N\"/></x:xmpmeta>");
// What GIF writers put behind the packet so that a reader skipping sub-blocks
// lands on the terminator: 0x01, 0xFF down to 0x00, 0x00.
const Bytes kXMPMagicTrailer = [] {
    // The leading 0x01, 256 bytes counting down from 0xFF to 0x00, and a final 0x00 make 258
    // bytes.
    Bytes t = {0x01};
    for (int v = 0xFF; v >= 0; --v) t.push_back(uint8_t(v));
    t.push_back(0);
    return t;
}();
// Together the cases pin down the keyword rules. Matching ignores case, date keywords match as
// substrings and Software only as a whole word. Blank text yields nothing but anyMetadata, and
// undecodable or malformed texts fall back to caption. A stream cut short is still classified on
// what it produced, and an unknown method is classified on its raw bytes.
INSTANTIATE_TEST_SUITE_P(
    Cases, PNGRemoved,
    testing::Values(
        NoteCase{"AuthorText", chunk("tEXt", tEXt("Author", B("Alice"))), want({&findings::owner, any})},
        NoteCase{"AuthorBlankTextIsNoOwner", chunk("tEXt", tEXt("Author", Bytes{' ', '\t', '\r', '\n', 0})),
                 want({any})},
        NoteCase{"KeywordMatchIgnoresCase", chunk("tEXt", tEXt("COPYRIGHT", B("(c) A"))),
                 want({&findings::owner, any})},
        NoteCase{"CommentIsCaption", chunk("tEXt", tEXt("Comment", B("hi"))), want({&findings::caption, any})},
        NoteCase{"CreationTime", chunk("tEXt", tEXt("Creation Time", B("2020"))), want({&findings::timestamp, any})},
        NoteCase{"DateAsSubstring", chunk("tEXt", tEXt("modify-date", B("2020"))), want({&findings::timestamp, any})},
        NoteCase{"Software", chunk("tEXt", tEXt("Software", B("GIMP"))), want({&findings::software, any})},
        NoteCase{"SourceIsSoftware", chunk("tEXt", tEXt("Source", B("Phone"))), want({&findings::software, any})},
        NoteCase{"SoftwareWholeWordOnly", chunk("tEXt", tEXt("Software2", B("x"))), want({&findings::caption, any})},
        NoteCase{"TextWithoutZeroIsCaption", chunk("tEXt", B("no separator")), want({&findings::caption, any})},
        NoteCase{"EmptyKeyBlankTextSaysNothing", chunk("tEXt", tEXt("", B("  "))), want({any})},
        NoteCase{"zTXtAuthor", chunk("zTXt", zTXt("Author", 0, zlibOf(B("Alice")))), want({&findings::owner, any})},
        NoteCase{"zTXtClassifiesDecompressed", chunk("zTXt", zTXt("Author", 0, zlibOf(blanks(40)))), want({any})},
        NoteCase{"zTXtCorruptHeader", chunk("zTXt", zTXt("Author", 0, kBadHeader)), want({&findings::caption, any})},
        NoteCase{"zTXtPresetDictionary", chunk("zTXt", zTXt("Author", 0, kPresetDict)),
                 want({&findings::caption, any})},
        NoteCase{"zTXtCutStreamKeepsWhatCameOut", chunk("zTXt", zTXt("Author", 0, kCutStored)),
                 want({&findings::owner, any})},
        NoteCase{"zTXtUnknownMethodUsesRawBytes", chunk("zTXt", zTXt("Author", 1, B("Alice"))),
                 want({&findings::owner, any})},
        NoteCase{"zTXtWithoutStream", chunk("zTXt", cat({B("Author"), {0, 0}})), want({&findings::caption, any})},
        NoteCase{"zTXtWithoutZero", chunk("zTXt", B("Author")), want({&findings::caption, any})},
        NoteCase{"iTXtPlain", chunk("iTXt", iTXt("Artist", 0, B("Bob"))), want({&findings::owner, any})},
        NoteCase{"iTXtCompressed", chunk("iTXt", iTXt("Artist", 1, zlibOf(B("Bob")))), want({&findings::owner, any})},
        NoteCase{"iTXtCompressedBlank", chunk("iTXt", iTXt("Artist", 1, zlibOf(blanks(40)))), want({any})},
        NoteCase{"iTXtCorruptStreamKeepsRawText", chunk("iTXt", iTXt("Artist", 1, kBadHeader)),
                 want({&findings::owner, any})},
        NoteCase{"iTXtNoTranslatedEnd", chunk("iTXt", cat({B("Artist"), {0, 0, 0}, B("de"), {0}, B("Bob")})),
                 want({&findings::owner, any})},
        NoteCase{"iTXtNoLanguageEnd", chunk("iTXt", cat({B("Artist"), {0, 0, 0}, B("de")})),
                 want({&findings::caption, any})},
        NoteCase{"iTXtTooShort", chunk("iTXt", cat({B("Artist"), {0, 0}})), want({&findings::caption, any})},
        NoteCase{"tIME", chunk("tIME", {0x07, 0xE4, 1, 2, 3, 4, 5}), want({&findings::timestamp, any})},
        NoteCase{"PrivateChunk", chunk("prVW", B("preview")), want({&findings::caption, any})},
        NoteCase{"LowercaseKeptNameIsNotKept", chunk("iccp", B("x")), want({&findings::caption, any})},
        // GIF application blocks: the XMP application, and any other holding a packet.
        NoteCase{"gIFxXMPApplication", chunk("gIFx", cat({B("XMP DataXMP"), kGPSPacket, kXMPMagicTrailer})),
                 want({&findings::gps, &findings::xmp, any})},
        NoteCase{"gIFxXMPApplicationEmpty", chunk("gIFx", B("XMP DataXMP")), want({&findings::xmp, any})},
        NoteCase{"gIFxOtherApplicationHoldingXMP", chunk("gIFx", cat({B("ImageMagick"), B("<?xpacket begin=\"\"?>")})),
                 want({&findings::xmp, any})},
        NoteCase{"gIFxPacketWithoutItsHead", chunk("gIFx", cat({B("MGK8BIM0000"), kGPSPacket})),
                 want({&findings::gps, &findings::xmp, any})}),
    [](const testing::TestParamInfo<NoteCase>& i) { return std::string(i.param.name); });

// XMP can arrive as plain iTXt, compressed iTXt or a tEXt raw profile. In every form the chunk is
// dropped, xmp is set and caption is not, so the keyword routes the text to the packet scan rather
// than the generic text rule.
TEST(PNGInspect, XMPInTextGoesToThePacketScan) {
    Bytes packet =
        B("<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
          "<rdf:Description xmlns:exif=\"http://ns.adobe.com/exif/1.0/\" exif:GPSLatitude=\"52,30N\"/>"
          "</rdf:RDF></x:xmpmeta>");
    // Each spelling is checked in its own file so that findings from one cannot cover for another.
    for (const Bytes& c : {chunk("iTXt", iTXt("XML:com.adobe.xmp", 0, packet)),
                           chunk("iTXt", iTXt("XML:com.adobe.xmp", 1, zlibOf(packet))),
                           chunk("tEXt", tEXt("Raw profile type xmp", packet))}) {
        CleanOutput o = cleanPNG(png({c}));
        ASSERT_TRUE(o.err.ok());
        EXPECT_EQ(o.bytes, kMinimal);
        EXPECT_TRUE(o.found.xmp);
        EXPECT_TRUE(o.found.anyMetadata);
        EXPECT_FALSE(o.found.caption);  // the XMP rule decides, not the fallback
    }
}

// splitCString splits at the first NUL. Without one, found is false and both text and rest are
// empty, rather than the whole input landing in text.
TEST(PNGInspect, SplitCString) {
    Bytes b = B("key");
    b.push_back(0);
    append(b, viewOf("rest"));
    CString s = splitCString(b);
    EXPECT_TRUE(s.found);
    EXPECT_EQ(s.text, "key");
    EXPECT_EQ(textOf(s.rest), "rest");
    CString none = splitCString(B("no zero"));
    EXPECT_FALSE(none.found);
    EXPECT_TRUE(none.text.empty());
    EXPECT_TRUE(none.rest.empty());
}

// ---- zlib bombs: output stops at the cap ----

TEST(PNGInflate, BombStopsAtOneMiB) {
    // 5 MiB of one repeated byte compresses to under 10000 bytes, which the ASSERT confirms, so
    // the input really is a bomb.
    Bytes bomb = zlibOf(Bytes(5 << 20, 'A'));
    ASSERT_LT(bomb.size(), 10000u);
    // Stopping at the cap is not a failure. The output holds exactly kPNGInflateCap bytes and
    // failed stays false.
    Inflated r = inflateCapped(bomb);
    EXPECT_FALSE(r.failed);
    EXPECT_EQ(r.out.size(), kPNGInflateCap);
}

// The five-byte name fills bytes cap-5 through cap-1 in the first row and starts at byte cap in
// the second. Only a name wholly inside the first cap bytes counts as an owner, while anyMetadata
// holds in both rows.
TEST(PNGInflate, TextIsClassifiedOnItsFirstMiBOnly) {
    // The name sits just inside or just past the cap; 5 MiB follow either way.
    struct Row {
        const char* name;
        size_t lead;
        bool owner;
    } rows[] = {{"NameInsideCap", kPNGInflateCap - 5, true}, {"NamePastCap", kPNGInflateCap, false}};
    for (const Row& row : rows) {
        Bytes text = blanks(row.lead, "Alice");
        // Space padding up to 5 MiB makes the inflated text far exceed the cap whatever `lead` is.
        text.resize(5 << 20, ' ');
        CleanOutput o = cleanPNG(png({chunk("zTXt", zTXt("Author", 0, zlibOf(text)))}));
        ASSERT_TRUE(o.err.ok());
        EXPECT_EQ(o.found.owner, row.owner) << row.name;
        EXPECT_TRUE(o.found.anyMetadata) << row.name;
    }
}

// ---- one inflation budget for the whole file ----

// zTXt comments that inflate to the cap each, enough of them to spend the
// budget of a file smaller than the floor.
Bytes budgetSpenders() {
    // Each of these chunks inflates to exactly one cap of spaces, so on its own it reports no
    // owner.
    const Bytes bomb = chunk("zTXt", zTXt("Comment", 0, zlibOf(Bytes(kPNGInflateCap, ' '))));
    Bytes all;
    // Integer division gives floor / cap chunks, whose combined inflation spends the whole floor
    // when the cap divides it evenly.
    for (size_t i = 0; i < kPNGInflateFloor / kPNGInflateCap; ++i) append(all, bomb);
    return all;
}

TEST(PNGInflateBudget, TextsPastTheBudgetAreNamedByTheirKeywordOnly) {
    // Past the budget an XMP text is still named but its GPS position goes
    // unread, and a compressed author text counts as an author even though
    // it is blank. A file large enough earns a budget of its size, and the
    // same texts are read in full again.
    const Bytes packet = B("<x:xmpmeta><rdf:Description exif:GPSLatitude=\"52,30N\"/></x:xmpmeta>");
    // A zTXt carrying XMP with a GPS latitude. Finding gps shows the stream was inflated and
    // scanned.
    const Bytes xmp = chunk("zTXt", zTXt("XML:com.adobe.xmp", 0, zlibOf(packet)));
    // A compressed blank author text. It counts as owner only when it is left uninflated and
    // judged by its keyword.
    const Bytes author = chunk("iTXt", iTXt("Artist", 1, zlibOf(blanks(40))));
    // A picture chunk 2 MiB larger than the floor makes the file big enough to earn a budget above
    // the floor. IDAT is kept, which explains the row's `kept` size.
    const Bytes bulk = chunk("IDAT", Bytes(kPNGInflateFloor + (2u << 20), 0x55));
    struct Row {
        const char* name;
        Bytes in;
        bool read;
        size_t kept;  // bytes kept besides the minimal file
    } rows[] = {
        {"NothingSpent", png({xmp, author}), true, 0},
        {"SpentBefore", png({budgetSpenders(), xmp, author}), false, 0},
        {"LargeFileEarnsMore", png({budgetSpenders(), xmp, author, bulk}), true, bulk.size()},
    };
    for (const Row& row : rows) {
        CleanOutput o = cleanPNG(row.in);
        ASSERT_TRUE(o.err.ok()) << row.name;
        EXPECT_TRUE(o.found.xmp) << row.name;
        // Reading and judging by keyword are opposites here. When the budget allows inflation, gps
        // is found and the blank author is no owner; otherwise gps is missed and owner is set.
        EXPECT_EQ(o.found.gps, row.read) << row.name;
        EXPECT_EQ(o.found.owner, !row.read) << row.name;
        EXPECT_EQ(o.bytes.size(), kMinimal.size() + row.kept) << row.name;
    }
}

// Shows that the budget is charged at least kPNGInflateMinCharge per stream, even for empty ones.
TEST(PNGInflateBudget, TinyStreamsSpendItToo) {
    // Each stream costs at least the minimum charge, however little comes
    // out: after floor / charge empty texts a blank author text is no longer
    // inflated (and so counts), one text earlier it still is.
    const Bytes empty = chunk("zTXt", zTXt("Comment", 0, zlibOf({})));
    const Bytes author = chunk("zTXt", zTXt("Author", 0, zlibOf(blanks(40))));
    // The number of empty streams that use up the whole floor at the minimum charge.
    const size_t spend = kPNGInflateFloor / kPNGInflateMinCharge;
    // With spend - 1 empties, at least one charge is left, so the blank author is inflated and is
    // not an owner. With spend empties the budget is gone, and the author counts by its keyword.
    for (size_t n : {spend - 1, spend}) {
        // Built by hand because png() takes an initializer list and cannot hold a variable number
        // of chunks.
        Bytes in = cat({kSig, kIHDR});
        for (size_t i = 0; i < n; ++i) append(in, empty);
        in = cat({in, author, kIDAT, kIEND});
        CleanOutput o = cleanPNG(in);
        ASSERT_TRUE(o.err.ok()) << n;
        EXPECT_EQ(o.found.owner, n == spend) << n;
        EXPECT_EQ(o.bytes, kMinimal) << n;
    }
}

// ---- chunks that stay ----

TEST(PNGKept, MinimalFileComesOutUnchanged) {
    // A file with nothing to remove comes back byte-identical with an empty findings set. That
    // includes no anyMetadata.
    CleanOutput o = cleanPNG(kMinimal);
    ASSERT_TRUE(o.err.ok());
    EXPECT_EQ(o.bytes, kMinimal);
    EXPECT_EQ(o.found, findings{});
}

// An iCCP chunk under `name` around the compressed `profile`.
Bytes iCCP(std::string_view name, const Bytes& profile) {
    // The iCCP data is the profile name, a NUL, compression method 0 and the zlib-compressed
    // profile.
    return chunk("iCCP", cat({B(name), {0, 0}, zlibOf(profile)}));
}

// The pHYs chunk keeps its wrong CRC (0xDEADBEEF), so kept chunks are copied, not rewritten. The
// only finding is colorProfile, which comes from the iCCP.
TEST(PNGKept, RetainedChunksAreCopiedByteForByte) {
    // A wrong CRC and the image-describing ancillary chunks all stay exactly
    // as they were, in their order; so does the brightness range of an HDR
    // picture beside its colour space.
    Bytes in = png({iCCP("ICC profile", iccProfile()), chunk("sRGB", {0}), chunk("cICP", {9, 16, 0, 1}),
                    chunk("cLLi", {0, 0x0F, 0x42, 0x40, 0, 0x06, 0x1A, 0x80}), chunk("mDCv", Bytes(24, 0x11)),
                    chunk("pHYs", Bytes(9, 1), 0xDEADBEEF), chunk("acTL", Bytes(8, 0)), chunk("tRNS", {0, 0}),
                    chunk("sCAL", cat({{1}, B("1.5e-3"), {0}, B("2")})), chunk("gIFg", {0, 0, 0, 10})});
    CleanOutput o = cleanPNG(in);
    ASSERT_TRUE(o.err.ok());
    EXPECT_EQ(o.bytes, in);
    EXPECT_EQ(o.found, [] {
        findings f;
        f.colorProfile = true;
        return f;
    }());
}

// In PNG, an upper-case first letter in the type marks a chunk as critical. An unknown critical
// chunk makes the whole file refused with errNotPNG, rather than cleaned.
TEST(PNGKept, UnknownCriticalChunkIsRefused) {
    // No standard decoder shows such a file, and its chunk could hold anything.
    CleanOutput o = cleanPNG(png({chunk("ABCD", B("new"))}));
    EXPECT_TRUE(o.err.is(errNotPNG));
}

// ---- kept kinds hold only their fixed form ----

struct FixedCase {
    const char* name;
    // Placed between IHDR and IDAT, as in NoteCase.
    Bytes in;   // the chunks between IHDR and IDAT
    // Empty when the whole chunk must go.
    Bytes out;  // what stays of them
    findings want;
};

class PNGFixedForm : public testing::TestWithParam<FixedCase> {};

// Each case checks four things. The output keeps only the fixed form, the findings match exactly,
// the keep-from mode agrees with plain cleaning, and a second pass changes nothing.
TEST_P(PNGFixedForm, OnlyTheFixedFormStays) {
    const FixedCase& c = GetParam();
    CleanOutput o = cleanPNG(png({c.in}));
    ASSERT_TRUE(o.err.ok()) << o.err.text();
    EXPECT_EQ(o.bytes, png({c.out}));
    EXPECT_EQ(o.found, c.want) << "labels: " << testing::PrintToString(labels(o.found));
    expectSameWhenKept(cleanPNG, png({c.in}));
    CleanOutput twice = cleanPNG(o.bytes);
    EXPECT_EQ(twice.bytes, o.bytes);
}

// A kept profile alone reports colorProfile. A profile kept without other changes therefore yields
// exactly this set.
const findings kProfile = [] {
    findings f;
    f.colorProfile = true;
    return f;
}();
// Adds colorProfile to a findings set, for cases where the profile stays but something else was
// removed.
findings withProfile(findings f) {
    f.colorProfile = true;
    return f;
}

// Fixed-size chunks with extra bytes are dropped outright, not trimmed. A personal profile name is
// replaced by "ICC profile", while generic names stay, whatever their capitals. A profile padded
// with zero bytes stays, but one followed by text, or one that is itself text, goes as a caption.
// A second iCCP is dropped.
INSTANTIATE_TEST_SUITE_P(
    Cases, PNGFixedForm,
    testing::Values(FixedCase{"LongGammaGoes", chunk("gAMA", cat({{0, 0, 0xB1, 0x8F}, B("Max")})), {}, want({any})},
                    FixedCase{"LongPhysGoes", chunk("pHYs", cat({Bytes(9, 1), B("Max")})), {}, want({any})},
                    FixedCase{"TextInScaleGoes", chunk("sCAL", cat({{1}, B("Max"), {0}, B("2")})), {}, want({any})},
                    FixedCase{"ProfileNameBecomesNeutral", iCCP("Max Mustermann", iccProfile()),
                              iCCP("ICC profile", iccProfile()), withProfile(want({any}))},
                    FixedCase{"GenericProfileNameStaysUnnoted", iCCP("Photoshop ICC profile", iccProfile()),
                              iCCP("Photoshop ICC profile", iccProfile()), kProfile},
                    FixedCase{"GenericProfileNameInCapitalsStays", iCCP("ICC Profile", iccProfile()),
                              iCCP("ICC Profile", iccProfile()), kProfile},
                    FixedCase{"TextInsteadOfProfileGoes",
                              iCCP("ICC profile", B("Max Mustermann, a long text")),
                              {},
                              want({&findings::caption, any})},
                    FixedCase{"ProfilePaddedWithZerosStays", iCCP("ICC profile", cat({iccProfile(), zeros(3)})),
                              iCCP("ICC profile", cat({iccProfile(), zeros(3)})), kProfile},
                    FixedCase{"ProfileWithTailGoes",
                              iCCP("ICC profile", cat({iccProfile(), B("Max")})),
                              {},
                              want({&findings::caption, any})},
                    FixedCase{
                        "SecondProfileGoes",
                        cat({iCCP("ICC profile", iccProfile()), iCCP("ICC profile", iccProfile(B("Max Mustermann")))}),
                        iCCP("ICC profile", iccProfile()), withProfile(want({any}))},
                    FixedCase{"GIFTextGoes",
                              chunk("gIFt", cat({Bytes(20, 0), B("Max Mustermann")})),
                              {},
                              want({&findings::caption, any})},
                    FixedCase{"GIFApplicationGoes",
                              chunk("gIFx", cat({B("NETSCAPE2.0"), {3, 1, 0, 0}})),
                              {},
                              want({&findings::software, any})},
                    FixedCase{"CalibrationNamesGo",
                              chunk("pCAL", cat({B("Max"), {0}, Bytes(10, 0), B("m"), {0}, B("1")})),
                              {},
                              want({&findings::caption, any})},
                    FixedCase{"PaletteNameGoes",
                              chunk("sPLT", cat({B("Max"), {0, 8}, Bytes(6, 1)})),
                              {},
                              want({&findings::caption, any})},
                    FixedCase{"ContentCredentials", chunk("caBX", B("jumb")), {}, want({&findings::credentials, any})}),
    [](const testing::TestParamInfo<FixedCase>& i) { return std::string(i.param.name); });

// Data inside IEND is removed by writing IEND empty. The report shows only anyMetadata, not
// trailer.
TEST(PNGFixedForm, EndWithDataIsWrittenEmpty) {
    Bytes in = cat({kSig, kIHDR, kIDAT, chunk("IEND", B("Max Mustermann"))});
    CleanOutput o = cleanPNG(in);
    ASSERT_TRUE(o.err.ok());
    EXPECT_EQ(o.bytes, kMinimal);
    EXPECT_EQ(o.found, want({any}));
}

// ---- profiles held as text, the way ImageMagick wrote them ----

// "\n<name>\n<length, right-aligned in 8>\n<hex, 72 digits a line>\n"
Bytes rawProfile(std::string_view name, const Bytes& data) {
    // The header is a newline, the name, a newline, then the byte count right-aligned to 8
    // columns. For example, 3 bytes gives seven spaces and "3".
    std::string t = "\n" + std::string(name) + "\n";
    std::string n = std::to_string(data.size());
    // min keeps the padding count from underflowing when the count has more than 8 digits.
    t += std::string(8 - std::min<size_t>(8, n.size()), ' ') + n;
    const char* hex = "0123456789abcdef";
    for (size_t i = 0; i < data.size(); ++i) {
        // A newline before every 36th byte gives lines of 72 hex digits. Because the newline comes
        // before the first byte too, the count and the hex start on separate lines.
        if (i % 36 == 0) t += '\n';
        t += hex[data[i] >> 4];
        t += hex[data[i] & 15];
    }
    t += '\n';
    return B(t);
}

// "Exif\0\0" and a TIFF block with a camera model and a GPS directory.
Bytes exifWithGPS() {
    // Little-endian; IFD0 at 8: Model (ASCII, 4 bytes inline), GPS IFD pointer;
    // GPS IFD at 38: GPSLatitudeRef "N".
    return cat({B("Exif"),
                {0, 0},
                B("II"),
                {42, 0, 8, 0, 0, 0},
                {2, 0, 0x10, 0x01, 2, 0, 4, 0, 0, 0, 'C', 'a', 'm', 0, 0x25, 0x88, 4, 0, 1, 0, 0, 0, 38, 0, 0, 0},
                {0, 0, 0, 0},
                {1, 0, 1, 0, 2, 0, 2, 0, 0, 0, 'N', 0, 0, 0},
                {0, 0, 0, 0}});
}

// Covers both spellings, icc in tEXt and icm in compressed zTXt. Each becomes a real iCCP and
// reports only colorProfile, and cleaning the result again keeps it as it is.
TEST(PNGRawProfile, ColourProfileBecomesICCP) {
    for (const Bytes& c : {chunk("tEXt", tEXt("Raw profile type icc", rawProfile("icc", iccProfile()))),
                           chunk("zTXt", zTXt("Raw profile type icm", 0, zlibOf(rawProfile("icm", iccProfile()))))}) {
        // The text stands after the picture, the profile must go before it.
        Bytes in = cat({kSig, kIHDR, kIDAT, c, kIEND});
        CleanOutput o = cleanPNG(in);
        ASSERT_TRUE(o.err.ok());
        EXPECT_EQ(o.found, kProfile);
        CleanOutput again = cleanPNG(o.bytes);
        EXPECT_EQ(again.bytes, o.bytes);
        EXPECT_EQ(again.found, kProfile);
        // The profile sits straight after IHDR, under the neutral name.
        const size_t at = kSig.size() + kIHDR.size();
        ASSERT_GT(o.bytes.size(), at + 8);
        // The type field starts 4 bytes into the chunk, after its length.
        EXPECT_EQ(textOf(ByteView(o.bytes).subspan(at + 4, 4)), "iCCP");
        // Twelve bytes: the eleven letters of the neutral name and the NUL that ends it.
        EXPECT_EQ(textOf(ByteView(o.bytes).subspan(at + 8, 12)), std::string_view("ICC profile\0", 12));
    }
}

// An existing iCCP takes priority. The text copy is dropped and counted only as anyMetadata, while
// the rows show that other raw profile types and exif:-named text fields are still read and
// classified.
TEST(PNGRawProfile, OwnProfileWinsAndOtherProfilesAreRead) {
    // A file with an iCCP of its own keeps it and drops the text.
    CleanOutput own = cleanPNG(png({iCCP("ICC profile", iccProfile()),
                                    chunk("tEXt", tEXt("Raw profile type icc", rawProfile("icc", iccProfile())))}));
    ASSERT_TRUE(own.err.ok());
    EXPECT_EQ(own.bytes, png({iCCP("ICC profile", iccProfile())}));
    EXPECT_EQ(own.found, withProfile(want({any})));

    struct Row {
        const char* name;
        Bytes chunk;
        findings want;
    } rows[] = {
        {"ExifIsReadAsTIFF", chunk("zTXt", zTXt("Raw profile type exif", 0, zlibOf(rawProfile("exif", exifWithGPS())))),
         want({&findings::gps, &findings::camera, any})},
        {"APP1IsExifToo", chunk("tEXt", tEXt("Raw profile type APP1", rawProfile("app1", exifWithGPS()))),
         want({&findings::gps, &findings::camera, any})},
        {"IPTC", chunk("tEXt", tEXt("Raw profile type iptc", rawProfile("iptc", B("8BIM\x04\x04")))),
         want({&findings::iptc, any})},
        {"ProfileThatIsText", chunk("tEXt", tEXt("Raw profile type icc", rawProfile("icc", B("Max Mustermann")))),
         want({&findings::caption, any})},
        {"FieldNamedGPS", chunk("tEXt", tEXt("exif:GPSLatitude", B("52/1, 31/1, 0/1"))), want({&findings::gps, any})},
        {"FieldNamedModel", chunk("tEXt", tEXt("exif:Model", B("Phone"))), want({&findings::camera, any})},
        {"FieldNamedSerial", chunk("tEXt", tEXt("exif:BodySerialNumber", B("123"))), want({&findings::serial, any})},
        {"FieldNamedDate", chunk("tEXt", tEXt("exif:DateTimeOriginal", B("2020:01:01"))),
         want({&findings::timestamp, any})},
        {"OtherField", chunk("tEXt", tEXt("exif:ExposureTime", B("1/50"))), want({&findings::otherExif, any})},
    };
    // Every row must lose its chunk completely and report exactly the findings of its decoded
    // contents or field name.
    for (const Row& row : rows) {
        CleanOutput o = cleanPNG(png({row.chunk}));
        ASSERT_TRUE(o.err.ok()) << row.name;
        EXPECT_EQ(o.bytes, kMinimal) << row.name;
        EXPECT_EQ(o.found, row.want) << row.name << ": " << testing::PrintToString(labels(o.found));
    }
}

// Removing chunks from between kept ones keeps the order of the rest: here gAMA still comes before
// sRGB.
TEST(PNGKept, DroppedChunksLeaveTheRestInOrder) {
    Bytes in = png({chunk("gAMA", {0, 0, 0xB1, 0x8F}), chunk("tEXt", tEXt("Author", B("A"))), chunk("sRGB", {0}),
                    chunk("tIME", Bytes(7, 1))});
    CleanOutput o = cleanPNG(in);
    ASSERT_TRUE(o.err.ok());
    EXPECT_EQ(o.bytes, png({chunk("gAMA", {0, 0, 0xB1, 0x8F}), chunk("sRGB", {0})}));
    expectSameWhenKept(cleanPNG, in);
}

TEST(PNGKept, LargePictureDataIsKeptNotCopied) {
    const Bytes idat = chunk("IDAT", Bytes(size_t{1} << 20, 0x5A));
    const Bytes in = png({chunk("tEXt", tEXt("Author", B("A"))), idat, chunk("eXIf", tiffWithMake(6))});
    // In keep-from mode the large picture data is given back as a range of the input, not copied
    // into the output bytes.
    const CleanOutput kept = cleanPNG(in, {}, kKeepFrom);
    ASSERT_TRUE(kept.err.ok());
    // joined rebuilds the full file from the written bytes and the kept ranges, and it has to
    // match plain cleaning exactly.
    EXPECT_EQ(joined(kept, in), cleanPNG(in).bytes);
    ASSERT_EQ(kept.kept.size(), 1u);
    // The single kept range covers at least the whole IDAT chunk. That leaves fewer than 256
    // written bytes for the rest of the file.
    EXPECT_GE(kept.kept[0].size, idat.size());
    EXPECT_LT(kept.bytes.size(), 256u);
    expectSameWhenKept(cleanPNG, in);
}

// ---- data after IEND ----

TEST(PNGTrailer, EverythingAfterIENDIsDropped) {
    struct Row {
        const char* name;
        Bytes tail;
    } rows[] = {
        {"ThreeBytes", {1, 2, 3}},
        {"TenBytes", Bytes(10, 0xAB)},
        {"WholeChunk", chunk("tEXt", tEXt("Author", B("A")))},
        {"HeaderClaimingTooMuch", {0x7F, 0xFF, 0xFF, 0xFF, 'I', 'D', 'A', 'T', 1, 2}},
        {"SecondIEND", kIEND},
    };
    // Every tail is dropped and reported as trailer. That includes a header claiming an almost 2
    // GiB length and a second IEND, so nothing after the first IEND is parsed as chunks.
    for (const Row& row : rows) {
        expectSameWhenKept(cleanPNG, cat({kMinimal, row.tail}));
        CleanOutput o = cleanPNG(cat({kMinimal, row.tail}));
        ASSERT_TRUE(o.err.ok()) << row.name;
        EXPECT_EQ(o.bytes, kMinimal) << row.name;
        EXPECT_EQ(o.found, want({&findings::trailer, any})) << row.name;
    }
}

// ---- damaged containers ----

TEST(PNGErrors, DamagedContainersAreRefused) {
    // kIDAT is 12 bytes of framing plus 10 of data. Keeping 12 bytes of it leaves the header and 4
    // data bytes, so the chunk is cut inside its data.
    Bytes cutIDAT = kMinimal;
    cutIDAT.resize(kSig.size() + kIHDR.size() + 12);
    // A length of 0xFFFFFFFF, far beyond the 20 bytes that follow.
    Bytes hugeLength = cat({kSig, kIHDR, {0xFF, 0xFF, 0xFF, 0xFF}, B("IDAT"), Bytes(20, 0)});
    Bytes noIEND = cat({kSig, kIHDR, kIDAT});
    // Three bytes where a chunk header needs eight.
    Bytes shortHeader = cat({kSig, kIHDR, {0, 0, 0}});
    Bytes badSig = kMinimal;
    // Changing one signature byte is enough for the file to be refused as not PNG.
    badSig[1] = 'p';
    struct Row {
        const char* name;
        Bytes in;
        const ErrorKind* want;
    } rows[] = {
        {"Empty", {}, &errNotPNG},
        {"NineteenBytes", Bytes(kMinimal.begin(), kMinimal.begin() + 19), &errNotPNG},
        {"WrongSignature", badSig, &errNotPNG},
        {"CutInsideIDAT", cutIDAT, &errTruncated},
        {"LengthNearFourGiB", hugeLength, &errTruncated},
        {"EndsWithoutIEND", noIEND, &errTruncated},
        {"PartialChunkHeader", shortHeader, &errTruncated},
        {"CRCMissingOnIEND", Bytes(kMinimal.begin(), kMinimal.end() - 1), &errTruncated},
    };
    // A refused file yields no bytes and no findings, whatever the kind of damage.
    for (const Row& row : rows) {
        CleanOutput o = cleanPNG(row.in);
        EXPECT_TRUE(o.err.is(*row.want)) << row.name << ": " << o.err.text();
        EXPECT_TRUE(o.bytes.empty()) << row.name;
        EXPECT_EQ(o.found, findings{}) << row.name;
    }
}

TEST(PNGErrors, FindingsBeforeTheDamageAreDiscarded) {
    // The Author text would be reported as owner, but the next header declares 256 bytes of IDAT
    // and gives none of them.
    Bytes in = cat({kSig, kIHDR, chunk("tEXt", tEXt("Author", B("A"))), {0, 0, 1, 0}, B("IDAT")});
    CleanOutput o = cleanPNG(in);
    EXPECT_TRUE(o.err.is(errTruncated));
    // Findings from chunks before the damage are not kept. A refusal reports nothing at all.
    EXPECT_EQ(o.found, findings{});
}

// ---- the orientation of a dropped eXIf chunk ----

TEST(PNGOrientation, MinimalTIFFIsTheExpectedLayout) { EXPECT_EQ(minimalOrientationTIFF(6), ownTIFF(6)); }

// The eXIf is replaced in place, between gAMA and sRGB, by the cleaner's own minimal TIFF holding
// orientation 6. The Make in the input is reported as camera, and the summary line names the
// removal and says the orientation was kept.
TEST(PNGOrientation, CarriedIntoANewChunkWhereEXIfStood) {
    // Both spellings of the chunk: with the JPEG identifier and bare TIFF.
    for (const Bytes& exif : {cat({B("Exif"), {0, 0}, tiffWithMake(6)}), tiffWithMake(6)}) {
        Bytes in = png({chunk("gAMA", {0, 0, 0xB1, 0x8F}), chunk("eXIf", exif), chunk("sRGB", {0})});
        CleanOutput o = cleanPNG(in);
        ASSERT_TRUE(o.err.ok());
        EXPECT_EQ(o.bytes, png({chunk("gAMA", {0, 0, 0xB1, 0x8F}), chunk("eXIf", ownTIFF(6)), chunk("sRGB", {0})}));
        EXPECT_TRUE(o.found.camera);
        EXPECT_EQ(o.found.orientation, 6);
        EXPECT_EQ(describe("/tmp/a_clean.png", false, o.found),
                  "entfernt: Kameramodell. Ausrichtung beibehalten. Gespeichert als a_clean.png");
    }
}

// Orientation 1 (upright), a TIFF with no orientation tag, and a two-byte stub all lead to removal
// with no replacement chunk. The summary then has no orientation sentence.
TEST(PNGOrientation, UprightOrMissingWritesNothing) {
    Bytes noOrientation = {0x49, 0x49, 0x2A, 0x00, 0x08, 0x00, 0x00, 0x00, 0x01, 0x00, 0x0F, 0x01, 0x02,
                           0x00, 0x04, 0x00, 0x00, 0x00, 'C',  'a',  'm',  0x00, 0x00, 0x00, 0x00, 0x00};
    for (const Bytes& exif : {tiffWithMake(1), noOrientation, Bytes{'M', 'M'}}) {
        CleanOutput o = cleanPNG(png({chunk("eXIf", exif)}));
        ASSERT_TRUE(o.err.ok());
        EXPECT_EQ(o.bytes, kMinimal);
        EXPECT_TRUE(o.found.anyMetadata);
        EXPECT_EQ(describe("", true, o.found).find("Ausrichtung"), std::string::npos);
    }
}

// Several eXIf chunks become a single replacement chunk carrying the value of the last one, 3.
TEST(PNGOrientation, SeveralEXIfChunksGiveOneChunkWithTheLastValue) {
    Bytes in =
        png({chunk("eXIf", tiffWithMake(6)), chunk("tEXt", tEXt("Author", B("A"))), chunk("eXIf", tiffWithMake(3))});
    CleanOutput o = cleanPNG(in);
    ASSERT_TRUE(o.err.ok());
    EXPECT_EQ(o.bytes, png({chunk("eXIf", ownTIFF(3))}));
    EXPECT_EQ(o.found.orientation, 3);
}

// The cleaner's own chunk is left in place and adds no label, so the summary says nothing
// sensitive was found. Only the orientation is reported.
TEST(PNGOrientation, OwnChunkComesOutUnchangedAndReportsOnlyTheOrientation) {
    Bytes in = png({chunk("eXIf", ownTIFF(8))});
    CleanOutput o = cleanPNG(in);
    ASSERT_TRUE(o.err.ok());
    EXPECT_EQ(o.bytes, in);
    findings want;
    want.orientation = 8;
    EXPECT_EQ(o.found, want);
    EXPECT_EQ(describe("/x/a.png", true, o.found),
              "keine sensiblen Metadaten gefunden. Ausrichtung beibehalten. Original ersetzt");

    // A wrong CRC on it is repaired, nothing else changes.
    CleanOutput fixed = cleanPNG(png({chunk("eXIf", ownTIFF(8), 0)}));
    EXPECT_EQ(fixed.bytes, in);
    EXPECT_EQ(fixed.found, want);
}

// Only the first own chunk stays. The duplicate is removed and reported as anyMetadata, with
// orientation 8.
TEST(PNGOrientation, ASecondOwnChunkGoesAndIsCounted) {
    CleanOutput o =
        cleanPNG(png({chunk("eXIf", ownTIFF(8)), chunk("gAMA", {0, 0, 0xB1, 0x8F}), chunk("eXIf", ownTIFF(8))}));
    ASSERT_TRUE(o.err.ok());
    EXPECT_EQ(o.bytes, png({chunk("eXIf", ownTIFF(8)), chunk("gAMA", {0, 0, 0xB1, 0x8F})}));
    EXPECT_EQ(o.found, want({any}, 8));
}

// The first pass renames the profile, replaces the eXIf, drops the text, time and trailer. The
// second pass must leave those bytes unchanged and produce no labels, yet still report orientation
// 5 and colorProfile.
TEST(PNGOrientation, CleaningTwiceChangesNothing) {
    Bytes in = cat({png({iCCP("p", iccProfile()), chunk("eXIf", tiffWithMake(5)),
                         chunk("zTXt", zTXt("Comment", 0, zlibOf(B("hello")))), chunk("tIME", Bytes(7, 0))}),
                    B("trailing")});
    CleanOutput once = cleanPNG(in);
    ASSERT_TRUE(once.err.ok());
    CleanOutput twice = cleanPNG(once.bytes);
    ASSERT_TRUE(twice.err.ok());
    EXPECT_EQ(twice.bytes, once.bytes);
    EXPECT_TRUE(labels(twice.found).empty());
    EXPECT_EQ(twice.found.orientation, 5);
    EXPECT_TRUE(twice.found.colorProfile);
}

// ---- the planted-text sweep: the marker in every chunk kind and field, at
// every place between the picture's own chunks ----

TEST(PNGPlanted, MarkerNeverSurvives) {
    const Bytes m = B(kPlanted);
    // The same IHDR with colour type 3, so PLTE, tRNS and hIST cases run in a palette picture.
    const Bytes palIHDR = chunk("IHDR", {0, 0, 0, 1, 0, 0, 0, 1, 8, 3, 0, 0, 0});
    struct Kind {
        const char* name;
        Bytes chunk;
        bool palette = false;  // planted in a palette picture
    } kinds[] = {
        {"tEXtKey", chunk("tEXt", tEXt(kPlanted, B("x")))},
        {"tEXtText", chunk("tEXt", tEXt("Comment", m))},
        {"zTXt", chunk("zTXt", zTXt("Comment", 0, zlibOf(m)))},
        {"iTXt", chunk("iTXt", iTXt("Title", 0, m))},
        {"iTXtCompressed", chunk("iTXt", iTXt("Title", 1, zlibOf(m)))},
        {"eXIf",
         chunk("eXIf",
               cat({B("II"), {42, 0, 8, 0, 0, 0, 1, 0, 0x0F, 0x01, 2, 0}, be32(0), {26, 0, 0, 0}, {0, 0, 0, 0}, m}))},
        {"tIMETail", chunk("tIME", cat({{0x07, 0xE4, 1, 2, 3, 4, 5}, m}))},
        {"rawExif", chunk("tEXt", tEXt("Raw profile type exif", rawProfile("exif", cat({B("Exif"), {0, 0}, m}))))},
        {"rawIcc", chunk("tEXt", tEXt("Raw profile type icc", rawProfile("icc", m)))},
        {"rawIccTail", chunk("tEXt", tEXt("Raw profile type icc", rawProfile("icc", cat({iccProfile(), m}))))},
        {"profileName", iCCP(kPlanted, iccProfile())},
        {"profileIsText", iCCP("ICC profile", m)},
        {"profileTail", iCCP("ICC profile", cat({iccProfile(), m}))},
        {"secondProfile", cat({iCCP("ICC profile", iccProfile()), iCCP("ICC profile", iccProfile(m))})},
        {"gIFt", chunk("gIFt", cat({Bytes(12, 0), m}))},
        {"gIFx", chunk("gIFx", cat({B("APPLICAT"), B("ION"), m}))},
        {"gIFgTail", chunk("gIFg", cat({{0, 0, 0, 10}, m}))},
        {"pCAL", chunk("pCAL", cat({m, {0}, Bytes(10, 0), m, {0}, B("1")}))},
        {"sPLT", chunk("sPLT", cat({m, {0, 8}, Bytes(6, 1)}))},
        {"sCAL", chunk("sCAL", cat({{1}, m, {0}, B("2")}))},
        {"caBX", chunk("caBX", m)},
        {"private", chunk("prVW", m)},
        {"unknownCritical", chunk("ABCD", m)},
        {"gAMATail", chunk("gAMA", cat({{0, 0, 0xB1, 0x8F}, m}))},
        {"cHRMTail", chunk("cHRM", cat({Bytes(32, 1), m}))},
        {"sRGBTail", chunk("sRGB", cat({{0}, m}))},
        {"pHYsTail", chunk("pHYs", cat({Bytes(9, 1), m}))},
        {"oFFsTail", chunk("oFFs", cat({Bytes(9, 0), m}))},
        {"cICPTail", chunk("cICP", cat({{9, 16, 0, 1}, m}))},
        {"cLLiTail", chunk("cLLi", cat({Bytes(8, 0), m}))},
        {"mDCvTail", chunk("mDCv", cat({Bytes(24, 0), m}))},
        {"acTLTail", chunk("acTL", cat({Bytes(8, 0), m}))},
        {"fcTLTail", chunk("fcTL", cat({Bytes(26, 0), m}))},
        {"bKGDText", chunk("bKGD", cat({{0, 0}, m}))},
        {"sBITText", chunk("sBIT", cat({{8}, m}))},
        {"tRNSText", chunk("tRNS", m)},
        {"greyPalette", chunk("PLTE", m)},
        {"paletteTRNSText", cat({chunk("PLTE", Bytes(6, 0)), chunk("tRNS", m)}), true},
        {"paletteHISTText", cat({chunk("PLTE", Bytes(6, 0)), chunk("hIST", m)}), true},
        {"paletteBadLength", chunk("PLTE", cat({Bytes(4, 0), m})), true},
    };
    // Each kind is planted in turn, and its results are checked at every place allowed below.
    for (const Kind& k : kinds) {
        const Bytes& head = k.palette ? palIHDR : kIHDR;
        // The three positions check that the cleaner treats the chunk the same before, between and
        // after the picture's IDAT chunks.
        const Bytes places[] = {
            cat({kSig, head, k.chunk, kIDAT, kIEND}),         // before the picture
            cat({kSig, head, kIDAT, k.chunk, kIDAT, kIEND}),  // between its parts
            cat({kSig, head, kIDAT, k.chunk, kIEND}),         // after it
        };
        for (size_t at = 0; at < std::size(places); ++at) {
            if (k.palette && at > 0) continue;  // a palette and what depends on it precede IDAT
            CleanOutput o = cleanPNG(places[at]);
            if (!o.err.ok()) continue;  // refused: the file is left as it was and said to be
            // holdsPlanted also catches 12-byte pieces of the marker, so a field cut to a fixed
            // width still fails the check.
            EXPECT_FALSE(holdsPlanted(o.bytes)) << k.name << " at " << at;
            // Removing the marker silently is not enough: the report must name at least one thing
            // that was removed.
            EXPECT_FALSE(labels(o.found).empty()) << k.name << " at " << at << ": the line must name what went";
        }
    }
    // Behind IEND, and in IEND itself.
    for (const Bytes& in : {cat({kMinimal, m}), cat({kSig, kIHDR, kIDAT, chunk("IEND", m)})}) {
        // Text after IEND and data inside IEND must both go, and both must show up in the report.
        CleanOutput o = cleanPNG(in);
        ASSERT_TRUE(o.err.ok());
        EXPECT_FALSE(holdsPlanted(o.bytes));
        EXPECT_FALSE(labels(o.found).empty());
    }
}

}  // namespace
}  // namespace brisdal::clean
