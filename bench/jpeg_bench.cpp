// Throughput of the JPEG cleaner on large generated files.
//
// The file is built here, not by an encoder: markers and tables as a camera
// writes them, metadata segments of every kind the cleaner drops or keeps,
// then one long scan of random bytes with every 0xFF stuffed and a restart
// marker every 4 KiB, and data behind the end of image.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <map>
#include <string>

#include "clean/cleaners.h"
#include "clean/exif.h"
#include "clean/jpeg.h"

using namespace brisdal;
using namespace brisdal::clean;
using namespace std::string_literals;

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
    seg(f, 0xE1, "http://ns.adobe.com/xap/1.0/\0<x:xmpmeta><exif:GPSLatitude>1</exif:GPSLatitude>"s +
                     std::string(20000, ' ') + "</x:xmpmeta>");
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
