// Where a JPEG scan ends. The split passes over stuffed bytes and restart
// markers 32 bytes at a time and goes byte-wise only over the last 32 bytes
// of a file; these tests hold both to the byte-wise rule at every alignment
// (data behind the end of image keeps a marker in the block-wise part).
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "formats/cleaners.h"
#include "formats/jpeg/jpeg.h"

using namespace brisdal;
using namespace brisdal::clean;

namespace {

// The rule written out byte by byte: from `at`, the scan ends at a run of
// 0xFF whose next byte is 0xC0 or above and no restart marker (0xD0 to
// 0xD7); 0x00, restart markers and the codes below 0xC0 keep it going. Gives
// the index of the run's first 0xFF, or npos when the data ends first.
size_t scanEndByteWise(const Bytes& f, size_t at) {
    for (size_t i = at; i < f.size(); ++i) {
        if (f[i] != 0xFF) continue;
        size_t j = i;
        while (j < f.size() && f[j] == 0xFF) ++j;
        if (j == f.size()) return std::string::npos;
        if (f[j] < 0xC0 || (f[j] >= 0xD0 && f[j] <= 0xD7)) {
            i = j;
            continue;
        }
        return i;
    }
    return std::string::npos;
}

// ff d8 | ff da 00 08 <6 header bytes> | scan | tail
Bytes fileWith(const Bytes& scan, const Bytes& tail) {
    Bytes f = {0xFF, 0xD8, 0xFF, 0xDA, 0x00, 0x08, 1, 1, 0, 0, 63, 0};
    append(f, scan);
    append(f, tail);
    return f;
}
constexpr size_t kScanAt = 12;

struct Rng {
    uint64_t s;
    uint32_t next() {
        s = s * 6364136223846793005ull + 1442695040888963407ull;
        return uint32_t(s >> 33);
    }
};

// Scan bytes as an encoder writes them, but with 0xFF far more often: plain
// bytes, stuffed pairs, restart markers, fill runs in front of them, and
// damage: 0xFF before a code below 0xC0, alone or behind a fill run.
Bytes scanData(Rng& rng, size_t n) {
    Bytes s;
    while (s.size() < n) {
        switch (rng.next() % 8) {
            case 0:
                s.insert(s.end(), {0xFF, 0x00});
                break;
            case 1:
                s.insert(s.end(), {0xFF, uint8_t(0xD0 + rng.next() % 8)});
                break;
            case 2:
                s.insert(s.end(), {0xFF, 0xFF, 0x00});
                break;
            case 3:
                s.insert(s.end(), {0xFF, uint8_t(1 + rng.next() % 0xBF)});
                break;
            case 4:
                s.insert(s.end(), {0xFF, 0xFF, uint8_t(rng.next() % 0xC0)});
                break;
            default:
                s.push_back(uint8_t(rng.next() % 255));
                break;  // never 0xFF
        }
    }
    return s;
}

TEST(JpegScan, EndsWhereTheByteWiseRuleEnds) {
    Rng rng{7};
    // Markers that end a scan, one with a fill byte, each completed to a file.
    const std::vector<Bytes> enders = {{0xFF, 0xD9},
                                       {0xFF, 0xFF, 0xD9},
                                       {0xFF, 0xC4, 0x00, 0x02, 0xFF, 0xD9},
                                       {0xFF, 0xDA, 0x00, 0x02, 0xFF, 0xD9},
                                       {0xFF, 0xDD, 0x00, 0x04, 0x00, 0x01, 0xFF, 0xD9},
                                       {0xFF, 0xEF, 0x00, 0x02, 0xFF, 0xD9},
                                       {0xFF, 0xFE, 0x00, 0x02, 0xFF, 0xD9},
                                       {0xFF, 0xC9, 0x00, 0x02, 0xFF, 0xD9},
                                       {0xFF, 0xF7, 0x00, 0x02, 0xFF, 0xD9}};
    for (size_t len = 0; len < 100; ++len) {
        for (const Bytes& ender : enders) {
            Bytes tail = ender;
            tail.insert(tail.end(), 64, 0xAB);  // keeps the marker out of the last, byte-wise 32 bytes
            const Bytes f = fileWith(scanData(rng, len), tail);
            const JpegParse p = parseJPEG(f);
            const size_t end = scanEndByteWise(f, kScanAt);
            ASSERT_NE(end, std::string::npos);
            // The scan's segment runs from its marker to that 0xFF.
            ASSERT_TRUE(p.err.ok()) << "len " << len;
            ASSERT_GE(p.segs.size(), 3u) << "len " << len;
            EXPECT_EQ(p.segs[1].marker, 0xDA);
            EXPECT_EQ(p.segs[1].raw.size(), end - 2) << "len " << len << " ender " << int(ender[1]);
        }
    }
}

TEST(JpegScan, DataEndingInsideTheScanIsTruncated) {
    Rng rng{11};
    // A scan that the file ends in, also with a lone 0xFF or a fill run last,
    // at lengths around the 32-byte step.
    const std::vector<Bytes> tails = {{}, {0xFF}, {0xFF, 0xFF}, {0xFF, 0x00}, {0xFF, 0xD3}, {0xFF, 0x12}};
    for (size_t len = 0; len < 80; ++len) {
        for (const Bytes& tail : tails) {
            const Bytes f = fileWith(scanData(rng, len), tail);
            ASSERT_EQ(scanEndByteWise(f, kScanAt), std::string::npos);
            EXPECT_TRUE(parseJPEG(f).err.is(errTruncated)) << "len " << len;
        }
    }
}

TEST(JpegScan, LongScansSplitAsByteWise) {
    // Large scans with a marker at every position of a 64-byte window, so the
    // marker code falls on each lane and on each step boundary.
    Rng rng{3};
    const Bytes base = scanData(rng, 4096);
    for (size_t at = 4000; at < 4064; ++at) {
        Bytes scan(base.begin(), base.begin() + at);
        if (!scan.empty() && scan.back() == 0xFF) scan.push_back(0x00);
        Bytes tail = {0xFF, 0xD9};
        tail.insert(tail.end(), 64, 0xAB);
        const Bytes f = fileWith(scan, tail);
        const JpegParse p = parseJPEG(f);
        ASSERT_TRUE(p.err.ok()) << at;
        ASSERT_EQ(p.segs.size(), 3u) << at;
        EXPECT_EQ(p.segs[1].raw.size(), scanEndByteWise(f, kScanAt) - 2) << at;
        EXPECT_EQ(p.trailer.size(), 64u) << at;
    }
}

TEST(JpegScan, EveryCodeAtEveryLane) {
    // 0xFF and one code, followed by a length of 2 in case it is a segment,
    // somewhere in a scan that the end of image closes: the scan ends at the
    // pair exactly when the byte-wise rule says so, wherever the pair falls.
    for (unsigned code = 0; code < 256; ++code) {
        for (size_t at = 0; at < 64; ++at) {
            Bytes scan(at, 0x11);
            scan.insert(scan.end(), {0xFF, uint8_t(code), 0x00, 0x02});
            Bytes tail = {0xFF, 0xD9};
            tail.insert(tail.end(), 64, 0xAB);
            const Bytes f = fileWith(scan, tail);
            const JpegParse p = parseJPEG(f);
            if (code == 0xD8) {  // a second start of image is no JPEG
                EXPECT_TRUE(p.err.is(errNotJPEG));
                continue;
            }
            ASSERT_TRUE(p.err.ok()) << "code " << code << " at " << at;
            EXPECT_EQ(p.segs[1].raw.size(), scanEndByteWise(f, kScanAt) - 2) << "code " << code << " at " << at;
            const bool ends = code >= 0xC0 && code != 0xFF && (code < 0xD0 || code > 0xD7);
            EXPECT_EQ(p.segs[1].raw.size(), ends ? 10 + at : f.size() - 64 - 2 - 2) << "code " << code << " at " << at;
        }
    }
}

}  // namespace
