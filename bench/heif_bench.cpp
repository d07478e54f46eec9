// Throughput of the HEIF cleaner on a large file shaped like a phone photo:
// a grid of 48 image tiles in 64 MiB of "mdat", an Exif item with GPS and
// camera data, an XMP item, and an XMP "uuid" box at the top level; and the
// same with a thumbnail item to remove and bytes appended after the file.
#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

#include "formats/cleaners.h"
#include "formats/heif/heif_clean.h"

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

// An item's "infe" (version 2): id, no protection, type, no name; an XMP
// item of type "mime" with its content type.
Bytes infe(uint32_t id, const char* type) {
    Bytes p = {2, 0, 0, 0};
    putBE16(p, uint16_t(id));
    putBE16(p, 0);
    append(p, viewOf(std::string_view(type, 4)));
    p.push_back(0);
    if (std::string_view(type) == "mime") append(p, viewOf(std::string_view("application/rdf+xml\0", 20)));
    return box("infe", p);
}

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
    Bytes b = text(
        "<?xpacket begin='' id='W5M0MpCehiHzreSzNTczkc9d'?><x:xmpmeta xmlns:x='adobe:ns:meta/'>"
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
            append(infes, infe(it.id, it.type));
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
        Bytes head =
            cat({box("ftyp", cat({text("heic"), Bytes(4, 0), text("mif1heic")})),
                 box("meta", cat({Bytes(4, 0), box("hdlr", cat({Bytes(8, 0), text("pict"), Bytes(13, 0)})), tables})),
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

// Files of 16 MiB built to make the cleaner do as much work per byte as the
// format allows, each beside an ordinary photo of the same size (the file
// above with 16 MiB of tiles). The time of a crafted kind divided by the
// ordinary one is the figure to watch.
constexpr size_t kCraftedSize = size_t(16) << 20;

struct craftedItem {
    uint32_t id;
    const char* type;                                    // "hvc1", "Exif", "mime" (XMP)
    std::vector<std::pair<uint32_t, uint32_t>> extents;  // offset into the "mdat" payload, length
    bool inIdat = false;                                 // offsets into "idat" instead
};

struct craftedLayout {
    std::vector<craftedItem> items;
    Bytes mdat;
    Bytes metaTail;            // boxes inside "meta" behind the tables
    Bytes topTail;             // boxes behind "mdat"
    uint32_t thumbnailOf = 0;  // with a primary item: item 2 is its thumbnail
};

// ftyp | meta{hdlr, [pitm], iinf, iloc, [iref], tail} | mdat | tail. The
// "iloc" is version 1 with a 4-byte base offset (where the "mdat" payload
// starts) and 4-byte extent offsets and lengths.
Bytes craftedHEIF(const craftedLayout& l) {
    const Bytes ftyp = box("ftyp", cat({text("heic"), Bytes(4, 0), text("mif1heic")}));
    auto meta = [&](uint32_t base) {
        Bytes infes, entries;
        for (const craftedItem& it : l.items) {
            append(infes, infe(it.id, it.type));
            putBE16(entries, uint16_t(it.id));
            putBE16(entries, it.inIdat ? 1 : 0);  // method
            putBE16(entries, 0);                  // data reference
            putBE32(entries, it.inIdat ? 0 : base);
            putBE16(entries, uint16_t(it.extents.size()));
            for (auto [offset, length] : it.extents) {
                putBE32(entries, offset);
                putBE32(entries, length);
            }
        }
        Bytes iinf = {0, 0, 0, 0};
        putBE16(iinf, uint16_t(l.items.size()));
        append(iinf, infes);
        Bytes iloc = {1, 0, 0, 0, 0x44, 0x40};
        putBE16(iloc, uint16_t(l.items.size()));
        append(iloc, entries);
        Bytes body = cat({Bytes(4, 0), box("hdlr", cat({Bytes(8, 0), text("pict"), Bytes(13, 0)}))});
        if (l.thumbnailOf != 0) append(body, box("pitm", {0, 0, 0, 0, 0, uint8_t(l.thumbnailOf)}));
        append(body, cat({box("iinf", iinf), box("iloc", iloc)}));
        if (l.thumbnailOf != 0)
            append(body, box("iref", cat({Bytes(4, 0), box("thmb", {0, 2, 0, 1, 0, uint8_t(l.thumbnailOf)})})));
        append(body, l.metaTail);
        return box("meta", body);
    };
    const uint32_t base = uint32_t(ftyp.size() + meta(0).size() + 8);
    Bytes file = cat({ftyp, meta(base)});
    putBE32(file, uint32_t(8 + l.mdat.size()));
    append(file, viewOf("mdat"));
    append(file, l.mdat);
    append(file, l.topTail);
    return file;
}

// One listing of `at` per extent, spread over items of `type` (at most 65535
// extents each), numbered from `firstID`.
std::vector<craftedItem> listed(const char* type, uint32_t firstID, size_t times, std::pair<uint32_t, uint32_t> at) {
    std::vector<craftedItem> items;
    for (size_t done = 0; done < times; done += 65535) {
        craftedItem it{uint32_t(firstID + items.size()), type, {}};
        it.extents.assign(std::min<size_t>(65535, times - done), at);
        items.push_back(std::move(it));
    }
    return items;
}

// An iloc listing costs 8 bytes; what is left of the size is item data.
size_t dataLeft(size_t listings) { return kCraftedSize - 8 * listings - 4096; }

Bytes ordinaryHEIF() { return largeHEIF(kCraftedSize, 48); }

// One XMP packet filling the file, listed again and again.
Bytes xmpListed(size_t times) {
    craftedLayout l;
    l.mdat = xmpPacket(dataLeft(times));
    l.items = listed("mime", 1, times, {0, uint32_t(l.mdat.size())});
    return craftedHEIF(l);
}

// One Exif block filling the file (a real directory, then zeros), listed by
// many items again and again.
Bytes exifListed(size_t times) {
    craftedLayout l;
    l.mdat = exifBlock(dataLeft(times));
    l.items = listed("Exif", 1, times, {0, uint32_t(l.mdat.size())});
    return craftedHEIF(l);
}

// One XMP packet with its marker at the end, and 65535 extents that each
// start a byte later and all run to that end: every one is different, every
// one holds the marker, and each overlaps all the others.
Bytes xmpOverlapping() {
    craftedLayout l;
    const size_t n = 65535;
    l.mdat = Bytes(dataLeft(n) - 32, ' ');
    append(l.mdat, viewOf("<x:xmpmeta><exif:GPSLatitude/>"));
    craftedItem it{1, "mime", {}};
    for (uint32_t i = 0; i < n; ++i) it.extents.push_back({i, uint32_t(l.mdat.size()) - i});
    l.items = {it};
    return craftedHEIF(l);
}

// A thumbnail whose data fills the file, listed 65535 times: its data is
// zeroed in the output.
Bytes thumbnailListed() {
    craftedLayout l;
    const size_t n = 65535;
    l.mdat = Bytes(dataLeft(n), 0x5A);
    l.thumbnailOf = 1;
    l.items = {{1, "hvc1", {{0, 64}}}};
    craftedItem thumb{2, "hvc1", {}};
    thumb.extents.assign(n, {64, uint32_t(l.mdat.size()) - 64});
    l.items.push_back(std::move(thumb));
    return craftedHEIF(l);
}

// Many small XMP extents, each a packet of its own, and behind "mdat" the
// rest of the file in empty "moov" boxes: every metadata write is held
// against every movie.
Bytes extentsAndMovies() {
    craftedLayout l;
    const size_t n = 65535;
    const std::string_view packet = "<?xpacket?>";
    craftedItem it{1, "mime", {}};
    for (uint32_t i = 0; i < n; ++i) {
        it.extents.push_back({uint32_t(l.mdat.size()), uint32_t(packet.size())});
        append(l.mdat, viewOf(packet));
    }
    l.items = {it};
    while (l.mdat.size() + l.topTail.size() < dataLeft(n)) append(l.topTail, box("moov", {}));
    return craftedHEIF(l);
}

// A movie whose item list names one key of 8 MiB a million times: each
// item's key is matched against the names of sensitive keys.
Bytes keyedItems() {
    craftedLayout l;
    l.items = {{1, "hvc1", {{0, 64}}}};
    l.mdat = Bytes(64, 0x11);
    const size_t keyBytes = size_t(8) << 20;
    Bytes keys = {0, 0, 0, 0, 0, 0, 0, 1};
    putBE32(keys, uint32_t(8 + keyBytes));
    append(keys, viewOf("mdta"));
    keys.resize(keys.size() + keyBytes, 'k');
    Bytes items;
    while (items.size() + keyBytes < kCraftedSize - 4096) {
        putBE32(items, 8);
        putBE32(items, 1);  // key 1
    }
    const Bytes metaBox = box("meta", cat({Bytes(4, 0), box("hdlr", cat({Bytes(8, 0), text("mdta"), Bytes(13, 0)})),
                                           box("keys", keys), box("ilst", items)}));
    l.topTail = box("moov", box("udta", metaBox));
    return craftedHEIF(l);
}

// A thumbnail to remove, so the "meta" box is rebuilt, with most of the file
// in small boxes inside "meta" that are copied as they are, followed by an
// "idat" of many small XMP extents: every write is placed in the rebuilt box,
// behind all those boxes.
Bytes metaBoxesAndWrites() {
    craftedLayout l;
    const size_t n = 65535;
    const std::string_view packet = "<?xpacket?>";
    l.thumbnailOf = 1;
    l.items = {{1, "hvc1", {{0, 64}}}, {2, "hvc1", {{64, 64}}}};
    l.mdat = Bytes(128, 0x22);
    craftedItem it{3, "mime", {}, true};
    Bytes idat;
    for (uint32_t i = 0; i < n; ++i) {
        it.extents.push_back({uint32_t(idat.size()), uint32_t(packet.size())});
        append(idat, viewOf(packet));
    }
    l.items.push_back(std::move(it));
    while (idat.size() + l.metaTail.size() < dataLeft(n)) append(l.metaTail, box("free", {}));
    append(l.metaTail, box("idat", idat));
    return craftedHEIF(l);
}

// A thumbnail to remove, and the rest of the file in one property box whose
// list holds as many properties as fit: each is copied into the rebuilt box,
// and the 254 that only the thumbnail uses become "free" boxes.
Bytes manyPropertyBoxes() {
    craftedLayout l;
    l.thumbnailOf = 1;
    l.items = {{1, "hvc1", {{0, 64}}}, {2, "hvc1", {{64, 64}}}};
    l.mdat = Bytes(128, 0x22);
    Bytes size = {0, 0, 0, 0};  // "ispe": version, flags, width, height
    putBE32(size, 64);
    putBE32(size, 48);
    Bytes ipma = {0, 0, 0, 1};  // 15-bit property positions
    putBE32(ipma, 2);
    append(ipma, Bytes{0, 1, 1, 0x80, 1});  // item 1: property 1, essential
    append(ipma, Bytes{0, 2, 254});         // item 2: properties 2 to 255
    for (uint16_t k = 2; k <= 255; ++k) putBE16(ipma, k);
    Bytes ipco;
    for (int k = 1; k <= 255; ++k) append(ipco, box("ispe", size));
    // Properties no item names: kept as they are.
    while (ipco.size() < kCraftedSize - 8192) append(ipco, box("free", {}));
    l.metaTail = box("iprp", cat({box("ipco", ipco), box("ipma", ipma)}));
    return craftedHEIF(l);
}

void BM_CleanHEIFCrafted(benchmark::State& state, Bytes (*make)()) {
    static std::map<Bytes (*)(), Bytes> files;
    auto [it, fresh] = files.try_emplace(make);
    if (fresh) it->second = make();
    const Bytes& in = it->second;
    for (auto _ : state) {
        clean::CleanOutput o = clean::cleanHEIF(in);
        if (o.err.failed()) state.SkipWithError(o.err.text().c_str());
        benchmark::DoNotOptimize(o.bytes.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(in.size()));
}

Bytes xmpListed64() { return xmpListed(64); }
Bytes xmpListed65535() { return xmpListed(65535); }
Bytes exifListed2000() { return exifListed(2000); }
Bytes exifListedMillion() { return exifListed(1000000); }

BENCHMARK_CAPTURE(BM_CleanHEIFCrafted, ordinary, ordinaryHEIF)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CleanHEIFCrafted, xmpListed64, xmpListed64)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CleanHEIFCrafted, xmpListed65535, xmpListed65535)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CleanHEIFCrafted, exifListed2000, exifListed2000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CleanHEIFCrafted, exifListedMillion, exifListedMillion)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CleanHEIFCrafted, xmpOverlapping, xmpOverlapping)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CleanHEIFCrafted, thumbnailListed, thumbnailListed)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CleanHEIFCrafted, extentsAndMovies, extentsAndMovies)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CleanHEIFCrafted, keyedItems, keyedItems)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CleanHEIFCrafted, metaBoxesAndWrites, metaBoxesAndWrites)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CleanHEIFCrafted, manyPropertyBoxes, manyPropertyBoxes)->Unit(benchmark::kMillisecond);

}  // namespace
