// Throughput of the HEIF cleaner on a large file shaped like a phone photo:
// a grid of 48 image tiles in 64 MiB of "mdat", an Exif item with GPS and
// camera data, an XMP item, and an XMP "uuid" box at the top level; and the
// same with a thumbnail item to remove and bytes appended after the file.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "clean/cleaners.h"
#include "clean/heif_clean.h"

namespace {

using namespace brisdal;

Bytes box(const char* type, const Bytes& payload) {
    Bytes b;
    putBE32(b, uint32_t(8 + payload.size()));
    append(b, viewOf(std::string_view(type, 4)));
    append(b, payload);
    return b;
}
Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) append(out, p);
    return out;
}
Bytes text(std::string_view s) { return Bytes(s.begin(), s.end()); }

// 00 00 00 06 "Exif\0\0" and a big-endian TIFF whose directory holds Make,
// Orientation and a GPS pointer, padded with a filler the size of a real block.
Bytes exifBlock(size_t size) {
    Bytes b = {0, 0, 0, 6, 'E', 'x', 'i', 'f', 0, 0, 'M', 'M', 0, 0x2A, 0, 0, 0, 8, 0, 3};
    append(b, Bytes{0x01, 0x0F, 0, 2, 0, 0, 0, 4, 'C', 'a', 'm', 0});
    append(b, Bytes{0x01, 0x12, 0, 3, 0, 0, 0, 1, 0, 6, 0, 0});
    append(b, Bytes{0x88, 0x25, 0, 4, 0, 0, 0, 1, 0, 0, 0, 50});
    append(b, Bytes{0, 0, 0, 0, 0, 1, 0, 1, 0, 2, 0, 0, 0, 2, 'N', 0, 0, 0, 0, 0, 0, 0});
    b.resize(size, 0);
    return b;
}

Bytes xmpPacket(size_t size) {
    Bytes b = text("<?xpacket begin='' id='W5M0MpCehiHzreSzNTczkc9d'?><x:xmpmeta xmlns:x='adobe:ns:meta/'>"
                   "<rdf:RDF><rdf:Description dc:creator='Hans' exif:GPSLatitude='52,30N'/></rdf:RDF>");
    b.resize(size - 32, ' ');
    append(b, viewOf("</x:xmpmeta><?xpacket end='w'?>"));
    return b;
}

Bytes largeHEIF(size_t mdatBytes, int tiles, bool thumbnailAndTrailer = false) {
    const Bytes exif = exifBlock(4096), xmp = xmpPacket(8192);
    const size_t tile = mdatBytes / size_t(tiles);
    struct item {
        uint32_t id;
        const char* type;
        size_t size;
    };
    std::vector<item> items;
    for (int i = 0; i < tiles; ++i) items.push_back({uint32_t(10 + i), "hvc1", tile});
    items.push_back({2, "Exif", exif.size()});
    items.push_back({3, "mime", xmp.size()});
    const size_t thumbSize = 48 << 10;
    if (thumbnailAndTrailer) items.push_back({4, "hvc1", thumbSize});

    auto assemble = [&](size_t mdatAt) {
        Bytes infes, entries;
        size_t at = mdatAt;
        for (const item& it : items) {
            Bytes p = {2, 0, 0, 0};
            putBE16(p, uint16_t(it.id));
            putBE16(p, 0);
            append(p, viewOf(std::string_view(it.type, 4)));
            p.push_back(0);
            if (std::string_view(it.type) == "mime") append(p, viewOf(std::string_view("application/rdf+xml\0", 20)));
            append(infes, box("infe", p));
            putBE16(entries, uint16_t(it.id));
            putBE16(entries, 0);  // method 0
            putBE16(entries, 0);  // data reference
            putBE16(entries, 1);  // one extent
            putBE32(entries, uint32_t(at));
            putBE32(entries, uint32_t(it.size));
            at += it.size;
        }
        Bytes iinf = {0, 0, 0, 0};
        putBE16(iinf, uint16_t(items.size()));
        append(iinf, infes);
        Bytes iloc = {1, 0, 0, 0, 0x44, 0x00};
        putBE16(iloc, uint16_t(items.size()));
        append(iloc, entries);
        Bytes uuid = {0xBE, 0x7A, 0xCF, 0xCB, 0x97, 0xA9, 0x42, 0xE8, 0x9C, 0x71, 0x99, 0x94, 0x91, 0xE3, 0xAF, 0xAC};
        append(uuid, xmp);
        Bytes tables = cat({box("iinf", iinf), box("iloc", iloc)});
        if (thumbnailAndTrailer) {
            // pitm: item 10; iref: item 4 is the thumbnail of item 10
            const Bytes pitm = {0, 0, 0, 0, 0, 10};
            const Bytes thmb = {0, 4, 0, 1, 0, 10};
            tables = cat({box("pitm", pitm), tables, box("iref", cat({Bytes(4, 0), box("thmb", thmb)}))});
        }
        Bytes head = cat({box("ftyp", cat({text("heic"), Bytes(4, 0), text("mif1heic")})),
                          box("meta", cat({Bytes(4, 0), box("hdlr", cat({Bytes(8, 0), text("pict"), Bytes(13, 0)})),
                                           tables})),
                          box("uuid", uuid)});
        const size_t payloadAt = head.size() + 8;
        Bytes mdat;
        mdat.reserve(mdatBytes + exif.size() + xmp.size());
        for (int i = 0; i < tiles; ++i) {
            for (size_t k = 0; k < tile; ++k) mdat.push_back(uint8_t(k * 131 + size_t(i)));
        }
        append(mdat, exif);
        append(mdat, xmp);
        if (thumbnailAndTrailer) mdat.resize(mdat.size() + thumbSize, 0x5A);
        Bytes file = cat({head, box("mdat", mdat)});
        if (thumbnailAndTrailer) append(file, text("TRAILERDATA"));
        return std::make_pair(std::move(file), payloadAt);
    };
    return assemble(assemble(0).second).first;
}

void BM_CleanHEIF(benchmark::State& state) {
    const Bytes in = largeHEIF(64 << 20, 48);
    for (auto _ : state) {
        clean::CleanOutput o = clean::cleanHEIF(in);
        if (o.err.failed() || !o.found.gps) state.SkipWithError("clean failed");
        benchmark::DoNotOptimize(o.bytes.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(in.size()));
}
BENCHMARK(BM_CleanHEIF)->Unit(benchmark::kMillisecond);

// The same with a thumbnail to remove (a rebuilt "meta" box, its data
// zeroed) and a trailer to leave out.
void BM_CleanHEIFThumbnailTrailer(benchmark::State& state) {
    const Bytes in = largeHEIF(64 << 20, 48, true);
    for (auto _ : state) {
        clean::CleanOutput o = clean::cleanHEIF(in);
        if (o.err.failed() || !o.found.thumbnail || !o.found.trailer) state.SkipWithError("clean failed");
        benchmark::DoNotOptimize(o.bytes.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(in.size()));
}
BENCHMARK(BM_CleanHEIFThumbnailTrailer)->Unit(benchmark::kMillisecond);

// The planning alone (walk, tables, checks), without the copy of the file.
void BM_PlanHEIF(benchmark::State& state) {
    const Bytes in = largeHEIF(64 << 20, 48);
    for (auto _ : state) {
        clean::heifPlan plan;
        if (clean::planHEIF(in, plan).failed()) state.SkipWithError("plan failed");
        benchmark::DoNotOptimize(plan.regions.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(in.size()));
}
BENCHMARK(BM_PlanHEIF)->Unit(benchmark::kMillisecond);

}  // namespace
