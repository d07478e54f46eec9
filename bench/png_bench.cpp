// Throughput of the PNG cleaner on a large file: 64 MiB of IDAT chunks with
// the usual ancillary chunks in front and a few text chunks to drop.
#include <zlib.h>

#include <algorithm>

#include <benchmark/benchmark.h>

#include "formats/cleaners.h"

namespace {

using namespace brisdal;

void chunk(Bytes& out, const char* type, const Bytes& data) {
    size_t at = out.size();
    putBE32(out, static_cast<uint32_t>(data.size()));
    append(out, viewOf(std::string_view(type, 4)));
    append(out, data);
    putBE32(out, static_cast<uint32_t>(crc32(0, out.data() + at + 4, static_cast<uInt>(data.size() + 4))));
}

Bytes text(std::string_view key, std::string_view value) {
    Bytes b(key.begin(), key.end());
    b.push_back(0);
    append(b, viewOf(value));
    return b;
}

Bytes largePNG(size_t idatBytes, size_t chunkSize) {
    Bytes out = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    chunk(out, "IHDR", {0, 0, 0x10, 0, 0, 0, 0x10, 0, 8, 6, 0, 0, 0});
    chunk(out, "sRGB", {0});
    chunk(out, "pHYs", Bytes(9, 1));
    chunk(out, "tEXt", text("Author", "Alice Example"));
    chunk(out, "tEXt", text("Creation Time", "2024-05-01"));
    chunk(out, "tIME", Bytes(7, 1));
    Bytes idat(chunkSize);
    for (size_t i = 0; i < idat.size(); ++i) idat[i] = uint8_t(i * 131);
    for (size_t done = 0; done < idatBytes; done += chunkSize) chunk(out, "IDAT", idat);
    chunk(out, "IEND", {});
    return out;
}

void BM_CleanPNG(benchmark::State& state) {
    Bytes in = largePNG(64 << 20, static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        clean::CleanOutput o = clean::cleanPNG(in);
        if (o.err.failed()) state.SkipWithError("clean failed");
        benchmark::DoNotOptimize(o.bytes.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(in.size()));
}
// Typical encoder chunk sizes: 8 KiB (libpng default) and 1 MiB.
BENCHMARK(BM_CleanPNG)->Arg(8192)->Arg(1 << 20)->Unit(benchmark::kMillisecond);

// Yardstick for the figures above: one copy of the same number of bytes into
// a freshly allocated buffer, which the cleaner cannot avoid. On machines
// where first-touch page faults are expensive this bounds the cleaner.
void BM_FreshCopyBaseline(benchmark::State& state) {
    Bytes in(64 << 20, 0x5A);
    for (auto _ : state) {
        Bytes out;
        out.reserve(in.size());
        append(out, in);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(in.size()));
}
BENCHMARK(BM_FreshCopyBaseline)->Unit(benchmark::kMillisecond);

// A zlib stream of `size` blanks, deflated piecewise so the plain text is
// never held whole.
Bytes blankStream(size_t size) {
    z_stream zs{};
    deflateInit(&zs, 9);
    Bytes plain(1 << 20, ' ');
    Bytes out;
    Bytes buf(1 << 16);
    for (size_t left = size;;) {
        size_t part = std::min(left, plain.size());
        left -= part;
        zs.next_in = plain.data();
        zs.avail_in = static_cast<uInt>(part);
        int flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
        int rc;
        do {
            zs.next_out = buf.data();
            zs.avail_out = static_cast<uInt>(buf.size());
            rc = deflate(&zs, flush);
            out.insert(out.end(), buf.begin(), buf.end() - zs.avail_out);
        } while (zs.avail_out == 0);
        if (rc == Z_STREAM_END) break;
    }
    deflateEnd(&zs);
    return out;
}

// The cost of a zlib bomb: about 1 MiB of zTXt that inflates to 1 GiB. Only
// the first MiB is ever produced.
void BM_PNGzTXtBomb(benchmark::State& state) {
    Bytes data = text("Comment", "");
    data.push_back(0);  // compression method
    append(data, blankStream(size_t{1} << 30));
    Bytes in = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    chunk(in, "IHDR", {0, 0, 0, 1, 0, 0, 0, 1, 8, 0, 0, 0, 0});
    chunk(in, "zTXt", data);
    chunk(in, "IDAT", {0x78, 0x9C, 0x63, 0x60, 0x00, 0x00, 0x00, 0x02, 0x00, 0x01});
    chunk(in, "IEND", {});
    for (auto _ : state) {
        clean::CleanOutput o = clean::cleanPNG(in);
        benchmark::DoNotOptimize(o.bytes.data());
    }
    state.counters["input_bytes"] = double(in.size());
}
BENCHMARK(BM_PNGzTXtBomb)->Unit(benchmark::kMillisecond);

}  // namespace
