// Throughput of the JPEG cleaner on large generated files.
//
// The file is built here, not by an encoder: markers and tables as a camera
// writes them, metadata segments of every kind the cleaner drops or keeps,
// then one long scan of random bytes with every 0xFF stuffed and a restart
// marker every 4 KiB, and data behind the end of image.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include <benchmark/benchmark.h>

#include "formats/cleaners.h"
#include "formats/exif.h"
#include "formats/jpeg/jpeg.h"

using namespace brisdal;
using namespace brisdal::clean;
using namespace std::string_literals;
using namespace std::string_view_literals;

namespace {

struct SplitMix {
    uint64_t s;
    uint64_t next() {
        uint64_t z = (s += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
};

void seg(Bytes& out, uint8_t marker, std::string_view payload) {
    out.push_back(0xFF);
    out.push_back(marker);
    putBE16(out, uint16_t(payload.size() + 2));
    append(out, viewOf(payload));
}

// Scan data: random bytes, each 0xFF followed by a stuffed zero. Besides the
// natural 1 in 256, a byte below `extraFF` is turned into 0xFF too.
void scanData(Bytes& out, size_t size, unsigned extraFF, uint64_t seed) {
    SplitMix rng{seed};
    const size_t end = out.size() + size;
    unsigned rst = 0;
    size_t nextRst = out.size() + 4096;
    while (out.size() < end) {
        uint64_t r = rng.next();
        for (int i = 0; i < 8; ++i, r >>= 8) {
            uint8_t c = uint8_t(r);
            if (c < extraFF) c = 0xFF;
            out.push_back(c);
            if (c == 0xFF) out.push_back(0x00);
        }
        if (out.size() >= nextRst) {
            out.push_back(0xFF);
            out.push_back(uint8_t(0xD0 + (rst++ & 7)));
            nextRst += 4096;
        }
    }
}

Bytes makeJPEG(size_t scanSize, unsigned extraFF) {
    Bytes f = {0xFF, 0xD8};
    // JFIF with a 4 x 4 thumbnail.
    seg(f, 0xE0, "JFIF\0\x01\x02\x00\x00\x48\x00\x48\x04\x04"s + std::string(48, '\x40'));
    // EXIF with orientation 6, make and model.
    {
        const Bytes t = minimalOrientationTIFF(6);
        std::string p = "Exif\0\0"s + std::string(t.begin(), t.end());
        p += std::string(4000, '\0');  // room where a camera puts its maker notes
        seg(f, 0xE1, p);
    }
    seg(f, 0xE1,
        "http://ns.adobe.com/xap/1.0/\0<x:xmpmeta><exif:GPSLatitude>1</exif:GPSLatitude>"s + std::string(20000, ' ') +
            "</x:xmpmeta>");
    seg(f, 0xE2, "ICC_PROFILE\0\x01\x01"s + std::string(3000, '\x11'));
    seg(f, 0xED, "Photoshop 3.0\0008BIM\x04\x04\0\0"s + std::string(500, 'i'));
    seg(f, 0xFE, "a comment");
    seg(f, 0xDB, "\0"s + std::string(64, '\x02'));
    seg(f, 0xDB, "\x01"s + std::string(64, '\x03'));
    seg(f, 0xC0, "\x08\x10\x00\x10\x00\x03\x01\x22\x00\x02\x11\x01\x03\x11\x01"s);
    seg(f, 0xDD, "\x00\x10"s);
    seg(f, 0xC4, "\x00"s + std::string(16, '\x01') + std::string(16, '\x05'));
    seg(f, 0xDA, "\x03\x01\x00\x02\x11\x03\x11\x00\x3F\x00"s);
    scanData(f, scanSize, extraFF, 42);
    f.push_back(0xFF);
    f.push_back(0xD9);
    append(f, viewOf("appended data after the end of image"));
    return f;
}

// Files by scan size in MiB, built once.
const Bytes& fileOf(int64_t mib, unsigned extraFF = 0) {
    static std::map<std::pair<int64_t, unsigned>, Bytes> files;
    auto [it, fresh] = files.try_emplace({mib, extraFF});
    if (fresh) it->second = makeJPEG(size_t(mib) << 20, extraFF);
    return it->second;
}

void runClean(benchmark::State& state, const Bytes& file) {
    for (auto _ : state) {
        CleanOutput o = cleanJPEG(file);
        if (o.err.failed()) state.SkipWithError("clean failed");
        benchmark::DoNotOptimize(o.bytes.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(file.size()));
}

void BM_CleanJPEG(benchmark::State& state) { runClean(state, fileOf(state.range(0))); }
BENCHMARK(BM_CleanJPEG)->Arg(16)->Arg(64)->Unit(benchmark::kMillisecond);

// One byte in 16 is 0xFF: far more stuffing than any real picture.
void BM_CleanJPEGDenseStuffing(benchmark::State& state) { runClean(state, fileOf(state.range(0), 16)); }
BENCHMARK(BM_CleanJPEGDenseStuffing)->Arg(16)->Unit(benchmark::kMillisecond);

// Files of 16 MiB built to make the split or the rebuild do as much work per
// byte as the format allows, each beside an ordinary picture of the same size
// (mostly scan data, which the split passes over 32 bytes at a time). The
// time of a crafted kind divided by the ordinary one is the figure to watch.
constexpr size_t kCraftedSize = size_t(16) << 20;

// SOI and the tables of makeJPEG, the crafted middle repeated to the size,
// then a short scan and the end of image.
Bytes craftedJPEG(std::string_view unit, std::string_view scanUnit = {}) {
    Bytes f = {0xFF, 0xD8};
    seg(f, 0xDB, "\0"s + std::string(64, '\x02'));
    seg(f, 0xC0, "\x08\x10\x00\x10\x00\x03\x01\x22\x00\x02\x11\x01\x03\x11\x01"s);
    seg(f, 0xC4, "\x00"s + std::string(16, '\x01') + std::string(16, '\x05'));
    const size_t body = kCraftedSize - f.size() - 64;
    const std::string_view fill = scanUnit.empty() ? unit : scanUnit;
    Bytes repeated;
    repeated.reserve(body);
    while (repeated.size() + fill.size() <= body) append(repeated, viewOf(fill));
    if (scanUnit.empty()) append(f, repeated);
    seg(f, 0xDA, "\x03\x01\x00\x02\x11\x03\x11\x00\x3F\x00"s);
    if (!scanUnit.empty()) append(f, repeated);
    append(f, viewOf("scan data"));
    f.push_back(0xFF);
    f.push_back(0xD9);
    return f;
}

void BM_CleanJPEGCrafted(benchmark::State& state, Bytes (*make)()) {
    static std::map<Bytes (*)(), Bytes> files;
    auto [it, fresh] = files.try_emplace(make);
    if (fresh) it->second = make();
    runClean(state, it->second);
    // Whether a gain map was kept, to tell the HDR cases apart at a glance.
    state.counters["hdr"] = cleanJPEG(it->second).found.hdr ? 1 : 0;
}

// The ordinary picture: scan data with a restart marker every 4 KiB.
Bytes ordinaryJPEG() { return makeJPEG(kCraftedSize, 0); }
// Restart markers, each two bytes, between the tables and the scan.
Bytes restartRun() { return craftedJPEG("\xFF\xD0"sv); }
// Restart markers and the temporary marker taking turns: each kind of
// length-less marker alone would be easier to pass over as one run.
Bytes restartTemRun() { return craftedJPEG("\xFF\xD0\xFF\x01"sv); }
// The shortest segments with a length, kept: empty tables.
Bytes emptyTables() { return craftedJPEG("\xFF\xDB\x00\x02"sv); }
// The shortest segments with a length, dropped: empty comments.
Bytes emptyComments() { return craftedJPEG("\xFF\xFE\x00\x02"sv); }
// Scan headers with no scan data behind them.
Bytes emptyScans() { return craftedJPEG("\xFF\xDA\x00\x02"sv); }
// Empty scans, each behind an empty comment: every piece written is checked
// against what follows it once the comment is gone.
Bytes scansAndComments() { return craftedJPEG("\xFF\xDA\x00\x02\xFF\xFE\x00\x02"sv); }
// Fill bytes in front of the scan header: one marker.
Bytes fillRun() { return craftedJPEG("\xFF"sv); }
// Scan data in which every third byte begins a fill run that ends in a
// stuffed zero: each pair is a candidate end of the scan.
Bytes scanFillPairs() { return craftedJPEG({}, "\xFF\xFF\x00"sv); }

// EXIF segments of 64 KiB whose TIFF structure makes the walk as long as its
// limits allow per block: 2000 pointers to directories packed into a run of
// 0x07 bytes. Each segment is read in full, and nothing bounds their number.
Bytes exifWalks() {
    std::string tiff = "II*\0\x08\0\0\0"s;
    Bytes t(tiff.begin(), tiff.end());
    putLE16(t, 2000);
    const uint32_t run = 8 + 2 + 12 * 2000 + 4;
    for (uint32_t k = 0; k < 2000; ++k) {
        putLE16(t, 0x8769);
        putLE16(t, 4);
        putLE32(t, 1);
        putLE32(t, run + k);
    }
    putLE32(t, 0);
    t.resize(65000, 0x07);
    Bytes unit;
    seg(unit, 0xE1, "Exif\0\0"s + std::string(t.begin(), t.end()));
    return craftedJPEG(textOf(unit));
}

BENCHMARK_CAPTURE(BM_CleanJPEGCrafted, ordinary, ordinaryJPEG)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CleanJPEGCrafted, restartRun, restartRun)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CleanJPEGCrafted, restartTemRun, restartTemRun)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CleanJPEGCrafted, emptyTables, emptyTables)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CleanJPEGCrafted, emptyComments, emptyComments)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CleanJPEGCrafted, emptyScans, emptyScans)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CleanJPEGCrafted, scansAndComments, scansAndComments)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CleanJPEGCrafted, fillRun, fillRun)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CleanJPEGCrafted, scanFillPairs, scanFillPairs)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CleanJPEGCrafted, exifWalks, exifWalks)->Unit(benchmark::kMillisecond);

// HDR photos: the picture of makeJPEG with an MPF index after its headers,
// then a second picture of 512 KiB behind it. As a gain map (hdrgm XMP in
// both pictures) it is kept and cleaned, a second pass over its bytes; as a
// preview (no XMP) the index is read and both go, as in a camera's file.
constexpr size_t kSecondPicture = size_t(512) << 10;

Bytes mpfSegment(uint32_t primarySize, uint32_t secondSize, uint32_t secondOffset) {
    Bytes t = {'M', 'M', 0, 0x2A};
    putBE32(t, 8);
    putBE16(t, 3);
    for (uint32_t v : {0xB0000007u, 4u, 0x30313030u, 0xB0010004u, 1u, 2u, 0xB0020007u, 32u, 50u, 0u}) putBE32(t, v);
    for (uint32_t v : {0x20030000u, primarySize, 0u, 0u, 0u, secondSize, secondOffset, 0u}) putBE32(t, v);
    Bytes out;
    seg(out, 0xE2, "MPF\0"s + std::string(t.begin(), t.end()));
    return out;
}

Bytes multiPictureJPEG(bool gainMap) {
    const std::string ns = R"(xmlns:hdrgm="http://ns.adobe.com/hdr-gain-map/1.0/")";
    Bytes second = {0xFF, 0xD8};
    if (gainMap)
        seg(second, 0xE1,
            "http://ns.adobe.com/xap/1.0/\0<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF><rdf:Description "s + ns +
                R"( hdrgm:Version="1.0" hdrgm:GainMapMax="2.3" hdrgm:HDRCapacityMax="2.3"/></rdf:RDF></x:xmpmeta>)");
    seg(second, 0xDB, "\0"s + std::string(64, '\x02'));
    seg(second, 0xC0, "\x08\x10\x00\x10\x00\x01\x01\x11\x00"s);
    seg(second, 0xC4, "\x00"s + std::string(16, '\x01') + std::string(16, '\x05'));
    seg(second, 0xDA, "\x01\x01\x00\x00\x3F\x00"s);
    scanData(second, kSecondPicture, 0, 7);
    second.push_back(0xFF);
    second.push_back(0xD9);

    Bytes picture = makeJPEG(kCraftedSize, 0);
    picture.resize(picture.size() - std::string_view("appended data after the end of image").size());
    Bytes heads;
    if (gainMap)
        seg(heads, 0xE1,
            "http://ns.adobe.com/xap/1.0/\0<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF><rdf:Description "s + ns +
                R"( hdrgm:Version="1.0"/></rdf:RDF></x:xmpmeta>)");
    const size_t mpfAt = 2 + heads.size();
    const uint32_t primarySize = uint32_t(picture.size() + heads.size() + mpfSegment(0, 0, 0).size());
    append(heads, mpfSegment(primarySize, uint32_t(second.size()), uint32_t(primarySize - (mpfAt + 8))));
    picture.insert(picture.begin() + 2, heads.begin(), heads.end());
    append(picture, second);
    return picture;
}
Bytes ultraHdrJPEG() { return multiPictureJPEG(true); }
Bytes previewJPEG() { return multiPictureJPEG(false); }

BENCHMARK_CAPTURE(BM_CleanJPEGCrafted, ultraHdr, ultraHdrJPEG)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CleanJPEGCrafted, mpfPreview, previewJPEG)->Unit(benchmark::kMillisecond);

void BM_ParseJPEG(benchmark::State& state) {
    const Bytes& file = fileOf(state.range(0));
    for (auto _ : state) {
        JpegParse p = parseJPEG(file);
        if (p.err.failed()) state.SkipWithError("parse failed");
        benchmark::DoNotOptimize(p.segs.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(file.size()));
}
BENCHMARK(BM_ParseJPEG)->Arg(64)->Unit(benchmark::kMillisecond);

// The floor for any cleaner that hands back a new buffer: allocate one of
// the file's size and copy the file into it. Above the allocator's mmap
// threshold every call pays for fresh pages.
void BM_CopyFloor(benchmark::State& state) {
    const Bytes& file = fileOf(state.range(0));
    for (auto _ : state) {
        Bytes copy;
        copy.reserve(file.size());
        append(copy, file);
        benchmark::DoNotOptimize(copy.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(file.size()));
}
BENCHMARK(BM_CopyFloor)->Arg(16)->Arg(64)->Unit(benchmark::kMillisecond);

}  // namespace
