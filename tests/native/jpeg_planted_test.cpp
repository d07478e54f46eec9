// The planted-text sweep for JPEG: the marker text hidden in every kind of
// segment the cleaner keeps and in every variable field of one, in every kind
// it drops, and in every place the grammar leaves between the picture's parts.
// The cleaned file never holds it unless the file is refused, and what went
// is named. Built on files cjpeg wrote (baseline, progressive with its scans
// and tables between them, RGB with an Adobe segment) and one exiftool tagged
// with the text in EXIF and a comment.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "byte_builders.h"
#include "formats/cleaners.h"
#include "formats/jpeg/jpeg.h"
#include "pipeline/report.h"
#include "planted.h"

using namespace brisdal;
using namespace brisdal::clean;
using namespace brisdal::clean::fixture;
using namespace std::string_literals;

namespace {

Bytes fromHex(std::string_view h) {
    Bytes b;
    for (size_t i = 0; i + 1 < h.size(); i += 2)
        b.push_back(uint8_t(std::stoi(std::string(h.substr(i, 2)), nullptr, 16)));
    return b;
}

// cjpeg -quality 50 -optimize, 8x8 pixels.
const Bytes kBaseline = fromHex(
    "ffd8ffe000104a46494600010100000100010000ffdb004300100b0c0e0c0a100e0d0e1211101318281a181616183123251d283a333d3c39"
    "33383740485c4e404457453738506d51575f626768673e4d71797064785c656763ffdb0043011112121815182f1a1a2f6342384263636363"
    "63636363636363636363636363636363636363636363636363636363636363636363636363636363636363636363ffc00011080008000803"
    "012200021101031101ffc4001500010100000000000000000000000000000006ffc400161001010100000000000000000000000000001461"
    "ffc4001501010100000000000000000000000000000406ffc4001811000301010000000000000000000000000004155152ffda000c030100"
    "02110311003f0099ab4052cb5b915458d3ffd9");
// cjpeg -quality 50 -progressive: ten scans, a Huffman table in front of each.
const Bytes kProgressive = fromHex(
    "ffd8ffe000104a46494600010100000100010000ffdb004300100b0c0e0c0a100e0d0e1211101318281a181616183123251d283a333d3c39"
    "33383740485c4e404457453738506d51575f626768673e4d71797064785c656763ffdb0043011112121815182f1a1a2f6342384263636363"
    "63636363636363636363636363636363636363636363636363636363636363636363636363636363636363636363ffc20011080008000803"
    "012200021101031101ffc4001500010100000000000000000000000000000005ffc4001501010100000000000000000000000000000305ff"
    "da000c0301000210031000000198292fffc4001510010100000000000000000000000000000012ffda0008010100010502a7ffc400161100"
    "030000000000000000000000000000000314ffda0008010301013f01a187ffc40017110003010000000000000000000000000000031451ff"
    "da0008010201013f0195787fffc40014100100000000000000000000000000000000ffda0008010100063f027fffc4001410010000000000"
    "0000000000000000000000ffda0008010100013f217fffda000c030100020003000000100bffc40015110101000000000000000000000000"
    "00000061ffda0008010301013f10b3ffc40014110100000000000000000000000000000000ffda0008010201013f102fffc4001510010100"
    "000000000000000000000000000071ffda0008010100013f10a7ffd9");
// cjpeg -quality 50 -optimize -rgb: an Adobe segment instead of JFIF.
const Bytes kRGB = fromHex(
    "ffd8ffee000e41646f626500640000000000ffdb004300100b0c0e0c0a100e0d0e1211101318281a181616183123251d283a333d3c393338"
    "3740485c4e404457453738506d51575f626768673e4d71797064785c656763ffc00011080008000803521100471100421100ffc400150001"
    "0100000000000000000000000000000007ffc400171000030100000000000000000000000000001663a1ffda000c03520047004200003f00"
    "3bd749f848961fffd9");
// The baseline file, tagged by exiftool with the text as Artist, a GPS
// latitude, and the text as a comment.
const Bytes kTagged = fromHex(
    "ffd8ffe000104a46494600010100000100010000ffe100d84578696600004d4d002a000000080006011a00050000000100000056011b0005"
    "000000010000005e012800030000000100010000013b0002000000280000006602130003000000010001000088250004000000010000008e"
    "00000000000000010000000100000001000000014d6178204d75737465726d616e6e2c204750532035322e35323030204e2031332e343035"
    "30204500000300000001000000040203000000010002000000024e0000000002000500000003000000b80000000000000034000000010000"
    "001f000000010000000c00000001fffe00294d6178204d75737465726d616e6e2c204750532035322e35323030204e2031332e3430353020"
    "45ffdb004300100b0c0e0c0a100e0d0e1211101318281a181616183123251d283a333d3c3933383740485c4e404457453738506d51575f62"
    "6768673e4d71797064785c656763ffdb0043011112121815182f1a1a2f634238426363636363636363636363636363636363636363636363"
    "636363636363636363636363636363636363636363636363636363ffc00011080008000803012200021101031101ffc40015000101000000"
    "00000000000000000000000006ffc400161001010100000000000000000000000000001461ffc40015010101000000000000000000000000"
    "00000406ffc4001811000301010000000000000000000000000004155152ffda000c03010002110311003f0099ab4052cb5b915458d3ffd9");

const Bytes kText = B(kPlanted);

// Where the n-th record with `marker` starts in `file`, and where it ends.
size_t startOf(const Bytes& file, uint8_t marker, int n = 0) {
    const JpegParse p = parseJPEG(file);
    for (const jseg& s : p.segs) {
        if (s.marker == marker && n-- == 0) return size_t(s.raw.data() - file.data());
    }
    ADD_FAILURE() << "no marker " << int(marker);
    return 0;
}
size_t endOf(const Bytes& file, uint8_t marker, int n = 0) {
    const JpegParse p = parseJPEG(file);
    for (const jseg& s : p.segs) {
        if (s.marker == marker && n-- == 0) return size_t(s.raw.data() - file.data()) + s.raw.size();
    }
    ADD_FAILURE() << "no marker " << int(marker);
    return 0;
}

Bytes insertAt(const Bytes& file, size_t at, const Bytes& what) {
    Bytes out(file.begin(), file.begin() + ptrdiff_t(at));
    append(out, what);
    out.insert(out.end(), file.begin() + ptrdiff_t(at), file.end());
    return out;
}
// The n-th record with `marker` replaced by `with`.
Bytes replaced(const Bytes& file, uint8_t marker, const Bytes& with, int n = 0) {
    const size_t from = startOf(file, marker, n), to = endOf(file, marker, n);
    Bytes out(file.begin(), file.begin() + ptrdiff_t(from));
    append(out, with);
    out.insert(out.end(), file.begin() + ptrdiff_t(to), file.end());
    return out;
}
// The payload of the first record with `marker` in `file`.
Bytes payloadOf(const Bytes& file, uint8_t marker) {
    const JpegParse p = parseJPEG(file);
    for (const jseg& s : p.segs) {
        if (s.marker == marker) {
            const ByteView pl = jpegPayload(s.raw);
            return Bytes(pl.begin(), pl.end());
        }
    }
    return {};
}

struct Plant {
    std::string name;
    Bytes file;
    const char* label;  // what the line must name; null: the file is refused
};

void expectSwept(const Plant& c) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(holdsPlanted(c.file)) << "the text was not planted";
    const CleanOutput o = cleanJPEG(c.file);
    if (!c.label) {
        EXPECT_TRUE(o.err.failed());
        EXPECT_TRUE(o.bytes.empty());
        return;
    }
    ASSERT_TRUE(o.err.ok()) << o.err.text();
    EXPECT_FALSE(holdsPlanted(o.bytes));
    const std::vector<std::string> named = labels(o.found);
    EXPECT_NE(std::find(named.begin(), named.end(), c.label), named.end()) << describe("", false, o.found);
    // What stays reads again as a clean file.
    const CleanOutput again = cleanJPEG(o.bytes);
    ASSERT_TRUE(again.err.ok());
    EXPECT_EQ(again.bytes, o.bytes);
    EXPECT_TRUE(labels(again.found).empty()) << describe("", false, again.found);
}

constexpr uint8_t kSOI = 0xD8, kEOI = 0xD9, kSOS = 0xDA, kDQT = 0xDB, kDHT = 0xC4, kAPP0 = 0xE0;

const char* const kMaker = "Herstellerdaten";
const char* const kHidden = "versteckte Daten";

// The kinds the cleaner keeps, and each variable field inside one: only the
// fixed form stays, or the file is refused.
TEST(JpegPlanted, KeptKindsKeepNoText) {
    const Bytes jfif = payloadOf(kBaseline, kAPP0);  // the 14 bytes cjpeg wrote
    Bytes thumb = jfif;
    thumb[12] = 13, thumb[13] = 1;  // 13 x 1 pixels: the 39 bytes of the text
    const Bytes adobe = payloadOf(kRGB, 0xEE);
    const Bytes profile = cat({be32(132), zeros(32), B("acsp"), zeros(88), be32(0)});
    const Bytes iccHead = B("ICC_PROFILE\0"s);
    const Bytes sof = payloadOf(kBaseline, 0xC0);
    const Plant cases[] = {
        {"jfifTail", replaced(kBaseline, kAPP0, seg(kAPP0, cat({jfif, kText}))), kMaker},
        {"jfifThumbnail", replaced(kBaseline, kAPP0, seg(kAPP0, cat({thumb, kText}))), "Vorschaubild"},
        {"jfifThumbnailAndTail", replaced(kBaseline, kAPP0, seg(kAPP0, cat({thumb, kText, kText}))), kMaker},
        {"adobeTail", replaced(kRGB, 0xEE, seg(0xEE, cat({adobe, kText}))), kMaker},
        {"iccHoldingText", insertAt(kBaseline, 2, seg(0xE2, cat({iccHead, {1, 1}, kText}))), kMaker},
        {"iccTailBeyondItsSize", insertAt(kBaseline, 2, seg(0xE2, cat({iccHead, {1, 1}, profile, kText}))), kMaker},
        {"iccPieceOfTwoAlone", insertAt(kBaseline, 2, seg(0xE2, cat({iccHead, {2, 2}, kText}))), kMaker},
        {"iccPieceBehindTheScans",
         insertAt(kProgressive, startOf(kProgressive, kEOI), seg(0xE2, cat({iccHead, {1, 1}, profile, kText}))),
         kMaker},
        {"numberOfLinesTail", insertAt(kProgressive, endOf(kProgressive, kSOS), seg(0xDC, cat({{0, 8}, kText}))),
         kHidden},
        {"frameHeaderTail", replaced(kBaseline, 0xC0, seg(0xC0, cat({sof, kText}))), nullptr},
        {"scanHeaderTail",
         insertAt(kBaseline, startOf(kBaseline, kSOS),
                  cat({seg(kSOS, cat({B("\x01\x01\x00\x00\x3F\x00"s), kText})), B("\x12\x34"s)})),
         nullptr},
        {"quantisationTablesTail", replaced(kBaseline, kDQT, seg(kDQT, cat({payloadOf(kBaseline, kDQT), kText}))),
         nullptr},
        {"huffmanTablesTail", replaced(kBaseline, kDHT, seg(kDHT, cat({payloadOf(kBaseline, kDHT), kText}))), nullptr},
        {"restartIntervalTail", insertAt(kBaseline, startOf(kBaseline, kDQT), seg(0xDD, cat({{0, 1}, kText}))),
         nullptr},
    };
    for (const Plant& c : cases) expectSwept(c);
}

// Every kind that goes, planted in the place writers put it.
TEST(JpegPlanted, DroppedKindsGoAndAreNamed) {
    std::vector<Plant> cases = {
        {"exifByExiftool", kTagged, "Besitzername"},
        {"xmp",
         insertAt(kBaseline, 20, seg(0xE1, cat({B("http://ns.adobe.com/xap/1.0/\0<x:xmpmeta><dc:creator>"s), kText}))),
         "XMP-Daten"},
        {"otherAPP1", insertAt(kBaseline, 20, seg(0xE1, kText)), kMaker},
        {"jfxx", insertAt(kBaseline, 20, seg(kAPP0, cat({B("JFXX\0\x10"s), kText}))), "Vorschaubild"},
        {"otherAPP0", insertAt(kBaseline, 20, seg(kAPP0, cat({B("AVI1"), kText}))), kMaker},
        {"otherAPP2", insertAt(kBaseline, 20, seg(0xE2, cat({B("FPXR\0"s), kText}))), kMaker},
        {"iptc", insertAt(kBaseline, 20, seg(0xED, cat({B("Photoshop 3.0\0"s), kText}))), "IPTC-Daten"},
        {"contentCredentials",
         insertAt(kBaseline, 20,
                  seg(0xEB, cat({B("JP"),
                                 be16(1),
                                 be32(1),
                                 be32(60),
                                 B("jumb"),
                                 be32(32),
                                 B("jumd"),
                                 zeros(16),
                                 {3},
                                 B("c2pa"),
                                 zeros(1),
                                 kText}))),
         "Inhaltsnachweise"},
        {"commentBetweenScans", insertAt(kProgressive, endOf(kProgressive, kSOS, 3), seg(0xFE, kText)), "Kommentar"},
        {"commentBeforeEnd", insertAt(kBaseline, startOf(kBaseline, kEOI), seg(0xFE, kText)), "Kommentar"},
    };
    // Every other application segment, and codes no coding process defines.
    for (uint8_t m : {0xE3, 0xE4, 0xE5, 0xE6, 0xE7, 0xE8, 0xE9, 0xEA, 0xEB, 0xEC, 0xEE, 0xEF, 0x02, 0x4D, 0xBF, 0xC8,
                      0xF0, 0xF9, 0xFD}) {
        cases.push_back({"code " + std::to_string(m), insertAt(kBaseline, 20, seg(m, kText)), kMaker});
    }
    for (const Plant& c : cases) expectSwept(c);
}

// The places between and around the picture's parts: junk where a marker
// must stand goes, as decoders pass over it; data behind the end goes; in
// front of the start of image no reader sees a JPEG.
TEST(JpegPlanted, EveryPlaceBetweenTheParts) {
    std::vector<Plant> cases = {
        {"beforeSOI", cat({kText, kBaseline}), nullptr},
        {"behindEOI", cat({kBaseline, kText}), "versteckte Daten am Dateiende"},
        {"behindEOIOfTagged", cat({kTagged, kText}), "versteckte Daten am Dateiende"},
    };
    for (const auto& [name, base] :
         {std::pair{"baseline", &kBaseline}, {"progressive", &kProgressive}, {"rgb", &kRGB}, {"tagged", &kTagged}}) {
        const JpegParse p = parseJPEG(*base);
        ASSERT_TRUE(p.err.ok());
        // In front of every record but the start of image and behind the
        // header of none: a scan's data runs to the next marker.
        for (size_t i = 1; i < p.segs.size(); ++i) {
            const jseg& s = p.segs[i];
            if (p.segs[i - 1].marker == kSOS) continue;
            const size_t at = size_t(s.raw.data() - base->data());
            cases.push_back(
                {std::string(name) + " before record " + std::to_string(i), insertAt(*base, at, kText), kHidden});
        }
    }
    for (const Plant& c : cases) expectSwept(c);
}

}  // namespace
