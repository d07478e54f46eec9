#pragma once
// Small movies built box by box, for what no tool here writes: timed
// metadata tracks (face regions, a sensor track), a timecode track, content
// credentials, QuickTime and 3GPP user data, all in one file. Each track
// keeps one sample per chunk, in the media data right after "ftyp", so where
// every sample lies is known without reading the file back.
#include <string>
#include <string_view>
#include <vector>

#include "byte_builders.h"
#include "planted.h"

namespace brisdal::clean::fixture {

// The display matrix of a track: a, b, u, c, d, v, x, y, w.
inline Bytes matrix(int32_t a, int32_t b, int32_t c, int32_t d) {
    return cat({be32(uint32_t(a)), be32(uint32_t(b)), be32(0), be32(uint32_t(c)), be32(uint32_t(d)), be32(0), be32(0),
                be32(0), be32(0x40000000)});
}
inline const Bytes kIdentity = matrix(0x10000, 0, 0, 0x10000);
inline const Bytes kTurned90 = matrix(0, 0x10000, -0x10000, 0);

// 2021-06-01 12:00:00 in seconds since 1904.
inline constexpr uint32_t kMadeAt = 0xDCDBD1C0;

struct movieTrack {
    std::string handler;         // "vide", "soun", "meta", "tmcd", "text"
    Bytes sampleEntry;           // the whole entry box of "stsd"
    std::vector<Bytes> samples;  // one chunk each
    uint32_t id = 1;
    Bytes display = kIdentity;
    std::string handlerName;  // after the 24 bytes of "hdlr"
    Bytes extra;              // further boxes of "trak" (tref, udta, ...)
};

inline Bytes handlerBox(std::string_view kind, std::string_view name) {
    return box("hdlr", cat({full(0), zeros(4), B(kind), zeros(12), B(name), zeros(1)}));
}

// A visual sample entry: reserved | data reference 1 | version, revision,
// vendor "appl", qualities | 64 x 64 | 72 dpi | frame count 1 | the
// compressor's Pascal string | depth 24 | -1 | `boxes`.
inline Bytes visualEntry(std::string_view format, std::string_view compressor, const Bytes& boxes) {
    Bytes name(32, 0);
    name[0] = uint8_t(compressor.size());
    std::copy(compressor.begin(), compressor.end(), name.begin() + 1);
    return box(format,
               cat({zeros(6), be16(1), be16(0), be16(0), B("appl"), zeros(8), be16(64), be16(64), be32(0x00480000),
                    be32(0x00480000), zeros(4), be16(1), name, be16(24), be16(0xFFFF), boxes}));
}
inline Bytes plainEntry(std::string_view format, const Bytes& rest = {}) {
    return box(format, cat({zeros(6), be16(1), rest}));
}

// The sample description that stays byte for byte: codec set-up, colour,
// HDR levels, aspect and spatial video.
inline Bytes pictureBoxes() {
    return cat({box("avcC", B("\x01\x64\x00\x0a\xff\xe1")),
                box("colr", cat({B("nclx"), be16(9), be16(16), be16(9), Bytes{0x80}})),
                box("clli", cat({be16(1000), be16(400)})), box("pasp", cat({be32(1), be32(1)})),
                box("st3d", cat({full(0), Bytes{0}}))});
}

inline Bytes trackBox(const movieTrack& t, const std::vector<uint32_t>& offsets) {
    const uint32_t n = uint32_t(t.samples.size());
    Bytes sizes, stco;
    for (const Bytes& s : t.samples) append(sizes, be32(uint32_t(s.size())));
    for (uint32_t o : offsets) append(stco, be32(o));
    const Bytes stbl = box("stbl", cat({box("stsd", cat({full(0), be32(1), t.sampleEntry})),
                                        box("stts", cat({full(0), be32(1), be32(n), be32(100)})),
                                        box("stsc", cat({full(0), be32(1), be32(1), be32(1), be32(1)})),
                                        box("stsz", cat({full(0), be32(0), be32(n), sizes})),
                                        box("stco", cat({full(0), be32(n), stco}))}));
    const Bytes head = t.handler == "vide"   ? box("vmhd", cat({full(0), zeros(8)}))
                       : t.handler == "soun" ? box("smhd", cat({full(0), zeros(4)}))
                                             : box("nmhd", full(0));
    const Bytes dinf = box("dinf", box("dref", cat({full(0), be32(1), box("url ", Bytes{0, 0, 0, 1})})));
    const Bytes minf = box("minf", cat({head, dinf, stbl}));
    const Bytes mdia = box("mdia", cat({box("mdhd", cat({full(0), be32(kMadeAt), be32(kMadeAt), be32(1000),
                                                         be32(n * 100), be16(0x55C4), be16(0)})),
                                        handlerBox(t.handler, t.handlerName), minf}));
    const Bytes tkhd =
        box("tkhd", cat({Bytes{0, 0, 0, 3}, be32(kMadeAt), be32(kMadeAt), be32(t.id), zeros(4), be32(n * 100), zeros(8),
                         be16(0), be16(0), be16(0), be16(0), t.display, be32(64 << 16), be32(64 << 16)}));
    const Bytes edts = box("edts", box("elst", cat({full(0), be32(1), be32(n * 100), be32(0), be32(0x10000)})));
    return box("trak", cat({tkhd, edts, t.extra, mdia}));
}

// ftyp | mdat with every track's samples | moov (mvhd, the tracks, `movieBoxes`) | `after`.
struct builtMovie {
    Bytes file;
    // Where each track's samples lie: [track][sample] = (offset, size).
    std::vector<std::vector<std::pair<size_t, size_t>>> samples;
};

inline builtMovie buildMovie(const std::vector<movieTrack>& tracks, const Bytes& movieBoxes, const Bytes& after = {},
                             const Bytes& before = {}) {
    builtMovie m;
    const Bytes ftyp = box("ftyp", cat({B("qt  "), be32(0x200), B("qt  ")}));
    Bytes media;
    const size_t mediaAt = ftyp.size() + before.size() + 8;
    std::vector<std::vector<uint32_t>> offsets;
    for (const movieTrack& t : tracks) {
        offsets.emplace_back();
        m.samples.emplace_back();
        for (const Bytes& s : t.samples) {
            offsets.back().push_back(uint32_t(mediaAt + media.size()));
            m.samples.back().emplace_back(mediaAt + media.size(), s.size());
            append(media, s);
        }
    }
    Bytes moov = box("mvhd", cat({full(0), be32(kMadeAt), be32(kMadeAt), be32(1000), be32(1000), be32(0x10000),
                                  be16(0x100), zeros(10), kIdentity, zeros(24), be32(uint32_t(tracks.size() + 1))}));
    for (size_t i = 0; i < tracks.size(); ++i) append(moov, trackBox(tracks[i], offsets[i]));
    append(moov, movieBoxes);
    m.file = cat({ftyp, before, box("mdat", media), box("moov", moov), after});
    return m;
}

// A QuickTime text entry of user data: length | language | text.
inline Bytes quickTimeText(std::string_view type, std::string_view text) {
    return box(type, cat({be16(uint16_t(text.size())), be16(0x55C4), B(text)}));
}

// An item-list item holding one "data" box: type 1 (text) | locale | value.
inline Bytes listItem(uint32_t key, std::string_view value) {
    Bytes b = be32(uint32_t(8 + 16 + value.size()));
    append(b, be32(key));
    append(b, box("data", cat({be32(1), be32(0), B(value)})));
    return b;
}

// A keyed list: "mdta" handler, the key names, one item per key; a plain
// box, as QuickTime writes it in the movie box.
inline Bytes keyedMeta(const std::vector<std::pair<std::string, std::string>>& entries) {
    Bytes keys = cat({full(0), be32(uint32_t(entries.size()))});
    Bytes items;
    for (size_t i = 0; i < entries.size(); ++i) {
        append(keys, cat({be32(uint32_t(8 + entries[i].first.size())), B("mdta"), B(entries[i].first)}));
        append(items, listItem(uint32_t(i + 1), entries[i].second));
    }
    return box("meta", cat({handlerBox("mdta", ""), box("keys", keys), box("ilst", items)}));
}

inline const std::string kLiveIdentifier = "5E2C1A8B-0D7F-4C35-9A4E-1B2C3D4E5F60";

inline Bytes xmpPacket() {
    return B(
        "<?xpacket begin=''?><x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF><rdf:Description "
        "exif:GPSLatitude='52,31.2N' dc:creator='" +
        std::string(kPlanted) + "'/></rdf:RDF></x:xmpmeta>");
}

// A phone's video with every kind of metadata the cleaner knows, the marker
// text in each place that may hold words: a picture track turned by 90
// degrees, a sound track, a face-region track (Apple), a sensor track
// (action camera), a timecode track, user data, a keyed list with the Live
// Photo identifier, XMP, content credentials, padding and a trailer.
// Tracks: 0 picture, 1 sound, 2 faces, 3 sensor, 4 timecode.
inline builtMovie phoneMovie() {
    const std::string planted(kPlanted);
    std::vector<movieTrack> tracks(5);
    tracks[0] = {
        "vide",
        visualEntry("avc1", planted.substr(0, 31), pictureBoxes()),
        {B("\x00\x00\x00\x05\x65\x88\x84\x00\x33"), B("\x00\x00\x00\x03\x41\x9a\x02")},
        1,
        kTurned90,
        "Core Media Video " + planted,
        cat({box("tref", cat({box("chap", be32(6)), box("cdsc", be32(3))})), box("udta", quickTimeText("\xA9"
                                                                                                       "nam",
                                                                                                       planted))})};
    tracks[1] = {"soun",
                 plainEntry("mp4a", cat({zeros(8), be16(1), be16(16), zeros(4), be32(44100u << 16)})),
                 {B("\x21\x10\x05\x00"), B("\x21\x10\x06\x00")},
                 2,
                 kIdentity,
                 "SoundHandler",
                 {}};
    tracks[2] = {
        "meta",
        plainEntry("mebx",
                   box("keys", box("\x00\x00\x00\x01",
                                   cat({box("keyd", cat({B("mdta"), B("com.apple.quicktime.detected-face")}))})))),
        {B("face 0.31 0.22 0.10 0.12 " + planted), B("face 0.32 0.22 0.10 0.12 " + planted)},
        3,
        kIdentity,
        "Core Media Metadata",
        box("tref", box("cdsc", be32(1)))};
    tracks[3] = {"meta", plainEntry("gpmd"), {B("DEVC\x00\x01\x00\x10GPS5 " + planted)}, 4, kIdentity, "GoPro MET", {}};
    tracks[4] = {"tmcd",
                 plainEntry("tmcd", cat({zeros(4), be32(0), be32(1000), be32(100), Bytes{30, 0}})),
                 {be32(1234567)},
                 5,
                 kIdentity,
                 "Time Code Media Handler",
                 {}};
    const Bytes udta = box("udta", cat({quickTimeText("\xA9"
                                                      "xyz",
                                                      "+52.5200+013.4050/"),
                                        quickTimeText("\xA9"
                                                      "mak",
                                                      planted),
                                        quickTimeText("\xA9"
                                                      "swr",
                                                      planted),
                                        box("loci", cat({full(0), be16(0x55C4), B(planted), zeros(1), zeros(13)})),
                                        box("FIRM", B("HD9.01.01.60.00")), box("CAME", B(planted)),
                                        box("XMP_", xmpPacket()), box("free", B(planted))}));
    const Bytes meta = keyedMeta({{"com.apple.quicktime.location.ISO6709", "+52.5200+013.4050+034.000/"},
                                  {"com.apple.quicktime.content.identifier", kLiveIdentifier},
                                  {"com.apple.quicktime.author", planted},
                                  {"com.apple.quicktime.creationdate", "2021-06-01T12:00:00+0200"},
                                  {"com.android.capture.fps", "240.0"}});
    static constexpr uint8_t kC2PA[16] = {0xD8, 0xFE, 0xC3, 0xD6, 0x1B, 0x0E, 0x48, 0x3C,
                                          0x92, 0x97, 0x58, 0x28, 0x87, 0x7E, 0xC4, 0x81};
    const Bytes credentials = box("uuid", cat({Bytes(kC2PA, kC2PA + 16), B("jumbc2pa " + planted)}));
    const Bytes xmp = box("uuid", cat({Bytes(kXMPUUID, kXMPUUID + 16), xmpPacket()}));
    const Bytes trailer = cat({Bytes{0x01, 0x02, 0x03, 0x04}, B(planted)});
    return buildMovie(tracks, cat({udta, meta, box("uuid", cat({zeros(16), B(planted)}))}),
                      cat({credentials, xmp, box("free", B(planted)), trailer}), box("wide", {}));
}

}  // namespace brisdal::clean::fixture
