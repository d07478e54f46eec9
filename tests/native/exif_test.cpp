#include "formats/exif.h"

#include <cctype>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "byte_builders.h"
#include "formats/xmp.h"
#include "planted.h"

using namespace brisdal;
using namespace brisdal::clean;
using namespace brisdal::clean::fixture;

namespace {

// One directory entry as written: the value field is either a number (an
// offset or a small value, written in the block's byte order) or four raw
// bytes (a short text left-aligned in the field).
struct Entry {
    uint16_t tag;
    uint16_t type;
    uint32_t count;
    uint32_t value = 0;
    bool raw = false;
    std::array<uint8_t, 4> bytes{};
};
Entry num(uint16_t tag, uint16_t type, uint32_t count, uint32_t value) { return {tag, type, count, value}; }
// An ASCII entry of up to 3 characters plus its terminating zero, inline.
Entry text(uint16_t tag, std::string_view s) {
    Entry e{tag, 2, uint32_t(s.size() + 1), 0, true, {}};
    for (size_t i = 0; i < s.size() && i < 4; ++i) e.bytes[i] = uint8_t(s[i]);
    return e;
}

// Builds TIFF structures byte by byte in either byte order.
struct Tiff {
    bool little = true;
    Bytes b;

    explicit Tiff(bool le = true, uint32_t first = 8) : little(le) {
        b.push_back(le ? 'I' : 'M');
        b.push_back(le ? 'I' : 'M');
        u16(42);
        u32(first);
    }
    void u16(uint16_t v) { little ? putLE16(b, v) : putBE16(b, v); }
    void u32(uint32_t v) { little ? putLE32(b, v) : putBE32(b, v); }
    uint32_t pos() const { return uint32_t(b.size()); }
    // Size in bytes of a directory of n entries.
    static uint32_t dirSize(size_t n) { return uint32_t(2 + 12 * n + 4); }
    void dir(const std::vector<Entry>& es, uint32_t next = 0) {
        u16(uint16_t(es.size()));
        for (const Entry& e : es) {
            u16(e.tag);
            u16(e.type);
            u32(e.count);
            if (e.raw)
                b.insert(b.end(), e.bytes.begin(), e.bytes.end());
            else
                u32(e.value);
        }
        u32(next);
    }
    void bytes(std::string_view s) { b.insert(b.end(), s.begin(), s.end()); }
};

findings inspect(const Bytes& b, findings f = {}) {
    parseTIFF(b, f);
    return f;
}

// A main directory at 8 holding the given entries and no next link.
Bytes mainDir(std::vector<Entry> es, bool little = true) {
    Tiff t(little);
    t.dir(es);
    return t.b;
}

// A main directory whose only entry points (tag, type LONG) at a second
// directory holding `sub`.
Bytes withSubDir(uint16_t pointerTag, std::vector<Entry> sub, uint16_t pointerType = 4, uint32_t pointerCount = 1,
                 uint32_t subNext = 0) {
    Tiff t;
    const uint32_t subAt = 8 + Tiff::dirSize(1);
    t.dir({num(pointerTag, pointerType, pointerCount, subAt)});
    t.dir(sub, subNext);
    return t.b;
}

TEST(ParseTIFF, HeaderAndStructure) {
    struct Case {
        const char* name;
        Bytes in;
        findings want;
    };
    // 4D 4D 2A 00: big-endian header whose magic reads 0x2A00, not 42.
    Bytes mmWrongMagic = mainDir({text(0x010F, "Cam")}, false);
    mmWrongMagic[2] = 0x2A;
    mmWrongMagic[3] = 0x00;
    Bytes mixedOrder = mainDir({text(0x010F, "Cam")});
    mixedOrder[1] = 'M';

    // Main directory declaring three entries with room for only two.
    Tiff cut;
    cut.dir({text(0x010F, "Cam"), text(0x0131, "GIM"), text(0x0132, "123")});
    cut.b.resize(8 + 2 + 24 + 6);

    // Main directory whose next link points back at itself.
    Tiff selfLoop;
    selfLoop.dir({text(0x010F, "Cam")}, 8);

    // Main directory with a next link to a directory holding an orientation
    // and a thumbnail pointer.
    Tiff thumbDir;
    thumbDir.dir({num(0x0112, 3, 1, 3)}, 8 + Tiff::dirSize(1));
    thumbDir.dir({num(0x0112, 3, 1, 6), num(0x0201, 4, 1, 0)});

    // GPS directory with a next link: only readable when the pointer is LONG.
    Bytes gpsShort = withSubDir(0x8825, {num(0x0112, 3, 1, 6)}, 3, 1, 8);
    Bytes gpsLong = withSubDir(0x8825, {num(0x0112, 3, 1, 6)}, 4, 1, 8);

    const Case cases[] = {
        {"emptyInput", {}, {}},
        {"shorterThanHeader", Bytes{'I', 'I', 42, 0, 8, 0, 0}, {}},
        {"emptyMainDirectorySetsNothing", mainDir({}), {}},
        {"bigEndianMagicMustReadAs42", mmWrongMagic, {}},
        {"mixedByteOrderLetters", mixedOrder, {}},
        {"littleEndian", mainDir({text(0x010F, "Cam")}), want({&findings::camera, &findings::anyMetadata})},
        {"bigEndian", mainDir({text(0x010F, "Cam")}, false), want({&findings::camera, &findings::anyMetadata})},
        {"firstDirectoryOutside", Tiff(true, 4000).b, {}},
        {"entriesThatFitAreReadNextLinkIsNot", cut.b,
         want({&findings::camera, &findings::software, &findings::anyMetadata})},
        {"selfLoopReadOnceLinkStillCounts", selfLoop.b,
         want({&findings::camera, &findings::thumbnail, &findings::anyMetadata})},
        {"orientationOnlyFromMainDirectory", thumbDir.b, want({&findings::thumbnail, &findings::anyMetadata}, 3)},
        {"orientationInExifDirectoryIgnored", withSubDir(0x8769, {num(0x0112, 3, 1, 6)}),
         want({&findings::anyMetadata})},
        {"orientationInGpsDirectoryIsGps", withSubDir(0x8825, {num(0x0112, 3, 1, 6)}),
         want({&findings::gps, &findings::anyMetadata})},
        {"gpsDirectorySetsOnlyGps", withSubDir(0x8825, {text(0x010F, "Cam"), num(0x927C, 7, 0, 0)}),
         want({&findings::gps, &findings::anyMetadata})},
        {"gpsPointerOfTypeShortNotFollowed", gpsShort, want({&findings::gps, &findings::anyMetadata})},
        {"gpsPointerOfTypeLongFollowed", gpsLong, want({&findings::gps, &findings::thumbnail, &findings::anyMetadata})},
        {"pointerWithCountZeroNotFollowed", withSubDir(0x8769, {text(0x010F, "Cam")}, 4, 0),
         want({&findings::anyMetadata})},
        {"pointerOfTypeShortNotFollowed", withSubDir(0x8769, {text(0x010F, "Cam")}, 3), want({&findings::anyMetadata})},
        {"exifPointerFollowed", withSubDir(0x8769, {text(0x9003, "201")}),
         want({&findings::timestamp, &findings::anyMetadata})},
        {"interoperabilityPointerFollowed", withSubDir(0xA005, {text(0xA420, "abc")}),
         want({&findings::uniqueID, &findings::anyMetadata})},
        {"subIFDsPointerFollowed", withSubDir(0x014A, {text(0xA431, "123")}),
         want({&findings::serial, &findings::anyMetadata})},
    };
    for (const Case& c : cases) EXPECT_EQ(inspect(c.in), c.want) << c.name;
}

TEST(ParseTIFF, PointerCountIsIgnored) {
    // Some writers give the pointer's count in bytes; the value field is the
    // offset all the same.
    Tiff t;
    const uint32_t subAt = 8 + Tiff::dirSize(1);
    t.dir({num(0x8769, 4, 7, subAt)});
    t.dir({text(0x0110, "M1")});
    EXPECT_TRUE(inspect(t.b).camera);
}

TEST(ParseTIFF, TagTable) {
    // Each listed tag with a non-blank value, then with a blank one.
    struct Case {
        uint16_t tag;
        findings nonBlankWant;
        findings blankWant;
    };
    const Flag any = &findings::anyMetadata;
    const Case cases[] = {
        {0x010E, want({&findings::caption, any}), want({any})},
        {0x010F, want({&findings::camera, any}), want({any})},
        {0x0110, want({&findings::camera, any}), want({any})},
        {0x0131, want({&findings::software, any}), want({any})},
        {0x0132, want({&findings::timestamp, any}), want({any})},
        {0x013B, want({&findings::owner, any}), want({any})},
        {0x0201, want({&findings::thumbnail, any}), want({&findings::thumbnail, any})},
        {0x0202, want({&findings::thumbnail, any}), want({&findings::thumbnail, any})},
        {0x8298, want({&findings::owner, any}), want({any})},
        {0x8825, want({&findings::gps, any}), want({&findings::gps, any})},
        {0x9003, want({&findings::timestamp, any}), want({any})},
        {0x9004, want({&findings::timestamp, any}), want({any})},
        {0x9010, want({&findings::timestamp, any}), want({any})},
        {0x9011, want({&findings::timestamp, any}), want({any})},
        {0x9012, want({&findings::timestamp, any}), want({any})},
        {0x927C, want({&findings::makerNotes, any}), want({&findings::makerNotes, any})},
        {0x9286, want({&findings::caption, any}), want({any})},
        {0x9290, want({&findings::timestamp, any}), want({any})},
        {0x9291, want({&findings::timestamp, any}), want({any})},
        {0x9292, want({&findings::timestamp, any}), want({any})},
        {0x9C9B, want({&findings::caption, any}), want({any})},
        {0x9C9C, want({&findings::caption, any}), want({any})},
        {0x9C9D, want({&findings::owner, any}), want({any})},
        {0x9C9E, want({&findings::caption, any}), want({any})},
        {0x9C9F, want({&findings::caption, any}), want({any})},
        {0xA420, want({&findings::uniqueID, any}), want({any})},
        {0xA430, want({&findings::owner, any}), want({any})},
        {0xA431, want({&findings::serial, any}), want({any})},
        {0xA432, want({&findings::lens, any}), want({&findings::lens, any})},
        {0xA433, want({&findings::lens, any}), want({&findings::lens, any})},
        {0xA434, want({&findings::lens, any}), want({&findings::lens, any})},
        {0xA435, want({&findings::serial, &findings::lens, any}), want({&findings::lens, any})},
        {0xC62F, want({&findings::serial, any}), want({any})},
        {0x829A, want({&findings::otherExif, any}), want({&findings::otherExif, any})},  // ExposureTime
        {0x0112, want({any}), want({any})},  // orientation 0x5820 / 0x0020: out of range
    };
    for (const Case& c : cases) {
        // " X\t" and " \0\t\r": the type is ASCII for all, but only the bytes count.
        Entry nb = text(c.tag, " X\t");
        Entry bl{c.tag, 2, 4, 0, true, {' ', 0, '\t', '\r'}};
        EXPECT_EQ(inspect(mainDir({nb})), c.nonBlankWant) << std::hex << c.tag;
        EXPECT_EQ(inspect(mainDir({bl})), c.blankWant) << std::hex << c.tag;
    }
}

TEST(ParseTIFF, ValueRules) {
    struct Case {
        const char* name;
        Bytes in;
        findings want;
    };
    const Flag any = &findings::anyMetadata;
    // "ASCII\0\0\0": the character-code prefix of a UserComment with no text.
    Tiff userComment;
    userComment.dir({num(0x9286, 7, 8, 8 + Tiff::dirSize(1))});
    userComment.bytes(std::string("ASCII\0\0\0", 8));
    // Make stored behind the directory: 12 bytes of zeros and blanks.
    Tiff blankMake;
    blankMake.dir({num(0x010F, 2, 12, 8 + Tiff::dirSize(1))});
    blankMake.bytes(std::string("\0 \0\t\r\n   \0\0\0", 12));
    // Same, but the offset runs one byte past the end.
    Tiff makeOutside;
    makeOutside.dir({num(0x010F, 2, 6, 8 + Tiff::dirSize(1))});
    makeOutside.bytes("Canon");
    // A numeric (SHORT) value whose bytes are not blanks counts as non-blank.
    Entry shortModel = num(0x0110, 3, 1, 0);
    shortModel.raw = true;
    shortModel.bytes = {0x07, 0x00, 0, 0};

    const Case cases[] = {
        {"userCommentCodeOnlyIsNonBlank", userComment.b, want({&findings::caption, any})},
        {"makeOfBlanksSetsNoCamera", blankMake.b, want({any})},
        {"valueRunningPastEnd", makeOutside.b, want({any})},
        {"numericValueCounts", mainDir({shortModel}), want({&findings::camera, any})},
        {"unsizedTypeHasNoValue", mainDir({{0x010F, 13, 1, 0, true, {'C', 0, 0, 0}}}), want({any})},
        {"countZeroHasNoValue", mainDir({{0x010F, 2, 0, 0, true, {'C', 0, 0, 0}}}), want({any})},
        {"makerNoteCountZeroStillCounts", mainDir({num(0x927C, 7, 0, 0)}), want({&findings::makerNotes, any})},
        {"lensWithoutValueStillCounts", mainDir({num(0xA434, 13, 0, 0)}), want({&findings::lens, any})},
        // Exactly the orientation-only form the cleaners write: nothing else to report.
        {"orientationOnlyFormIsOurs", mainDir({num(0x0112, 3, 1, 6)}), want({}, 6)},
        {"orientation6WithAnotherTag", mainDir({num(0x0112, 3, 1, 6), num(0x8827, 3, 1, 100)}),
         want({&findings::otherExif, any}, 6)},
        {"orientationBigEndian", mainDir({num(0x0112, 3, 1, 0x00080000)}, false), want({any}, 8)},
        {"orientationZeroIgnored", mainDir({num(0x0112, 3, 1, 0)}), want({any})},
        {"orientationNineKeepsEarlier", mainDir({num(0x0112, 3, 1, 4), num(0x0112, 3, 1, 9)}), want({any}, 4)},
        {"orientationLongLittleEndian", mainDir({num(0x0112, 4, 1, 5)}), want({any}, 5)},
        // Big-endian LONG 5: bytes 00 00 00 05, the first two read as 0.
        {"orientationLongBigEndianHighHalf", mainDir({num(0x0112, 4, 1, 5)}, false), want({any})},
        {"orientationByteTooShort", mainDir({num(0x0112, 1, 1, 6)}), want({any})},
        {"unlistedTagIsOtherExif", mainDir({num(0x8827, 3, 1, 100)}), want({&findings::otherExif, any})},
    };
    for (const Case& c : cases) EXPECT_EQ(inspect(c.in), c.want) << c.name;
}

TEST(ParseTIFF, LaterOrientationReplacesEarlier) {
    findings f = inspect(mainDir({num(0x0112, 3, 1, 6)}));
    f = inspect(mainDir({num(0x0112, 3, 1, 3)}), f);
    EXPECT_EQ(f.orientation, 3);
    f = inspect(mainDir({num(0x0112, 3, 1, 0)}), f);
    EXPECT_EQ(f.orientation, 3);
}

TEST(ParseTIFF, DepthLimit) {
    // Ten directories chained by next links; directory k (depth k) holds one
    // tag of its own. Depths 0 to 8 are read, the tenth is not.
    const uint16_t tags[10] = {0x9003, 0x9003, 0x9003, 0x9003, 0x9003, 0x9003, 0x9003, 0x9003, 0x010F, 0x0131};
    Tiff t;
    for (int k = 0; k < 10; ++k) {
        const uint32_t next = k < 9 ? t.pos() + Tiff::dirSize(1) : 0;
        t.dir({text(tags[k], "x")}, next);
    }
    const findings f = inspect(t.b);
    EXPECT_TRUE(f.camera) << "depth 8 is read";
    EXPECT_FALSE(f.software) << "depth 9 is not";
    EXPECT_TRUE(f.thumbnail);
}

TEST(ParseTIFF, EntryLimit) {
    // 2000 entries are read in full: the last one is a Make.
    std::vector<Entry> es(1999, num(0x829A, 3, 1, 1));
    es.push_back(text(0x010F, "Cam"));
    EXPECT_TRUE(inspect(mainDir(es)).camera);

    // 2001 entries: ignored as a whole.
    es.push_back(num(0x829A, 3, 1, 1));
    EXPECT_EQ(inspect(mainDir(es)), findings{});

    // The 2001-entry directory reached twice through pointers stays unread.
    Tiff t;
    const uint32_t big = 8 + Tiff::dirSize(2);
    t.dir({num(0x8769, 4, 1, big), num(0xA005, 4, 1, big)});
    t.dir(es);
    EXPECT_EQ(inspect(t.b), want({&findings::anyMetadata}));
}

TEST(ParseTIFF, DirectoryLimit) {
    // Main directory -> 2000 directories -> `leaves` empty directories each;
    // the very last leaf holds a Make. 10,000 directories are read per block,
    // so with 5 leaves each (12,001 in all) the walk stops before that one.
    for (uint32_t leaves : {3u, 5u}) {
        Tiff t;
        const uint32_t midAt = 8 + Tiff::dirSize(2000);
        const uint32_t leafAt = midAt + 2000 * Tiff::dirSize(leaves);
        const uint32_t lastLeaf = leafAt + (2000 * leaves - 1) * Tiff::dirSize(0);
        std::vector<Entry> mains;
        for (uint32_t k = 0; k < 2000; ++k) mains.push_back(num(0x8769, 4, 1, midAt + k * Tiff::dirSize(leaves)));
        t.dir(mains);
        for (uint32_t k = 0; k < 2000; ++k) {
            std::vector<Entry> ptrs;
            for (uint32_t j = 0; j < leaves; ++j)
                ptrs.push_back(num(0x8769, 4, 1, leafAt + (k * leaves + j) * Tiff::dirSize(0)));
            t.dir(ptrs);
        }
        for (uint32_t k = 0; k + 1 < 2000 * leaves; ++k) t.dir({});
        ASSERT_EQ(t.pos(), lastLeaf);
        t.dir({text(0x010F, "Cam")});
        EXPECT_EQ(inspect(t.b).camera, leaves == 3) << leaves;
    }
}

TEST(ParseTIFF, OverlappingDirectoriesReadAtMostATwelfthOfTheBlock) {
    // The main directory points into a run of 0x07 bytes, where every offset
    // reads as a directory of 0x0707 = 1799 entries, and last at a directory
    // holding a Make. One run directory fits the entries one block may read
    // (one per 12 bytes of it); with two the walk stops before the Make.
    for (uint32_t into : {1u, 2u}) {
        Tiff t;
        const uint32_t runAt = 8 + Tiff::dirSize(into + 1);
        const uint32_t runLen = into + Tiff::dirSize(0x0707);
        std::vector<Entry> mains;
        for (uint32_t k = 0; k < into; ++k) mains.push_back(num(0x8769, 4, 1, runAt + k));
        mains.push_back(num(0x8769, 4, 1, runAt + runLen));
        t.dir(mains);
        t.b.resize(runAt + runLen, 0x07);
        t.dir({text(0x010F, "Cam")});
        EXPECT_EQ(inspect(t.b).camera, into == 1) << into;
    }
}

TEST(ParseTIFF, DenselyPackedBlocksAreReadToTheEnd) {
    // Blocks without a spare byte: directories one behind the other, every
    // entry's value inline, the Make last of all. The entries of such a block
    // are all the walk may read, and they must all be read.
    struct Case {
        const char* name;
        std::vector<size_t> dirs;  // entries of each directory, chained by next links
    };
    const Case cases[] = {
        {"oneFullDirectory", {1999}},
        {"mainExifAndThumbnail", {1200, 1999, 5}},
        {"nineChained", std::vector<size_t>(9, 3)},
        {"emptyDirectoriesBetween", {0, 7, 0, 0, 11}},
    };
    for (const Case& c : cases) {
        Tiff t;
        for (size_t d = 0; d < c.dirs.size(); ++d) {
            std::vector<Entry> es(c.dirs[d], num(0x829A, 3, 1, 1));
            const bool last = d + 1 == c.dirs.size();
            if (last) es.push_back(text(0x010F, "Cam"));
            t.dir(es, last ? 0 : t.pos() + Tiff::dirSize(es.size()));
        }
        EXPECT_TRUE(inspect(t.b).camera) << c.name;
    }

    // A directory cut off by the end of the block counts only the entries
    // that are there: one claiming 1500 but holding five, the last a Make.
    Tiff cut;
    cut.dir(
        {num(0x829A, 3, 1, 1), num(0x829A, 3, 1, 1), num(0x829A, 3, 1, 1), num(0x829A, 3, 1, 1), text(0x010F, "Cam")});
    cut.b[8] = uint8_t(1500 & 0xFF);
    cut.b[9] = uint8_t(1500 >> 8);
    cut.b.resize(cut.b.size() - 4);  // no room for the next link either
    EXPECT_TRUE(inspect(cut.b).camera);
}

TEST(ParseTIFF, CountLimit) {
    // 50,000,000 single-byte values inside a large enough block are located;
    // one more is not. The only non-blank byte is the last one.
    const uint32_t dataAt = 8 + Tiff::dirSize(1);
    for (uint32_t count : {50'000'000u, 50'000'001u}) {
        Tiff t;
        t.dir({num(0x010E, 7, count, dataAt)});
        t.b.resize(dataAt + count, 0);
        t.b.back() = 'x';
        EXPECT_EQ(inspect(t.b).caption, count == 50'000'000u) << count;
    }
}

TEST(ParseTIFF, LongValuesNonBlankAnywhere) {
    // Long values are judged through a summary of 8-byte groups and 64-byte
    // blocks; a single non-blank byte must count wherever it lies: in a
    // ragged end, a group at the edge of a block, a full block.
    const uint32_t dataAt = 8 + Tiff::dirSize(1);
    for (uint32_t len : {16u, 17u, 24u, 71u, 129u, 200u, 1000u}) {
        for (uint32_t start : {0u, 1u, 5u, 8u, 57u, 63u, 64u}) {
            std::vector<uint32_t> marks = {~0u};  // all blank
            for (uint32_t i = 0; i < len; i += 7) marks.push_back(i);
            for (uint32_t m : marks) {
                Tiff t;
                t.dir({num(0x010F, 7, len, dataAt + start)});
                t.b.resize(dataAt + start + len + 100, ' ');
                // Non-blank bytes just outside the value must not count.
                t.b[dataAt + start - 1] = 'o';
                t.b[dataAt + start + len] = 'o';
                if (m != ~0u) t.b[dataAt + start + m] = 'x';
                EXPECT_EQ(inspect(t.b).camera, m != ~0u) << len << " " << start << " " << m;
            }
        }
    }
}

TEST(ParseTIFF, ManyEntriesOverOneLongBlankValue) {
    // 2000 entries all pointing at the same megabyte of zeros: must finish
    // quickly and find nothing beyond the entries themselves.
    const uint32_t dataAt = 8 + Tiff::dirSize(2000);
    std::vector<Entry> es(2000, num(0x010F, 7, 1'000'000, dataAt));
    Tiff t;
    t.dir(es);
    t.b.resize(dataAt + 1'000'000, 0);
    EXPECT_EQ(inspect(t.b), want({&findings::anyMetadata}));
}

TEST(TiffValue, Location) {
    // 49 49 2A 00 08 00 00 00 | "abcdefgh"
    const Bytes b = {'I', 'I', 42, 0, 8, 0, 0, 0, 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'};
    ByteView v;
    ASSERT_TRUE(tiffValue(b, 2, 4, 8, true, v));  // inline, 4 bytes
    EXPECT_EQ(textOf(v), "abcd");
    ASSERT_TRUE(tiffValue(b, 3, 3, 4, true, v));  // 6 bytes at offset 8
    EXPECT_EQ(textOf(v), "abcdef");
    ASSERT_TRUE(tiffValue(b, 5, 1, 4, true, v));  // RATIONAL, 8 bytes at offset 8
    EXPECT_EQ(v.size(), 8u);
    EXPECT_FALSE(tiffValue(b, 5, 2, 4, true, v));   // 16 bytes at 8: past the end
    EXPECT_FALSE(tiffValue(b, 2, 4, 13, true, v));  // inline field cut off
    EXPECT_FALSE(tiffValue(b, 2, 5, 14, true, v));  // value field itself cut off
    EXPECT_FALSE(tiffValue(b, 12, 3, 4, true, v));  // larger than the whole input
    EXPECT_FALSE(tiffValue(b, 0, 1, 8, true, v));
    EXPECT_FALSE(tiffValue(b, 7, 0, 8, true, v));
    ASSERT_TRUE(tiffValue(b, 7, 8, 4, true, v));    // offset read little-endian: 8
    EXPECT_FALSE(tiffValue(b, 7, 8, 4, false, v));  // big-endian: 0x08000000
}

TEST(IsExifPrefix, Cases) {
    using namespace std::string_view_literals;
    EXPECT_TRUE(isExifPrefix(viewOf("Exif\0\0"sv)));
    EXPECT_TRUE(isExifPrefix(viewOf("EXIF\0\0II*"sv)));
    EXPECT_TRUE(isExifPrefix(viewOf("exif\0\0"sv)));
    EXPECT_FALSE(isExifPrefix(viewOf("Exif\0x"sv)));
    EXPECT_FALSE(isExifPrefix(viewOf("Exif\0"sv)));
    EXPECT_FALSE(isExifPrefix(viewOf("Exig\0\0"sv)));
    EXPECT_FALSE(isExifPrefix({}));
}

TEST(MinimalOrientationTIFF, LayoutAndRoundTrip) {
    const Bytes want6 = {0x49, 0x49, 0x2A, 0x00, 0x08, 0x00, 0x00, 0x00, 0x01, 0x00, 0x12, 0x01, 0x03,
                         0x00, 0x01, 0x00, 0x00, 0x00, 0x06, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    EXPECT_EQ(minimalOrientationTIFF(6), want6);
    for (int o = 1; o <= 8; ++o) {
        findings f;
        parseTIFF(minimalOrientationTIFF(o), f);
        // Our own form (2 to 8) reports only the orientation; 1 is never written by us.
        EXPECT_EQ(f, o == 1 ? want({&findings::anyMetadata}, 1) : want({}, o)) << o;
    }
    // The same form followed by zero bytes, as in a HEIF item, is ours too;
    // any other byte behind it is not.
    Bytes padded = minimalOrientationTIFF(6);
    padded.resize(40, 0);
    findings f;
    parseTIFF(padded, f);
    EXPECT_EQ(f, want({}, 6));
    padded.back() = 1;
    findings g;
    parseTIFF(padded, g);
    EXPECT_EQ(g, want({&findings::anyMetadata}, 6));
}

TEST(NoteXMP, Terms) {
    struct Case {
        const char* name;
        std::string packet;
        findings want;
    };
    const Flag x = &findings::xmp, any = &findings::anyMetadata;
    const Case cases[] = {
        {"empty", "", want({x, any})},
        {"gpsLatitude", "<exif:GPSLatitude>1</exif:GPSLatitude>", want({&findings::gps, x, any})},
        {"gpsLongitude", "GPSLONGITUDE", want({&findings::gps, x, any})},
        {"gpsVersionIdThroughPrefix", "exif:GPSVersionID=\"2.3\"", want({&findings::gps, x, any})},
        {"originalDocumentId", "xmpMM:OriginalDocumentID", want({&findings::uniqueID, x, any})},
        {"documentId", "xmpMM:DocumentID", want({&findings::uniqueID, x, any})},
        {"instanceId", "xmpMM:InstanceID", want({&findings::uniqueID, x, any})},
        {"serialNumber", "aux:SerialNumber", want({&findings::serial, x, any})},
        {"internalSerial", "aux:InternalSerialNumber", want({&findings::serial, x, any})},
        {"bodyId", "BodyID", want({&findings::serial, x, any})},
        {"creatorTool", "xmp:CreatorTool", want({&findings::software, x, any})},
        {"tiffSoftware", "tiff:Software", want({&findings::software, x, any})},
        {"dcCreator", "<dc:creator>", want({&findings::owner, x, any})},
        {"tiffArtist", "tiff:Artist", want({&findings::owner, x, any})},
        {"cameraOwner", "aux:CameraOwnerName", want({&findings::owner, x, any})},
        {"createDate", "xmp:CreateDate", want({&findings::timestamp, x, any})},
        {"modifyDate", "xmp:ModifyDate", want({&findings::timestamp, x, any})},
        {"dateTimeOriginal", "exif:DateTimeOriginal", want({&findings::timestamp, x, any})},
        {"dateCreatedIsNoTimestamp", "photoshop:DateCreated", want({x, any})},
        {"tiffMake", "tiff:Make", want({&findings::camera, x, any})},
        {"tiffModel", "tiff:Model", want({&findings::camera, x, any})},
        {"lensModelInComment", "<!-- LensModel -->", want({&findings::lens, x, any})},
        {"lensMakeInAttributeValue", "a=\"LENSMAKE\"", want({&findings::lens, x, any})},
        {"titleAndDescriptionOnly", "<dc:title>t</dc:title><dc:description>d</dc:description>", want({x, any})},
        // U+0130 (capital I with dot) lower-cases to a plain i.
        {"unicodeLowerCase", "xmpMM:\xC4\xB0nstanceID", want({&findings::uniqueID, x, any})},
        // U+212A (Kelvin sign) lower-cases to a plain k, inside a run of ASCII.
        {"kelvinSign",
         "aux:LensMa\xE2\x84\xAA"
         "e=\"x\"",
         want({&findings::lens, x, any})},
        // The same sign written with four bytes is no character: kept as bytes.
        {"overlongKelvinKept",
         "LensMa\xF0\x82\x84\xAA"
         "e",
         want({x, any})},
        // Letters that lower to non-ASCII ones do not make a term.
        {"nonAsciiInsideTerm", "Tiff:M\xC3\x84ke", want({x, any})},
        // A term at the very end, behind non-ASCII text, and one cut short there.
        {"termAtEnd", "\xC3\x9C\xC3\x9F BODYID", want({&findings::serial, x, any})},
        {"termCutAtEnd", "\xC3\x9C tiff:mak", want({x, any})},
        {"invalidUtf8Kept", "\xFF\xFEtiff:MAKE\xC0", want({&findings::camera, x, any})},
        {"termSplitByZero", std::string("tiff:ma\0ke", 10), want({x, any})},
    };
    for (const Case& c : cases) {
        findings f;
        noteXMP(viewOf(c.packet), f);
        EXPECT_EQ(f, c.want) << c.name;
    }
}

TEST(NoteXMP, LeavesOrientationAndProfile) {
    findings f;
    f.orientation = 5;
    f.colorProfile = true;
    noteXMP(viewOf("tiff:Orientation=\"1\" icc"), f);
    EXPECT_EQ(f.orientation, 5);
    EXPECT_TRUE(f.colorProfile);
}

}  // namespace

namespace {

// An Apple maker note, byte by byte: "Apple iOS" 00, version 00 01, the byte
// order, then a directory at 14 whose offsets count from the note's start.
// Entries given as (tag, type, count, value bytes); values longer than four
// bytes follow the directory in order.
struct NoteEntry {
    uint16_t tag, type;
    uint32_t count;
    Bytes value;
};
Bytes appleNote(const std::vector<NoteEntry>& es, bool little = false) {
    Tiff t(little);  // only for its writers; the TIFF header is replaced
    t.b = B(std::string("Apple iOS\0\0\x01", 12));
    t.bytes(little ? "II" : "MM");
    t.u16(uint16_t(es.size()));
    uint32_t at = 14 + Tiff::dirSize(es.size());
    Bytes values;
    for (const NoteEntry& e : es) {
        t.u16(e.tag);
        t.u16(e.type);
        t.u32(e.count);
        if (e.value.size() <= 4) {
            Bytes v = e.value;
            v.resize(4, 0);
            append(t.b, v);
        } else {
            t.u32(at + uint32_t(values.size()));
            append(values, e.value);
        }
    }
    t.u32(0);
    append(t.b, values);
    return t.b;
}

// A big-endian EXIF block as iPhones write it: main directory with Make and
// a pointer to the EXIF directory, which holds the maker note (and an
// exposure time before it).
Bytes iPhoneTIFF(const Bytes& note, bool noteInMain = false) {
    Tiff t(false);
    if (noteInMain) {
        const uint32_t noteAt = 8 + Tiff::dirSize(1);
        t.dir({num(0x927C, 7, uint32_t(note.size()), noteAt)});
    } else {
        const uint32_t exifAt = 8 + Tiff::dirSize(2);
        const uint32_t noteAt = exifAt + Tiff::dirSize(2);
        t.dir({text(0x010F, "App"), num(0x8769, 4, 1, exifAt)});
        t.dir({num(0x829A, 5, 1, noteAt + uint32_t(note.size())), num(0x927C, 7, uint32_t(note.size()), noteAt)});
    }
    append(t.b, note);
    append(t.b, be32(1));
    append(t.b, be32(120));
    return t.b;
}

// SRATIONAL 1: numerator and denominator, big-endian.
const Bytes kHeadroom = cat({be32(1234567), be32(1000000)});
const Bytes kGain = cat({be32(0x0000012C), be32(0x00000064)});

}  // namespace

TEST(AppleHdrOf, FindsTheTwoNumbersAndNothingElse) {
    struct Case {
        const char* name;
        Bytes tiff;
        bool headroom, gain;
    };
    const NoteEntry version{0x0001, 9, 1, be32(14)};
    const NoteEntry headroom{0x0021, 10, 1, kHeadroom};
    const NoteEntry gain{0x0030, 10, 1, kGain};
    const NoteEntry runTime{0x0003, 7, 9, B("private!!")};
    Bytes cutNote = appleNote({headroom, gain});
    cutNote.resize(cutNote.size() - 4);  // the gain's value runs past the note
    Bytes farOffset = appleNote({headroom});
    farOffset[14 + 2 + 8 + 3] = 0xF0;  // value offset far behind the note
    Bytes notApple = appleNote({headroom});
    notApple[0] = 'a';
    const Case cases[] = {
        {"iPhone", iPhoneTIFF(appleNote({version, runTime, headroom, gain})), true, true},
        {"noteInMainDirectory", iPhoneTIFF(appleNote({headroom}), true), true, false},
        {"gainOnly", iPhoneTIFF(appleNote({gain})), false, true},
        {"textTypeIsNoNumber", iPhoneTIFF(appleNote({{0x0021, 2, 8, B("1.23456\0")}, gain})), false, true},
        {"tooManyValues", iPhoneTIFF(appleNote({{0x0021, 10, 5, Bytes(40, 1)}, gain})), false, true},
        {"twoValues", iPhoneTIFF(appleNote({{0x0021, 10, 2, cat({kHeadroom, kHeadroom})}, gain})), false, true},
        {"hugeCount", iPhoneTIFF(appleNote({{0x0021, 10, 0x7FFFFFFF, kHeadroom}})), false, false},
        {"valueCutOff", iPhoneTIFF(cutNote), true, false},
        {"valueOffsetOutside", iPhoneTIFF(farOffset), false, false},
        {"otherMakersNote", iPhoneTIFF(notApple), false, false},
        {"noMakerNote", mainDir({num(0x0112, 3, 1, 6)}), false, false},
        {"truncatedHeader", B("MM\0"), false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const AppleHdr h = appleHdrOf(c.tiff);
        EXPECT_EQ(h.headroom.present, c.headroom);
        EXPECT_EQ(h.gain.present, c.gain);
        EXPECT_EQ(h.present(), c.headroom || c.gain);
        if (c.headroom) {
            EXPECT_EQ(h.headroom.type, 10);
            EXPECT_EQ(h.headroom.count, 1u);
            EXPECT_EQ(h.headroom.value, kHeadroom);
        }
        if (c.gain) {
            EXPECT_EQ(h.gain.value, kGain);
        }
        if (h.present()) {
            EXPECT_FALSE(h.little);
        }
    }
}

TEST(AppleHdrOf, LittleEndianNoteAndInlineValues) {
    // SLONG 1 for the headroom (inline), SRATIONAL for the gain (behind).
    const Bytes note =
        appleNote({{0x0021, 9, 1, {0x02, 0x00, 0x00, 0x00}}, {0x0030, 10, 1, {1, 0, 0, 0, 2, 0, 0, 0}}}, true);
    const AppleHdr h = appleHdrOf(iPhoneTIFF(note));
    ASSERT_TRUE(h.headroom.present && h.gain.present);
    EXPECT_TRUE(h.little);
    EXPECT_EQ(h.headroom.value, (Bytes{0x02, 0x00, 0x00, 0x00}));
    EXPECT_EQ(h.gain.value, (Bytes{1, 0, 0, 0, 2, 0, 0, 0}));
}

// The block written with the Apple numbers gives them back, and reads as the
// cleaners' own: only the orientation is reported, also behind zero padding.
TEST(MinimalOrientationTIFF, AppleNumbersRoundTrip) {
    AppleHdr hdr = appleHdrOf(iPhoneTIFF(appleNote({{0x0021, 10, 1, kHeadroom}, {0x0030, 10, 1, kGain}})));
    ASSERT_TRUE(hdr.present());
    AppleHdr gainOnly = hdr;
    gainOnly.headroom = {};
    AppleHdr little = appleHdrOf(iPhoneTIFF(appleNote({{0x0021, 9, 1, {7, 0, 0, 0}}}, true)));
    ASSERT_TRUE(little.present() && little.little);
    for (const AppleHdr& h : {hdr, gainOnly, little}) {
        for (int o : {0, 1, 6}) {
            SCOPED_TRACE(o);
            const Bytes t = minimalOrientationTIFF(o, h);
            EXPECT_EQ(appleHdrOf(t), h);
            EXPECT_EQ(inspect(t), want({}, o));
            int own = -1;
            EXPECT_TRUE(isOwnTIFF(t, own));
            EXPECT_EQ(own, o);
            Bytes padded = t;
            padded.resize(t.size() + 30, 0);
            EXPECT_EQ(inspect(padded), want({}, o));
            padded.back() = 1;
            EXPECT_NE(inspect(padded), want({}, o));
        }
    }
    // Without numbers, the 26-byte little-endian form as before.
    EXPECT_EQ(minimalOrientationTIFF(6, {}), ownTIFF(6));
    // The big-endian layout, spelled out for orientation 6 and the headroom only.
    AppleHdr headroomOnly = hdr;
    headroomOnly.gain = {};
    const Bytes want6 = cat({B("MM"),
                             be16(42),
                             be32(8),
                             be16(2),
                             be16(0x0112),
                             be16(3),
                             be32(1),
                             be16(6),
                             be16(0),
                             be16(0x8769),
                             be16(4),
                             be32(1),
                             be32(38),
                             be32(0),  // main directory
                             be16(1),
                             be16(0x927C),
                             be16(7),
                             be32(40),
                             be32(56),
                             be32(0),  // EXIF directory
                             B(std::string("Apple iOS\0\0\x01MM", 14)),
                             be16(1),
                             be16(0x0021),
                             be16(10),
                             be32(1),
                             be32(32),
                             be32(0),
                             kHeadroom});
    EXPECT_EQ(minimalOrientationTIFF(6, headroomOnly), want6);
}

namespace {

const std::string kLiveID = "5E2C1A8B-0D7F-4C35-9A4E-1B2C3D4E5F60";

// A maker note entry 0x0011 of type and count as given, its value `text`
// (a zero added when the count says so).
NoteEntry contentIDEntry(const std::string& text, uint16_t type = 2, uint32_t count = 37) {
    Bytes v = B(text);
    v.resize(count, 0);
    return {0x0011, type, count, v};
}

}  // namespace

// The Live Photo identifier is taken only as a UUID in its usual form; what
// is taken round-trips through the written block, which reads as the
// cleaners' own, and no other text ever comes through in its place.
TEST(AppleHdrOf, ContentIdentifierOnlyAsUUID) {
    struct Case {
        const char* name;
        NoteEntry id;
        bool kept;
    };
    std::string lower = kLiveID;
    for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
    std::string hyphenMoved = kLiveID;
    std::swap(hyphenMoved[8], hyphenMoved[9]);
    std::string notHex = kLiveID;
    notHex[0] = 'G';
    const std::string planted = std::string(kPlanted).substr(0, 36);
    Bytes noZero = B(kLiveID + "X");
    const Case cases[] = {
        {"as Apple writes it", contentIDEntry(kLiveID), true},
        {"without its zero", contentIDEntry(kLiveID, 2, 36), true},
        {"lower case", contentIDEntry(lower), true},
        {"planted text", contentIDEntry(planted), false},
        {"hyphen moved", contentIDEntry(hyphenMoved), false},
        {"not hexadecimal", contentIDEntry(notHex), false},
        {"no zero at its end", {0x0011, 2, 37, noZero}, false},
        {"longer", contentIDEntry(kLiveID + "-0", 2, 39), false},
        {"undefined type", contentIDEntry(kLiveID, 7), false},
    };
    const NoteEntry runTime{0x0003, 7, 9, B("private!!")};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const AppleHdr h = appleHdrOf(iPhoneTIFF(appleNote({runTime, c.id, {0x0021, 10, 1, kHeadroom}})));
        EXPECT_TRUE(h.headroom.present);
        EXPECT_EQ(h.contentID, c.kept ? std::string(textOf(ByteView(c.id.value).first(36))) : "");
        // Alone in the note, the identifier is all there is to keep.
        const AppleHdr alone = appleHdrOf(iPhoneTIFF(appleNote({c.id})));
        EXPECT_EQ(alone.present(), c.kept);
        for (const AppleHdr& k : {h, h.identifierOnly()}) {
            if (!k.present()) continue;
            for (int o : {0, 6}) {
                const Bytes t = minimalOrientationTIFF(o, k);
                EXPECT_FALSE(holdsPlanted(t));
                EXPECT_EQ(appleHdrOf(t), k);
                int own = -1;
                EXPECT_EQ(isOwnTIFF(t, own), k.present());
                EXPECT_EQ(inspect(t), want({}, o));
            }
        }
        EXPECT_FALSE(h.identifierOnly().headroom.present);
    }
}

// The written maker note with the identifier and the headroom, spelled out:
// the identifier leads (tags ascending), its 37 bytes behind the directory.
TEST(MinimalOrientationTIFF, ContentIdentifierLayout) {
    AppleHdr h = appleHdrOf(iPhoneTIFF(appleNote({contentIDEntry(kLiveID), {0x0021, 10, 1, kHeadroom}})));
    ASSERT_EQ(h.contentID, kLiveID);
    const Bytes note =
        cat({B(std::string("Apple iOS\0\0\x01MM", 14)), be16(2), be16(0x0011), be16(2), be32(37), be32(14 + 2 + 24 + 4),
             be16(0x0021), be16(10), be32(1), be32(14 + 2 + 24 + 4 + 38), be32(0), B(kLiveID), zeros(2), kHeadroom});
    const Bytes want1 = cat({B("MM"), be16(42), be32(8), be16(1), be16(0x8769), be16(4), be32(1), be32(26), be32(0),
                             be16(1), be16(0x927C), be16(7), be32(uint32_t(note.size())), be32(44), be32(0), note});
    EXPECT_EQ(minimalOrientationTIFF(0, h), want1);
}

// A maker note that holds the identifier and nothing else is written again
// as it is: it is not named. Anything beside it makes it maker data.
TEST(ParseTIFF, MakerNoteWithOnlyTheIdentifier) {
    auto inMain = [](const Bytes& note) {
        Tiff t;
        t.dir({num(0x927C, 7, uint32_t(note.size()), 8 + Tiff::dirSize(1))});
        append(t.b, note);
        return t.b;
    };
    const Flag maker = &findings::makerNotes, any = &findings::anyMetadata;
    Bytes trailing = appleNote({contentIDEntry(kLiveID)});
    append(trailing, B(kPlanted));
    const struct {
        const char* name;
        Bytes tiff;
        findings want;
    } cases[] = {
        {"identifier alone", inMain(appleNote({contentIDEntry(kLiveID)})), {}},
        {"little-endian note", inMain(appleNote({contentIDEntry(kLiveID)}, true)), {}},
        {"beside a run time", inMain(appleNote({{0x0003, 7, 4, B("RUNT")}, contentIDEntry(kLiveID)})),
         want({maker, any})},
        {"text behind it", inMain(trailing), want({maker, any})},
        {"planted in its place", inMain(appleNote({contentIDEntry(std::string(kPlanted).substr(0, 36))})),
         want({maker, any})},
    };
    for (const auto& c : cases) EXPECT_EQ(inspect(c.tiff), c.want) << c.name;
}
