/*
 * Tests the JPEG cleaner and its parser on small files built from segment constants and builder
 * helpers. Most tests fill a table of Case rows and pass each to check(), which runs cleanJPEG and
 * compares the output bytes, the findings and the error kind with the row, then cleans the output
 * a second time and requires it unchanged. ParseJPEG tests look at how parseJPEG splits a file
 * into records and a trailer, and KeepJPEGMeta looks at keepJPEGMeta's per-segment decisions. The
 * Orientation rows expect the dropped EXIF orientation to come back as a fresh segment at a given
 * place, and they pin that segment's exact bytes.
 */
#include "formats/jpeg/jpeg.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "byte_builders.h"
#include "formats/cleaners.h"
#include "formats/exif.h"
#include "keeping.h"

using namespace brisdal;
using namespace brisdal::clean;
using namespace brisdal::clean::fixture;
using namespace std::string_literals;

namespace {

// SOI and EOI are bare markers with no length; every other constant goes through seg(), which, as
// the expected bytes further down show, writes 0xFF, the code and a 2-byte length that counts
// itself and the payload.
const Bytes SOI = {0xFF, 0xD8};
const Bytes EOI = {0xFF, 0xD9};
// A one-byte precision and table field of 0 followed by six bytes, not a full 64-entry table.
const Bytes DQT = seg(0xDB, "\x00qtable"s);
// Frame header fields: 8-bit precision, height 2, width 2, one component with id 1, sampling 1x1
// and quantisation table 0.
const Bytes SOF = seg(0xC0, "\x08\x00\x02\x00\x02\x01\x01\x11\x00"s);
// One DC table of one code: a count of 1 for length 1, then its value.
const Bytes DHT = seg(0xC4, cat({B("\x00\x01"s), zeros(15), B("\x05"s)}));
// Scan header, then entropy-coded data with a stuffed zero and a restart marker.
const Bytes SOS = cat({seg(0xDA, "\x01\x01\x00\x00\x3F\x00"s), B("ab\xFF\x00"
                                                                 "cd\xFF\xD0"
                                                                 "ef\xFF\xFF\x00gh"s)});
// The body of a small complete file after SOI.
const Bytes BODY = cat({DQT, SOF, DHT, SOS, EOI});

// JFIF APP0: "JFIF\0", version 1.02, no units, density 1:1, thumbnail w x h.
Bytes jfif(uint8_t w, uint8_t h, std::string_view extra = "") {
    // Fixed JFIF fields: the 5-byte identifier, version 1.02, units 0 and both densities 1, 12
    // bytes in all; with the two thumbnail size bytes that follow, the fixed part is 14 bytes, so
    // jfif(0, 0) has length 16, as in the expected bytes of jfifThumbnailCut.
    std::string p = "JFIF\0\x01\x02\x00\x00\x01\x00\x01"s;
    p += char(w);
    p += char(h);
    // The thumbnail is w*h RGB triples, so jfif(2, 2) adds 12 bytes of 0x7F and jfif(1, 1) adds 3;
    // `extra` goes behind them as the tail a cleaner must cut.
    p.append(size_t(w) * h * 3, '\x7F');
    p += extra;
    return seg(0xE0, p);
}

// A TIFF structure with one entry in its main directory; `value` is the
// 4-byte value field.
std::string tiffWith(uint16_t tag, uint16_t type, uint32_t count, std::string_view value) {
    // Bytes 10 to 21 of the structure are overwritten as the entry's tag, type, count and value,
    // each low byte first; `value` must hold at least 4 bytes, because all four are read without a
    // check.
    Bytes t = minimalOrientationTIFF(1);
    t[10] = uint8_t(tag);
    t[11] = uint8_t(tag >> 8);
    t[12] = uint8_t(type);
    t[13] = uint8_t(type >> 8);
    for (int i = 0; i < 4; ++i) t[14 + i] = uint8_t(count >> (8 * i));
    for (int i = 0; i < 4; ++i) t[18 + i] = uint8_t(value[i]);
    return std::string(t.begin(), t.end());
}
// APP1 with the "Exif\0\0" prefix in front of the TIFF structure.
Bytes exif(std::string_view tiff) { return seg(0xE1, "Exif\0\0"s + std::string(tiff)); }
// Same wrapping for the helper's structure with orientation `o`; the Orientation rows pass 1 to 9,
// and 9 is the case the cleaner passes over.
Bytes exifOrientation(int o) {
    Bytes t = minimalOrientationTIFF(o);
    return exif(std::string(t.begin(), t.end()));
}
// An ICC profile: a header that declares its size and carries "acsp", an
// empty tag table, then `data`.
Bytes iccProfile(std::string_view data) {
    // The size field counts the 132 fixed bytes plus `data`: 4 for the size, 32 zeros, "acsp" at
    // offset 36, 88 zeros up to byte 128, then a tag count of 0; iccProfile("p") therefore
    // declares 133.
    return cat({be32(uint32_t(132 + data.size())), zeros(32), B("acsp"), zeros(88), be32(0), B(data)});
}
// ICC segment `seq` of `count`, holding `piece`.
Bytes iccPiece(uint8_t seq, uint8_t count, const Bytes& piece) {
    // After the 12-byte "ICC_PROFILE\0" identifier come the piece's sequence number and the total
    // count of pieces.
    return seg(0xE2, cat({B("ICC_PROFILE\0"s), {seq, count}, piece}));
}
// A whole profile in one segment.
Bytes icc(std::string_view data) { return iccPiece(1, 1, iccProfile(data)); }
// Adobe fields: "Adobe", version 0x0064, two 2-byte flag words of 0 and transform 1, 12 bytes that
// the cleaner keeps as they are (adobeKept) while anything behind them goes (adobeTailCut).
const Bytes ADOBE = seg(0xEE, "Adobe\x00\x64\x00\x00\x00\x00\x01"s);
// The packet names a GPS property, so the MetadataSegments rows expect gps next to xmp; the
// extended packet below names a camera model and expects camera.
const Bytes XMP = seg(0xE1, "http://ns.adobe.com/xap/1.0/\0<x:xmpmeta><exif:GPSLatitude>"s);
const Bytes EXT_XMP = seg(0xE1, "http://ns.adobe.com/xmp/extension/\0guid<tiff:Model>"s);

// n restart markers in a row, counting D0 to D7 round.
Bytes restartRun(size_t n) {
    // Codes count round D0 to D7: with n = 10 the run is D0 to D7, then D0, D1, and at 2 bytes a
    // marker restartRun(1000) is 2000 bytes, the size the runs test expects.
    Bytes b;
    for (size_t i = 0; i < n; ++i) b.insert(b.end(), {0xFF, uint8_t(0xD0 + i % 8)});
    return b;
}

// Prepends n fill bytes of 0xFF, so withFill(EOI, 1) is FF FF D9.
Bytes withFill(Bytes segment, size_t n) {
    segment.insert(segment.begin(), n, 0xFF);
    return segment;
}

// One cleaner expectation: with `err` set, `out` and `found` are left empty, and check() requires
// empty output and no findings.
struct Case {
    const char* name;
    Bytes in;
    Bytes out;  // expected output when `err` is null
    findings found;
    const ErrorKind* err = nullptr;
};

void check(const Case& c) {
    SCOPED_TRACE(c.name);
    // The shared check from keeping.h gets the same input first, so every row goes through it as
    // well as through the plain call below.
    expectSameWhenKept(cleanJPEG, c.in);
    const CleanOutput o = cleanJPEG(c.in);
    if (c.err) {
        EXPECT_TRUE(o.err.is(*c.err)) << o.err.text();
        EXPECT_TRUE(o.bytes.empty());
        // A refused file reports nothing, not even what it would have dropped.
        EXPECT_EQ(o.found, findings{});
        return;
    }
    ASSERT_TRUE(o.err.ok()) << o.err.text();
    EXPECT_EQ(o.bytes, c.out);
    EXPECT_EQ(o.found, c.found);
    // Cleaning the output again changes nothing.
    const CleanOutput again = cleanJPEG(o.bytes);
    ASSERT_TRUE(again.err.ok());
    EXPECT_EQ(again.bytes, o.bytes);
}

// The rows list this flag next to the specific ones wherever they expect it; rows that report only
// a kept colour profile, or only an orientation, leave it out.
const Flag any = &findings::anyMetadata;

// Entropy-coded data of n bytes with stuffed zeros and no marker.
Bytes scanData(size_t n) {
    Bytes d(n);
    // i*7 % 255 stays between 0 and 254, so no byte is 0xFF apart from the stuffed pairs below.
    for (size_t i = 0; i < n; ++i) d[i] = uint8_t(i * 7 % 255);
    // Stuffed FF 00 pairs at 1000, 5099, 9198, ... keep the data marker-free while still making a
    // scan split walk over 0xFF.
    for (size_t i = 1000; i + 1 < n; i += 4099) d[i] = 0xFF, d[i + 1] = 0;
    return d;
}

TEST(CleanJPEG, BulkOfALargeFileIsKeptNotCopied) {
    // One mebibyte of scan data, so any whole copy of the scan shows in the size checks below.
    const Bytes data = scanData(size_t{1} << 20);
    const Bytes scan = seg(0xDA, "\x01\x01\x00\x00\x3F\x00"s);
    const struct {
        const char* name;
        Bytes in;
    } rows[] = {
        {"oneScan", cat({SOI, exifOrientation(6), DQT, SOF, DHT, scan, data, EOI, B("trailer")})},
        {"commentBetweenScans", cat({SOI, DQT, SOF, DHT, scan, data, seg(0xFE, "note"), DHT, scan, data, EOI})},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const CleanOutput copied = cleanJPEG(row.in);
        // The same input cleaned with kKeepFrom; joining its result with the input must give byte
        // for byte what the plain call gives, with the same findings.
        const CleanOutput kept = cleanJPEG(row.in, {}, kKeepFrom);
        ASSERT_TRUE(kept.err.ok()) << kept.err.text();
        EXPECT_EQ(joined(kept, row.in), copied.bytes);
        EXPECT_EQ(kept.found, copied.found);
        // What is copied: the headers written anew, the last scan before
        // a gap and the end of image.
        EXPECT_LT(kept.bytes.size(), data.size() + 256);
        EXPECT_GE(cleanedSize(kept) - kept.bytes.size(), data.size());
    }
}

TEST(CleanJPEG, Structure) {
    const Bytes full = cat({SOI, BODY});
    // Rows to note: in runsJoinWhereSegmentsBetweenGo the dropped comment and XMP let the restart
    // markers and the FF 01 on either side of them close up into one run, D2 keeping its fill
    // byte; in runThenStrayByte the lone 00 behind a run is reported as padding; and with the
    // comment gone in restartMarkerBehindDroppedSegmentAfterScan the file is refused, not
    // rewritten.
    const Case cases[] = {
        {"smallestFileUnchanged", cat({SOI, EOI}), cat({SOI, EOI}), {}},
        {"plainFileUnchanged", full, full, {}},
        {"trailerRemoved", cat({full, B("0123456789")}), full, want({&findings::trailer, any})},
        {"fillBytesBeforeTablesKept",
         cat({SOI, withFill(DQT, 3), SOF, SOS, withFill(EOI, 1)}),
         cat({SOI, withFill(DQT, 3), SOF, SOS, withFill(EOI, 1)}),
         {}},
        {"progressiveScansAndTablesKeptInOrder",
         cat({SOI, DQT, SOF, DHT, SOS, DHT, SOS, SOS, EOI}),
         cat({SOI, DQT, SOF, DHT, SOS, DHT, SOS, SOS, EOI}),
         {}},
        {"markerWithoutLengthKept",
         cat({SOI, B("\xFF\x01\xFF\xD3"), BODY}),
         cat({SOI, B("\xFF\x01\xFF\xD3"), BODY}),
         {}},
        {"runOfLengthlessMarkersKept",
         cat({SOI, DQT, restartRun(5000), withFill(B("\xFF\xD5"), 2), SOF, SOS, EOI}),
         cat({SOI, DQT, restartRun(5000), withFill(B("\xFF\xD5"), 2), SOF, SOS, EOI}),
         {}},
        {"runsJoinWhereSegmentsBetweenGo",
         cat({SOI, B("\xFF\xD0"), seg(0xFE, "c"), B("\xFF\xD1\xFF\x01"), XMP, withFill(B("\xFF\xD2"), 1), jfif(0, 0),
              B("\xFF\xD3"), BODY}),
         cat({SOI, B("\xFF\xD0\xFF\xD1\xFF\x01\xFF\xFF\xD2"), jfif(0, 0), B("\xFF\xD3"), BODY}),
         want({&findings::comment, &findings::xmp, &findings::gps, any})},
        {"runThenStrayByte", cat({SOI, restartRun(3), B("\x00"s), BODY}), cat({SOI, restartRun(3), BODY}),
         want({&findings::padding, any})},
        {"runThenSecondSOI", cat({SOI, restartRun(3), SOI, EOI}), {}, {}, &errNotJPEG},
        {"endsInsideRun", cat({SOI, restartRun(3)}), {}, {}, &errTruncated},
        {"endsInFillAfterRun", cat({SOI, restartRun(3), B("\xFF\xFF")}), {}, {}, &errTruncated},
        // With the comment gone the scan reads the restart marker as its own.
        {"restartMarkerBehindDroppedSegmentAfterScan",
         cat({SOI, DQT, SOF, SOS, seg(0xFE, "c"), B("\xFF\xD0"), EOI}),
         {},
         {},
         &errNotJPEG},
        {"shorterThanFourBytes", B("\xFF\xD8\xFF"), {}, {}, &errNotJPEG},
        {"notStartingWithSOI", cat({B("\xFF\xD9"), BODY}), {}, {}, &errNotJPEG},
        {"secondSOI", cat({SOI, DQT, SOI, EOI}), {}, {}, &errNotJPEG},
        // Headers longer than their fields: decoders refuse them, and the
        // bytes behind the fields could hold anything.
        {"frameHeaderWithTail",
         cat({SOI, DQT, seg(0xC0, "\x08\x00\x02\x00\x02\x01\x01\x11\x00Hans"s), SOS, EOI}),
         {},
         {},
         &errNotJPEG},
        {"scanHeaderWithTail",
         cat({SOI, DQT, SOF, seg(0xDA, "\x01\x01\x00\x00\x3F\x00Hans"s), EOI}),
         {},
         {},
         &errNotJPEG},
        {"quantisationTablesWithTail",
         cat({SOI, seg(0xDB, cat({zeros(65), B("Hans Muster")})), SOF, SOS, EOI}),
         {},
         {},
         &errNotJPEG},
        {"huffmanTablesWithTail",
         cat({SOI, DQT, SOF, seg(0xC4, cat({B("\x00\x01"s), zeros(15), B("\x05Hans"s)})), SOS, EOI}),
         {},
         {},
         &errNotJPEG},
        {"huffmanCountsPastTheEnd",
         cat({SOI, DQT, SOF, seg(0xC4, cat({B("\x00\x05"s), zeros(15), B("ab")})), SOS, EOI}),
         {},
         {},
         &errNotJPEG},
        {"restartIntervalWithTail", cat({SOI, DQT, seg(0xDD, "\0\x10Hans"s), SOF, SOS, EOI}), {}, {}, &errNotJPEG},
        {"endsInsideScanData", cat({SOI, DQT, SOF, SOS}), {}, {}, &errTruncated},
        {"endsAfterFillInScanData", cat({SOI, SOS, B("\xFF\xFF")}), {}, {}, &errTruncated},
        {"noEOI", cat({SOI, DQT, SOF}), {}, {}, &errTruncated},
        {"endsAfterFillBytes", cat({SOI, DQT, B("\xFF\xFF")}), {}, {}, &errTruncated},
        {"endsInsideLength", cat({SOI, B("\xFF\xDB\x00"s)}), {}, {}, &errTruncated},
        {"lengthBelowTwo", cat({SOI, B("\xFF\xDB\x00\x01"s), EOI}), {}, {}, &errTruncated},
        {"segmentRunsPastEnd", cat({SOI, B("\xFF\xDB\x00\x10xy"s)}), {}, {}, &errTruncated},
        {"scanHeaderRunsPastEnd", cat({SOI, B("\xFF\xDA\x00\x10xy"s)}), {}, {}, &errTruncated},
    };
    // Each row is checked on its own under its own trace name.
    for (const Case& c : cases) check(c);
}

TEST(CleanJPEG, MetadataSegments) {
    const Bytes profile = iccProfile("two pieces");
    // The profile is cut at byte 100, inside its 132-byte header, so neither piece is a profile
    // alone; iccPiecesKeptInOrder keeps them even with piece 2 in front of the tables and of piece
    // 1.
    const Bytes twoPieces[] = {iccPiece(1, 2, Bytes(profile.begin(), profile.begin() + 100)),
                               iccPiece(2, 2, Bytes(profile.begin() + 100, profile.end()))};
    // Code 0xF7 with the frame header's fields; codingMarkersKept expects it kept next to 0xCC and
    // 0xF8.
    const Bytes LS = seg(0xF7, "\x08\x00\x02\x00\x02\x01\x01\x11\x00"s);
    // Tag 0x8825, type 4 (LONG), count 1: a GPS directory pointer, which alone is enough for the
    // gps finding in exifRemovedAndRead.
    const Bytes gpsPointer = exif(tiffWith(0x8825, 4, 1, "\0\0\0\0"s));
    // Tag 0x010F as a 4-character ASCII string, which the rows expect to come out as the camera
    // finding.
    const Bytes make = exif(tiffWith(0x010F, 2, 4, "Cam\0"s));
    const Bytes full = cat({SOI, BODY});
    // Dropped segments each name one finding (comment, xmp, iptc, makerNotes and so on), while
    // blank comments, empty APP5 or APP1 payloads and unreadable EXIF go without any finding.
    const Case cases[] = {
        {"jfifThumbnailCut", cat({SOI, jfif(2, 2), BODY}),
         cat({SOI, B("\xFF\xE0\x00\x10JFIF\0\x01\x02\x00\x00\x01\x00\x01\x00\x00"s), BODY}),
         want({&findings::thumbnail, any})},
        // Only the fixed fields of a JFIF header stay.
        {"jfifTailCut", cat({SOI, jfif(0, 0, "Hans Muster"), BODY}), cat({SOI, jfif(0, 0), BODY}),
         want({&findings::makerNotes, any})},
        {"jfifThumbnailAndTailCut", cat({SOI, jfif(1, 1, "Hans Muster"), BODY}), cat({SOI, jfif(0, 0), BODY}),
         want({&findings::thumbnail, &findings::makerNotes, any})},
        {"jfifTooShortDropped", cat({SOI, seg(0xE0, "JFIF\0Hans"s), BODY}), full, want({&findings::makerNotes, any})},
        {"jfxxRemoved", cat({SOI, jfif(0, 0), seg(0xE0, "JFXX\0\x10thumb"s), BODY}), cat({SOI, jfif(0, 0), BODY}),
         want({&findings::thumbnail, any})},
        {"otherAPP0IsMakerData", cat({SOI, seg(0xE0, "AVI1"), BODY}), full, want({&findings::makerNotes, any})},
        {"exifRemovedAndRead", cat({SOI, gpsPointer, make, BODY}), full,
         want({&findings::gps, &findings::camera, any})},
        {"unreadableExifRemovedSilently", cat({SOI, exif("MM\0\x2B"s), BODY}), full, {}},
        {"xmpRemovedAndRead", cat({SOI, XMP, BODY}), full, want({&findings::xmp, &findings::gps, any})},
        {"extendedXmpRemovedAndRead", cat({SOI, EXT_XMP, BODY}), full, want({&findings::xmp, &findings::camera, any})},
        {"otherAPP1IsMakerData", cat({SOI, seg(0xE1, "vendor"), BODY}), full, want({&findings::makerNotes, any})},
        {"emptyAPP1SetsNothing", cat({SOI, seg(0xE1, ""), BODY}), full, {}},
        {"iccPiecesKeptInOrder", cat({SOI, twoPieces[1], DQT, twoPieces[0], SOF, SOS, EOI}),
         cat({SOI, twoPieces[1], DQT, twoPieces[0], SOF, SOS, EOI}), want({&findings::colorProfile})},
        // ICC segments that do not hold together to one profile: decoders
        // show no profile, and what they hold goes.
        {"iccTextDropped", cat({SOI, iccPiece(1, 1, B("Hans Muster")), BODY}), full,
         want({&findings::makerNotes, any})},
        {"iccTwoWholeProfilesDropped", cat({SOI, icc("one"), DQT, icc("two"), SOF, SOS, EOI}),
         cat({SOI, DQT, SOF, SOS, EOI}), want({&findings::makerNotes, any})},
        {"iccPieceMissingDropped", cat({SOI, twoPieces[0], BODY}), full, want({&findings::makerNotes, any})},
        {"iccPieceBehindScanDropped", cat({SOI, twoPieces[0], DQT, SOF, SOS, twoPieces[1], EOI}),
         cat({SOI, DQT, SOF, SOS, EOI}), want({&findings::makerNotes, any})},
        {"iccBetweenScansDropped", cat({SOI, DQT, SOF, SOS, icc("late"), DHT, SOS, EOI}),
         cat({SOI, DQT, SOF, SOS, DHT, SOS, EOI}), want({&findings::makerNotes, any})},
        {"iccTailBeyondDeclaredSizeDropped", cat({SOI, iccPiece(1, 1, cat({iccProfile("p"), B("Hans Muster")})), BODY}),
         full, want({&findings::makerNotes, any})},
        {"mpfIndexAndSecondPicture", cat({SOI, seg(0xE2, "MPF\0II*\0"s), BODY, SOI, EOI}), full,
         want({&findings::thumbnail, &findings::trailer, any})},
        {"otherAPP2IsMakerData", cat({SOI, seg(0xE2, "FPXR\0"s), BODY}), full, want({&findings::makerNotes, any})},
        {"iptcRemoved", cat({SOI, seg(0xED, "Photoshop 3.0\08BIM\x04\x04\0\0"s), BODY}), full,
         want({&findings::iptc, any})},
        {"iptcEmptyStillIptc", cat({SOI, seg(0xED, ""), BODY}), full, want({&findings::iptc, any})},
        {"iptcThumbnailResource", cat({SOI, seg(0xED, "Photoshop 3.0\08BIM\x04\x0C\0\0"s), BODY}), full,
         want({&findings::iptc, &findings::thumbnail, any})},
        {"adobeKept", cat({SOI, ADOBE, BODY}), cat({SOI, ADOBE, BODY}), {}},
        {"adobeTailCut", cat({SOI, seg(0xEE, "Adobe\x00\x64\x00\x00\x00\x00\x01Hans Muster"s), BODY}),
         cat({SOI, ADOBE, BODY}), want({&findings::makerNotes, any})},
        {"adobeTooShortDropped", cat({SOI, seg(0xEE, "Adobe\x00\x64"s), BODY}), full,
         want({&findings::makerNotes, any})},
        {"otherAPP14IsMakerData", cat({SOI, seg(0xEE, "Ducky"), BODY}), full, want({&findings::makerNotes, any})},
        {"commentRemoved", cat({SOI, seg(0xFE, "made by me"), BODY}), full, want({&findings::comment, any})},
        {"blankCommentRemovedSilently", cat({SOI, seg(0xFE, " \0\r\n\t "s), BODY}), full, {}},
        {"emptyAPP5RemovedSilently", cat({SOI, seg(0xE5, ""), BODY}), full, {}},
        {"APP5IsMakerData", cat({SOI, seg(0xE5, "x"), BODY}), full, want({&findings::makerNotes, any})},
        {"APP15IsMakerData", cat({SOI, seg(0xEF, "x"), BODY}), full, want({&findings::makerNotes, any})},
        // Codes no coding process defines: decoders refuse them, and they
        // could carry anything.
        {"reservedCodeRemoved", cat({SOI, seg(0x02, "GPS 47.37 Hans Muster"), BODY}), full,
         want({&findings::makerNotes, any})},
        {"extensionCodesRemoved", cat({SOI, seg(0xF0, "x"), seg(0xC8, "y"), seg(0xFD, "z"), BODY}), full,
         want({&findings::makerNotes, any})},
        {"extensionCodeAfterScanRemoved", cat({SOI, DQT, SOF, SOS, seg(0xF0, "late"), EOI}),
         cat({SOI, DQT, SOF, SOS, EOI}), want({&findings::makerNotes, any})},
        {"codingMarkersKept",
         cat({SOI, DQT, seg(0xDD, "\0\x10"s), seg(0xCC, "ac"), LS, seg(0xF8, "p"), SOF, SOS, EOI}),
         cat({SOI, DQT, seg(0xDD, "\0\x10"s), seg(0xCC, "ac"), LS, seg(0xF8, "p"), SOF, SOS, EOI}),
         {}},
        // A number of lines: decoders read it no further than its 4-byte
        // length.
        {"numberOfLinesKept",
         cat({SOI, DQT, SOF, SOS, seg(0xDC, "\x00\x02"s), EOI}),
         cat({SOI, DQT, SOF, SOS, seg(0xDC, "\x00\x02"s), EOI}),
         {}},
        {"numberOfLinesTailCut", cat({SOI, DQT, SOF, SOS, seg(0xDC, "\x00\x02Hans Muster"s), EOI}),
         cat({SOI, DQT, SOF, SOS, seg(0xDC, "\x00\x02"s), EOI}), want({&findings::padding, any})},
        {"numberOfLinesTooShortDropped", cat({SOI, DQT, SOF, SOS, seg(0xDC, "\x00"s), EOI}),
         cat({SOI, DQT, SOF, SOS, EOI}), want({&findings::padding, any})},
        // Content credentials in JUMBF boxes, the packets behind the first
        // named with it.
        {"contentCredentials",
         cat({SOI,
              seg(0xEB, cat({B("JP"),
                             be16(1),
                             be32(1),
                             be32(40),
                             B("jumb"),
                             be32(32),
                             B("jumd"),
                             zeros(16),
                             {3},
                             B("c2pa"),
                             zeros(1)})),
              seg(0xEB, cat({B("JP"), be16(1), be32(2), be32(40), B("jumb"), B("signed by Hans Muster")})), BODY}),
         full, want({&findings::credentials, any})},
        {"otherAPP11IsMakerData", cat({SOI, seg(0xEB, "JP\0\x01\0\0\0\x01\0\0\0\x10jumbdata"s), BODY}), full,
         want({&findings::makerNotes, any})},
        {"metadataAfterScanRemoved", cat({SOI, DQT, SOF, SOS, seg(0xFE, "late"), EOI}), cat({SOI, DQT, SOF, SOS, EOI}),
         want({&findings::comment, any})},
    };
    for (const Case& c : cases) check(c);
}

TEST(CleanJPEG, Orientation) {
    // The segment the cleaner is expected to write for orientation 6; its exact bytes are pinned
    // at the end of this test.
    const Bytes o6 = orientationSegment(6);
    // The new segment goes behind the kept JFIF and ICC headers, behind restart markers in front
    // of it, and in front of the first table or FF 01 marker, wherever the EXIF stood; orientation
    // 1 writes nothing, and of the values 3, 6 and 9 the last one the cleaner accepts (6) wins.
    const Case cases[] = {
        {"insertedBehindKeptHeaders", cat({SOI, jfif(0, 0), exifOrientation(6), icc("p"), BODY}),
         cat({SOI, jfif(0, 0), icc("p"), o6, BODY}), want({&findings::colorProfile}, 6)},
        {"orientationOneWritesNothing", cat({SOI, jfif(0, 0), exifOrientation(1), icc("p"), BODY}),
         cat({SOI, jfif(0, 0), icc("p"), BODY}), want({&findings::colorProfile, any}, 1)},
        {"exifAfterTablesStillFrontOfTables", cat({SOI, DQT, SOF, exifOrientation(6), SOS, EOI}),
         cat({SOI, o6, DQT, SOF, SOS, EOI}), want({}, 6)},
        {"lastValidOrientationWins", cat({SOI, exifOrientation(3), exifOrientation(6), exifOrientation(9), BODY}),
         cat({SOI, o6, BODY}), want({any}, 6)},
        {"keptSegmentBehindInsertStaysBehind", cat({SOI, exifOrientation(8), DQT, icc("p"), SOF, SOS, EOI}),
         cat({SOI, orientationSegment(8), DQT, icc("p"), SOF, SOS, EOI}), want({&findings::colorProfile}, 8)},
        {"restartMarkerBeforeInsert", cat({SOI, B("\xFF\xD0"), exifOrientation(6), BODY}),
         cat({SOI, B("\xFF\xD0"), o6, BODY}), want({}, 6)},
        {"insertBeforeEOIWhenNothingElse", cat({SOI, exifOrientation(5), EOI}), cat({SOI, orientationSegment(5), EOI}),
         want({}, 5)},
        {"insertBeforeMarkerWithoutLength", cat({SOI, exifOrientation(2), B("\xFF\x01"), EOI}),
         cat({SOI, orientationSegment(2), B("\xFF\x01"), EOI}), want({}, 2)},
        {"insertBetweenRestartRunAndTemporaryMarker",
         cat({SOI, exifOrientation(6), restartRun(3), B("\xFF\x01\xFF\xD3"), BODY}),
         cat({SOI, restartRun(3), o6, B("\xFF\x01\xFF\xD3"), BODY}), want({}, 6)},
        {"restartMarkersOnBothSidesOfDroppedExif", cat({SOI, B("\xFF\xD0"), exifOrientation(6), B("\xFF\xD1"), BODY}),
         cat({SOI, B("\xFF\xD0\xFF\xD1"), o6, BODY}), want({}, 6)},
        {"exifBehindTablesAndRuns", cat({SOI, restartRun(2), DQT, B("\xFF\x01"), SOF, exifOrientation(3), SOS, EOI}),
         cat({SOI, restartRun(2), orientationSegment(3), DQT, B("\xFF\x01"), SOF, SOS, EOI}), want({}, 3)},
    };
    for (const Case& c : cases) check(c);

    // FF E1, length 0x22 = 34 (32 payload bytes plus 2), "Exif\0\0", a little-endian header with
    // its directory at offset 8, one entry with tag 0x0112, type 3 (SHORT), count 1 and value 6,
    // then a next-directory offset of 0: 6 + 8 + 2 + 12 + 4 = 32.
    const Bytes want6 = {0xFF, 0xE1, 0x00, 0x22, 'E',  'x',  'i',  'f',  0x00, 0x00, 0x49, 0x49,
                         0x2A, 0x00, 0x08, 0x00, 0x00, 0x00, 0x01, 0x00, 0x12, 0x01, 0x03, 0x00,
                         0x01, 0x00, 0x00, 0x00, 0x06, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    EXPECT_EQ(o6, want6);
}

// Bytes where a marker must stand: decoders pass over them to the next
// marker (behind its fill bytes, 0xFF 00 included), warn and show the
// picture, so they go and the file is cleaned. With no marker behind them
// the file is cut short.
TEST(CleanJPEG, JunkBetweenSegments) {
    const Bytes full = cat({SOI, BODY});
    const Bytes text = B("Hans Muster");
    // Junk is reported as padding, with any next to it.
    const Flag padding = &findings::padding;
    // Junk goes up to the next marker, fill bytes included; junkThenFillBytes keeps the FF FF in
    // front of SOF, because those count as that marker's fill.
    const Case cases[] = {
        {"oneByteBeforeTables", cat({SOI, B("\x00"s), BODY}), full, want({padding, any})},
        {"textBetweenTables", cat({SOI, DQT, text, SOF, DHT, SOS, EOI}), full, want({padding, any})},
        {"stuffedZeroIsJunkToo",
         cat({SOI, DQT,
              B("ab\xFF\x00"
                "cd"s),
              SOF, DHT, SOS, EOI}),
         full, want({padding, any})},
        {"junkThenFillBytes", cat({SOI, DQT, B("xy\xFF\xFF"s), SOF, DHT, SOS, EOI}),
         cat({SOI, DQT, B("\xFF\xFF"s), SOF, DHT, SOS, EOI}), want({padding, any})},
        {"junkAfterKeptHeader", cat({SOI, jfif(0, 0), text, BODY}), cat({SOI, jfif(0, 0), BODY}), want({padding, any})},
        {"junkBeforeDroppedExif", cat({SOI, text, exifOrientation(6), BODY}), cat({SOI, orientationSegment(6), BODY}),
         want({padding, any}, 6)},
        // An Adobe segment whose length falls 2 bytes short: what it left
        // out is junk, and the segment itself too short to be read.
        {"adobeLengthShort", cat({SOI, seg(0xEE, "Adobe\x00\x64\x00\x00\x00"s), B("\x00\x01"s), BODY}), full,
         want({&findings::makerNotes, padding, any})},
        {"junkBeforeEOI", cat({SOI, DQT, SOF, DHT, SOS, seg(0xDC, "\x00\x02"s), text, EOI}),
         cat({SOI, DQT, SOF, DHT, SOS, seg(0xDC, "\x00\x02"s), EOI}), want({padding, any})},
        {"junkToTheEnd", cat({SOI, DQT, text}), {}, {}, &errTruncated},
        {"junkThenSecondSOI", cat({SOI, DQT, text, SOI, EOI}), {}, {}, &errNotJPEG},
    };
    // Each junk row runs through the same check, the fixed-point test included.
    for (const Case& c : cases) check(c);
}

// Fill bytes in front of an APPn or COM marker once hid the segment's payload,
// so kept headers vanished and metadata went unreported.
TEST(CleanJPEG, FillBytesBeforeMetadataSegments) {
    // Fill counts of 2, 1 and 4 in front of the three kept headers; keptHeadersSurvive expects
    // them in the output, fill included.
    const Bytes jf = withFill(jfif(0, 0), 2);
    const Bytes ic = withFill(icc("p"), 1);
    const Bytes ad = withFill(ADOBE, 4);
    // Each row checks that the segment behind the fill is still read: kept where its kind is kept,
    // cut where it has a thumbnail, and reported where it goes.
    const Case cases[] = {
        {"keptHeadersSurvive", cat({SOI, jf, ic, ad, BODY}), cat({SOI, jf, ic, ad, BODY}),
         want({&findings::colorProfile})},
        {"jfifThumbnailStillCut", cat({SOI, withFill(jfif(1, 1), 1), BODY}),
         cat({SOI, B("\xFF\xE0\x00\x10JFIF\0\x01\x02\x00\x00\x01\x00\x01\x00\x00"s), BODY}),
         want({&findings::thumbnail, any})},
        {"exifStillRead",
         cat({SOI, withFill(exifOrientation(6), 1), withFill(exif(tiffWith(0x8825, 4, 1, "\0\0\0\0"s)), 3), BODY}),
         cat({SOI, orientationSegment(6), BODY}), want({&findings::gps, any}, 6)},
        {"xmpStillRead", cat({SOI, withFill(XMP, 2), BODY}), cat({SOI, BODY}),
         want({&findings::xmp, &findings::gps, any})},
        {"commentStillRead", cat({SOI, withFill(seg(0xFE, "hi"), 1), BODY}), cat({SOI, BODY}),
         want({&findings::comment, any})},
    };
    for (const Case& c : cases) check(c);
}

// Dropping a segment behind a scan once let the scan run on into what
// followed it when that reads as scan data (here the temporary marker, a code
// below 0xC0); the split of the output then differed from what was written.
TEST(CleanJPEG, OutputMustSplitAsWritten) {
    const Bytes temporary = B("\xFF\x01"s);
    const Bytes in = cat({SOI, SOS, seg(0xFE, "c"), temporary, EOI});
    // The input itself parses, so the refusal below comes from cleaning, not from reading the
    // file.
    ASSERT_TRUE(parseJPEG(in).err.ok());
    const CleanOutput o = cleanJPEG(in);
    // With the comment dropped, FF 01 would follow the scan directly and read as scan data, so the
    // output would split otherwise than it was written, and the cleaner refuses instead of writing
    // it.
    EXPECT_TRUE(o.err.is(errNotJPEG));
    EXPECT_TRUE(o.bytes.empty());

    // Without the dropped segment in between, the file is unchanged.
    const Bytes kept = cat({SOI, DQT, seg(0xDB, "q"), temporary, SOS, EOI});
    EXPECT_EQ(cleanJPEG(kept).bytes, kept);
}

// Files decoders read despite small faults, which were once refused:
// a fill byte in front of the end of image, which the self-test saw move
// into the scan once the comment between them was gone, and bytes inside a
// scan that look like a marker no scan can end with (decoders skip them).
TEST(CleanJPEG, FaultsDecodersReadAreCleaned) {
    const Bytes late = seg(0xFE, "late");
    // ff da 00 08 <header> | 61 62 ff 12 63 64 ff 01 65 66 ff ff bf 67 68 ff 00
    const Bytes damagedScan = cat({seg(0xDA, "\x01\x01\x00\x00\x3F\x00"s), B("ab\xFF\x12"
                                                                             "cd\xFF\x01"
                                                                             "ef\xFF\xFF\xBF"
                                                                             "gh\xFF\x00"s)});
    // Dropping the comment must leave the scan's split unchanged even when fill bytes or stray
    // pairs lie next to it, while a stray pair as the file's last bytes leaves the scan without an
    // end, so the file is cut short.
    const Case cases[] = {
        {"commentAfterScanThenFilledEOI", cat({SOI, DQT, SOF, SOS, late, withFill(EOI, 1)}),
         cat({SOI, DQT, SOF, SOS, withFill(EOI, 1)}), want({&findings::comment, any})},
        {"filledCommentAfterScanThenFilledEOI", cat({SOI, DQT, SOF, SOS, withFill(late, 2), withFill(EOI, 3)}),
         cat({SOI, DQT, SOF, SOS, withFill(EOI, 3)}), want({&findings::comment, any})},
        {"filledTableAfterScanKept", cat({SOI, DQT, SOF, SOS, late, withFill(DHT, 1), SOS, EOI}),
         cat({SOI, DQT, SOF, SOS, withFill(DHT, 1), SOS, EOI}), want({&findings::comment, any})},
        {"strayPairsInScanAreData", cat({SOI, DQT, SOF, damagedScan, late, EOI}),
         cat({SOI, DQT, SOF, damagedScan, EOI}), want({&findings::comment, any})},
        {"strayPairRightBeforeComment", cat({SOI, DQT, SOF, SOS, B("\xFF\x7F"s), late, EOI}),
         cat({SOI, DQT, SOF, SOS, B("\xFF\x7F"s), EOI}), want({&findings::comment, any})},
        {"unchangedWithoutMetadata",
         cat({SOI, DQT, SOF, damagedScan, withFill(EOI, 2)}),
         cat({SOI, DQT, SOF, damagedScan, withFill(EOI, 2)}),
         {}},
        {"strayPairAtTheEndIsTruncated", cat({SOI, DQT, SOF, SOS, B("\xFF\x12"s)}), {}, {}, &errTruncated},
    };
    for (const Case& c : cases) check(c);
}

TEST(ParseJPEG, SegmentsTileTheInput) {
    // Fill bytes before DQT and EOI, a lengthless FF D4 and a 4-byte trailer behind the end.
    const Bytes in = cat({SOI, withFill(DQT, 2), SOF, B("\xFF\xD4"), SOS, withFill(EOI, 2), B("tail")});
    const JpegParse p = parseJPEG(in);
    ASSERT_TRUE(p.err.ok());
    std::vector<uint8_t> markers;
    size_t at = 0;
    for (const jseg& s : p.segs) {
        // Each record must start exactly where the one before it ended, so the records and the
        // trailer tile the input with no gap and no overlap.
        EXPECT_EQ(s.raw.data(), in.data() + at);
        at += s.raw.size();
        markers.push_back(s.marker);
    }
    // The fill bytes belong to the DQT and EOI records, not to records of their own.
    EXPECT_EQ(markers, (std::vector<uint8_t>{0xD8, 0xDB, 0xC0, 0xD4, 0xDA, 0xD9}));
    EXPECT_EQ(textOf(p.trailer), "tail");
    EXPECT_EQ(at + p.trailer.size(), in.size());
    // Fill bytes behind a scan go with the marker that ends it, as they do
    // everywhere else; the scan keeps its own bytes only.
    const Bytes scanThenFill = cat({SOI, SOS, B("\xFF\xFF\xFF"), EOI});
    const JpegParse q = parseJPEG(scanThenFill);
    ASSERT_TRUE(q.err.ok());
    ASSERT_EQ(q.segs.size(), 3u);
    EXPECT_EQ(q.segs[1].raw.size(), SOS.size());
    // The closing record is three fill bytes and FF D9.
    EXPECT_EQ(q.segs[2].raw.size(), 3u + 2u);
}

// Length-less markers in a row are one record, so a file of nothing else
// costs a few records; only a temporary marker behind restart markers starts
// a new one, as the orientation segment may go there.
TEST(ParseJPEG, RunsOfLengthlessMarkers) {
    // The sizes and markers of every record between SOI and EOI, the first marker of a run
    // standing for the whole run.
    struct Row {
        const char* name;
        Bytes middle;
        std::vector<size_t> sizes;  // of the records between SOI and EOI
        std::vector<uint8_t> markers;
    };
    const Row rows[] = {
        {"restartRun", restartRun(1000), {2000}, {0xD0}},
        {"withFill", cat({B("\xFF\xD0\xFF\xFF\xD1")}), {5}, {0xD0}},
        {"temporaryAfterRestarts", B("\xFF\xD0\xFF\xD1\xFF\x01\xFF\xD2\xFF\x01"), {4, 6}, {0xD0, 0x01}},
        {"restartsAfterTemporary", B("\xFF\x01\xFF\xD0\xFF\xD1"), {6}, {0x01}},
        {"endedBySegment", cat({restartRun(2), DQT, restartRun(1)}), {4, DQT.size(), 2}, {0xD0, 0xDB, 0xD0}},
    };
    for (const Row& r : rows) {
        const JpegParse p = parseJPEG(cat({SOI, r.middle, EOI}));
        ASSERT_TRUE(p.err.ok()) << r.name;
        std::vector<size_t> sizes;
        std::vector<uint8_t> markers;
        // Skips SOI at index 0 and EOI at the end.
        for (size_t i = 1; i + 1 < p.segs.size(); ++i) {
            sizes.push_back(p.segs[i].raw.size());
            markers.push_back(p.segs[i].marker);
        }
        EXPECT_EQ(sizes, r.sizes) << r.name;
        EXPECT_EQ(markers, r.markers) << r.name;
    }
}

TEST(KeepJPEGMeta, Decisions) {
    struct Row {
        const char* name;
        uint8_t marker;
        Bytes raw;
        bool keep;
        bool decided;
    };
    // decided is false only for the table and the scan rows, which keepJPEGMeta leaves to other
    // code; a kept segment must come back as exactly its input bytes.
    const Row rows[] = {
        {"jfif", 0xE0, jfif(0, 0), true, true},
        {"icc", 0xE2, icc("x"), true, true},
        {"adobe", 0xEE, ADOBE, true, true},
        {"iccUnderWrongMarker", 0xE1, seg(0xE1, "ICC_PROFILE\0"s), false, true},
        {"adobeUnderWrongMarker", 0xE2, seg(0xE2, "Adobe"), false, true},
        {"exif", 0xE1, exifOrientation(6), false, true},
        {"comment", 0xFE, seg(0xFE, "x"), false, true},
        {"lengthLongerThanStored", 0xE2, B("\xFF\xE2\x00\x40ICC_PROFILE\0"s), false, true},
        {"table", 0xDB, DQT, false, false},
        {"scan", 0xDA, SOS, false, false},
    };
    for (const Row& r : rows) {
        const KeepDecision d = keepJPEGMeta(r.marker, r.raw);
        EXPECT_EQ(d.keep, r.keep) << r.name;
        EXPECT_EQ(d.decided, r.decided) << r.name;
        // Only kept rows carry bytes to compare.
        if (d.keep) {
            EXPECT_EQ(Bytes(d.bytes.bytes().begin(), d.bytes.bytes().end()), r.raw) << r.name;
        }
    }
}

}  // namespace
