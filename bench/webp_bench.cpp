// Throughput of the WebP cleaner on a large extended file: VP8X, ICCP, a
// 64 MiB VP8 payload, EXIF and XMP to drop.
#include <benchmark/benchmark.h>

#include "formats/cleaners.h"
#include "formats/exif.h"
#include "webp_container.h"

namespace {

using namespace brisdal;

Bytes largeWebP(size_t imageBytes) {
    // A key frame header and first partition as cwebp wrote them for one
    // pixel; the token partition behind them is filler.
    const uint8_t head[23] = {0xB0, 0x01, 0x00, 0x9D, 0x01, 0x2A, 0x01, 0x00, 0x01, 0x00, 0x02, 0x00,
                              0x34, 0x25, 0xA0, 0x02, 0x74, 0xBA, 0x00, 0x04, 0x66, 0x80, 0x00};
    Bytes image(imageBytes);
    for (size_t i = 0; i < image.size(); ++i) image[i] = i < sizeof head ? head[i] : uint8_t(i * 131);
    // Orientation 6, padded with zeros to the size of a camera's block.
    Bytes tiff = clean::minimalOrientationTIFF(6);
    tiff.resize(4096);
    return clean::writeWebP({
        {"VP8X", {0x2C, 0, 0, 0, 0xFF, 0x0F, 0, 0xFF, 0x0F, 0}},
        {"ICCP", Bytes(3144, 7)},
        {"VP8 ", std::move(image)},
        {"EXIF", std::move(tiff)},
        {"XMP ", Bytes(5000, 'x')},
    });
}

void BM_CleanWebP(benchmark::State& state) {
    Bytes in = largeWebP(64 << 20);
    for (auto _ : state) {
        clean::CleanOutput o = clean::cleanWebP(in);
        if (o.err.failed()) state.SkipWithError("clean failed");
        benchmark::DoNotOptimize(o.bytes.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(in.size()));
}
BENCHMARK(BM_CleanWebP)->Unit(benchmark::kMillisecond);

}  // namespace
