// Throughput of the WebP cleaner on a large extended file: VP8X, ICCP, a
// 64 MiB VP8 payload, EXIF and XMP to drop.
#include <benchmark/benchmark.h>

#include "clean/cleaners.h"

namespace {

using namespace brisdal;

void chunk(Bytes& out, const char* id, const Bytes& data) {
    append(out, viewOf(std::string_view(id, 4)));
    putLE32(out, static_cast<uint32_t>(data.size()));
    append(out, data);
    if (data.size() & 1) out.push_back(0);
}

Bytes largeWebP(size_t imageBytes) {
    Bytes body = {'W', 'E', 'B', 'P'};
    chunk(body, "VP8X", {0x2C, 0, 0, 0, 0xFF, 0x0F, 0, 0xFF, 0x0F, 0});
    chunk(body, "ICCP", Bytes(3144, 7));
    Bytes image(imageBytes);
    for (size_t i = 0; i < image.size(); ++i) image[i] = uint8_t(i * 131);
    chunk(body, "VP8 ", image);
    Bytes tiff = {0x49, 0x49, 0x2A, 0x00, 0x08, 0x00, 0x00, 0x00, 0x01, 0x00, 0x12, 0x01, 0x03,
                  0x00, 0x01, 0x00, 0x00, 0x00, 0x06, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    tiff.resize(4096);
    chunk(body, "EXIF", tiff);
    chunk(body, "XMP ", Bytes(5000, 'x'));
    Bytes out = {'R', 'I', 'F', 'F'};
    putLE32(out, static_cast<uint32_t>(body.size()));
    append(out, body);
    return out;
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
