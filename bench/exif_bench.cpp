// Cost of the EXIF walk and the XMP scan, on ordinary blocks and on blocks
// built to make the walk as long as its limits allow.
#include <string>

#include <benchmark/benchmark.h>

#include "formats/exif.h"
#include "formats/xmp.h"

using namespace brisdal;
using namespace brisdal::clean;

namespace {

// 64 KiB, the most a JPEG APP1 segment holds. The main directory has 2000
// entries, each a pointer to a different offset inside a run of 0x07 bytes:
// read there, every offset is a directory of 0x0707 = 1799 entries of an
// unsized type. About 3.6 million entries in all.
Bytes hostilePointers() {
    Bytes b = {'I', 'I', 42, 0, 8, 0, 0, 0};
    putLE16(b, 2000);
    const uint32_t run = 8 + 2 + 12 * 2000 + 4;
    for (uint32_t k = 0; k < 2000; ++k) {
        putLE16(b, 0x8769);
        putLE16(b, 4);
        putLE32(b, 1);
        putLE32(b, run + k);
    }
    putLE32(b, 0);
    b.resize(65535, 0x07);
    return b;
}

// 2000 entries whose values all cover the same 40 KiB of zeros.
Bytes hostileBlanks() {
    Bytes b = {'I', 'I', 42, 0, 8, 0, 0, 0};
    putLE16(b, 2000);
    const uint32_t data = 8 + 2 + 12 * 2000 + 4;
    for (uint32_t k = 0; k < 2000; ++k) {
        putLE16(b, 0x010F);
        putLE16(b, 7);
        putLE32(b, 65535 - data);
        putLE32(b, data);
    }
    putLE32(b, 0);
    b.resize(65535, 0);
    return b;
}

// What a camera writes: a main directory, an EXIF directory with a few dozen
// tags and a GPS directory, values behind offsets.
Bytes cameraBlock() {
    Bytes b = {'I', 'I', 42, 0, 8, 0, 0, 0};
    const uint32_t exifAt = 8 + 2 + 12 * 6 + 4;
    const uint32_t gpsAt = exifAt + 2 + 12 * 40 + 4;
    const uint32_t textAt = gpsAt + 2 + 12 * 8 + 4;
    putLE16(b, 6);
    const uint16_t mainTags[4] = {0x010F, 0x0110, 0x0131, 0x0132};
    for (uint16_t t : mainTags) {
        putLE16(b, t);
        putLE16(b, 2);
        putLE32(b, 20);
        putLE32(b, textAt);
    }
    putLE16(b, 0x8769), putLE16(b, 4), putLE32(b, 1), putLE32(b, exifAt);
    putLE16(b, 0x8825), putLE16(b, 4), putLE32(b, 1), putLE32(b, gpsAt);
    putLE32(b, 0);
    putLE16(b, 40);
    for (uint16_t k = 0; k < 40; ++k) {
        putLE16(b, uint16_t(0x9000 + k));
        putLE16(b, 2);
        putLE32(b, 20);
        putLE32(b, textAt);
    }
    putLE32(b, 0);
    putLE16(b, 8);
    for (uint16_t k = 0; k < 8; ++k) {
        putLE16(b, k);
        putLE16(b, 5);
        putLE32(b, 1);
        putLE32(b, textAt);
    }
    putLE32(b, 0);
    append(b, viewOf("2024:05:01 10:11:12"));
    b.push_back(0);
    return b;
}

void run(benchmark::State& state, const Bytes& block) {
    for (auto _ : state) {
        findings f;
        parseTIFF(block, f);
        benchmark::DoNotOptimize(f);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(block.size()));
}

void BM_ParseTIFFCamera(benchmark::State& state) { run(state, cameraBlock()); }
BENCHMARK(BM_ParseTIFFCamera);

void BM_ParseTIFFHostilePointers(benchmark::State& state) { run(state, hostilePointers()); }
BENCHMARK(BM_ParseTIFFHostilePointers)->Unit(benchmark::kMillisecond);

void BM_ParseTIFFHostileBlanks(benchmark::State& state) { run(state, hostileBlanks()); }
BENCHMARK(BM_ParseTIFFHostileBlanks)->Unit(benchmark::kMillisecond);

void BM_NoteXMP(benchmark::State& state) {
    std::string packet = "<x:xmpmeta><rdf:Description xmp:CreatorTool='x' tiff:Make='y'>";
    while (packet.size() < 65000) packet += "<dc:title><rdf:Alt><rdf:li>Urlaub am See</rdf:li></rdf:Alt></dc:title>\n";
    packet += "</x:xmpmeta>";
    for (auto _ : state) {
        findings f;
        noteXMP(viewOf(packet), f);
        benchmark::DoNotOptimize(f);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(packet.size()));
}
BENCHMARK(BM_NoteXMP);

void runXMP(benchmark::State& state, const std::string& packet) {
    for (auto _ : state) {
        findings f;
        noteXMP(viewOf(packet), f);
        benchmark::DoNotOptimize(f);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(packet.size()));
}

// 16 MiB packets, the size of a crafted file that is nearly all XMP: one of
// ASCII text, one with a non-ASCII letter in every few words.
std::string largePacket(std::string_view line) {
    std::string packet = "<x:xmpmeta><rdf:Description xmp:CreatorTool='x' tiff:Make='y'>";
    while (packet.size() < (16u << 20)) packet += line;
    return packet + "</x:xmpmeta>";
}

void BM_NoteXMPLargeASCII(benchmark::State& state) {
    runXMP(state, largePacket("<dc:title><rdf:Alt><rdf:li>Urlaub am See</rdf:li></rdf:Alt></dc:title>\n"));
}
BENCHMARK(BM_NoteXMPLargeASCII)->Unit(benchmark::kMillisecond);

void BM_NoteXMPLargeMixed(benchmark::State& state) {
    runXMP(
        state,
        largePacket(
            "<dc:title><rdf:Alt><rdf:li>Gr\xC3\xBC\xC3\x9F \xC3\x84rger M\xC3\xBChle</rdf:li></rdf:Alt></dc:title>\n"));
}
BENCHMARK(BM_NoteXMPLargeMixed)->Unit(benchmark::kMillisecond);

}  // namespace
