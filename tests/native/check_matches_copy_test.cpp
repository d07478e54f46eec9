// Check-only names what a copy removes: the same files, checked and then
// cleaned through the whole pipeline, give the same labels, and a copy that
// differs from its file never reads as nothing found.
#include <unistd.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "byte_builders.h"
#include "pipeline/process.h"

namespace fs = std::filesystem;

namespace brisdal::clean {
namespace {

using namespace fixture;

// ---- JPEG: SOI, the given segments, a table, a frame, a scan, EOI
Bytes segment(uint8_t marker, const Bytes& body) {
    // Puts the two marker bytes first, then a big-endian length that counts its own two bytes plus
    // the body, so body "qt" gives FF DB 00 04 'q' 't'. It matches the fixture's seg but takes the
    // body as Bytes.
    Bytes s = {0xFF, marker};
    append(s, be16(uint16_t(body.size() + 2)));
    append(s, body);
    return s;
}
// Wraps the given segments between SOI and a fixed table, frame, scan header, 64 scan bytes of
// 0x11 and EOI, so rows differ only in what they pass in. Bytes after EOI are added by the caller
// with cat, as in the trailer row.
Bytes jpeg(const Bytes& segments) {
    return cat({{0xFF, 0xD8},
                segments,
                segment(0xDB, B("qt")),
                segment(0xC0, {0x08, 0x00, 0x02, 0x00, 0x02, 0x01, 0x01, 0x11, 0x00}),
                segment(0xDA, {0x01, 0x01, 0x00, 0x00, 0x3F, 0x00}),
                Bytes(64, 0x11),
                {0xFF, 0xD9}});
}

// ---- PNG: signature, IHDR, the given chunks, IDAT, IEND
Bytes pngChunk(std::string_view type, const Bytes& data) {
    // The length field counts only the data. The CRC comes from zlib's crc32 over type and data
    // and skips the four length bytes, hence the start at data()+4 and size()-4. For IEND the
    // length is 0 and the CRC covers just the four type letters.
    Bytes c = be32(uint32_t(data.size()));
    append(c, viewOf(type));
    append(c, data);
    append(c, be32(uint32_t(crc32(0, c.data() + 4, uInt(c.size() - 4)))));
    return c;
}
// The given chunks sit between IHDR and IDAT, and IEND always comes last, so every PNG row keeps
// the same picture and differs only in its extra chunks.
Bytes png(const Bytes& chunks) {
    return cat({{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A},
                pngChunk("IHDR", {0, 0, 0, 1, 0, 0, 0, 1, 8, 0, 0, 0, 0}),
                chunks,
                pngChunk("IDAT", {0x78, 0x9C, 0x63, 0x60, 0x00, 0x00, 0x00, 0x02, 0x00, 0x01}),
                pngChunk("IEND", {})});
}

// ---- WebP: RIFF, a lossy picture, the given chunks
Bytes webpChunk(std::string_view id, const Bytes& data) {
    // The size field is little-endian and holds the true data length. Data of odd size gets one
    // zero pad byte that the size does not count, so a 5-byte payload takes 6 bytes on disk.
    Bytes c = B(id);
    putLE32(c, uint32_t(data.size()));
    append(c, data);
    if (data.size() & 1) c.push_back(0);
    return c;
}
// The RIFF size counts everything after the size field: "WEBP", the lossy picture chunk and the
// given chunks. The picture always comes first, so any extra chunk, such as ALPH, lands behind it.
Bytes webp(const Bytes& chunks) {
    const Bytes body = cat({B("WEBP"), webpChunk("VP8 ", kLossyPixel), chunks});
    Bytes out = B("RIFF");
    putLE32(out, uint32_t(body.size()));
    append(out, body);
    return out;
}

// ---- HEIF: ftyp, meta{hdlr, iinf, iloc} with one picture item, the given
// top-level boxes, mdat with the picture
Bytes heif(const Bytes& topLevel) {
    // The file type box names "heic" as the major brand, then four zero bytes, then "mif1" and
    // "heic" as compatible brands.
    const Bytes ftyp = box("ftyp", cat({B("heic"), zeros(4), B("mif1heic")}));
    // Builds meta with one picture item whose iloc extent starts at `at` and is 16 bytes long.
    // `at` is written as a fixed four-byte field, so the box size does not depend on it.
    auto meta = [](uint32_t at) {
        return box(
            "meta",
            cat({full(0), box("hdlr", cat({full(0), zeros(4), B("pict"), zeros(13)})),
                 box("iinf",
                     cat({full(0), be16(1), box("infe", cat({full(2), be16(1), be16(0), B("hvc1"), zeros(1)}))})),
                 box("iloc",
                     cat({full(1), {0x44, 0x00}, be16(1), be16(1), be16(0), be16(0), be16(1), be32(at), be32(16)}))}));
    };
    // meta(0) is built only to learn the box's size. Adding ftyp, meta and the top-level boxes
    // gives the offset of the mdat box, and the 8 skips mdat's own size and type fields, so `at`
    // points at the 16 picture bytes.
    const uint32_t at = uint32_t(ftyp.size() + meta(0).size() + topLevel.size() + 8);
    return cat({ftyp, meta(at), topLevel, box("mdat", Bytes(16, 0xAB))});
}

// The sixteen-byte type of the uuid box that carries kManifest in the c2pa.heic row.
const uint8_t kC2PAUUID[16] = {0xD8, 0xFE, 0xC3, 0xD6, 0x1B, 0x0E, 0x48, 0x3C,
                               0x92, 0x97, 0x58, 0x28, 0x87, 0x7E, 0xC4, 0x81};
// A jumb box holding a jumd description labelled "c2pa" and a json box. The same manifest goes
// into the JPEG, PNG, WebP and HEIF rows, so each of those rows expects "Inhaltsnachweise".
const Bytes kManifest = box("jumb", cat({box("jumd", cat({B("c2pa"), zeros(12), {3}, B("c2pa"), zeros(1)})),
                                         box("json", B("{\"author\":\"Hans Muster\"}"))}));

// Little-endian TIFF: IFD0 with Orientation 6 and Make "Cam".
const Bytes kTIFF = {0x49, 0x49, 0x2A, 0x00, 0x08, 0x00, 0x00, 0x00, 0x02, 0x00, 0x12, 0x01, 0x03,
                     0x00, 0x01, 0x00, 0x00, 0x00, 0x06, 0x00, 0x00, 0x00, 0x0F, 0x01, 0x02, 0x00,
                     0x04, 0x00, 0x00, 0x00, 'C',  'a',  'm',  0x00, 0x00, 0x00, 0x00, 0x00};

std::string readAll(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

TEST(CheckMatchesCopy, SameLabelsInEveryFormat) {
    // `labels` are the exact labels, in order, that a check must report. An empty list means the
    // file must come through unchanged.
    struct row {
        const char* name;  // also the file name
        Bytes file;
        std::vector<std::string> labels;
    } rows[] = {
        {"exif.jpg",
         jpeg(cat({segment(0xE1, cat({B("Exif"), zeros(2), kTIFF})), segment(0xFE, B("note"))})),
         {"Kameramodell", "Kommentar"}},
        {"plain.jpg", jpeg(segment(0xE0, cat({B("JFIF"), zeros(1), {1, 2, 0, 0, 1, 0, 1, 0, 0}}))), {}},
        {"trailer.jpg", cat({jpeg({}), B("appended")}), {"versteckte Daten am Dateiende"}},
        {"junk.jpg", jpeg(cat({B("Hans Muster"), segment(0xFE, B("note"))})), {"Kommentar", "versteckte Daten"}},
        {"jfif_tail.jpg",
         jpeg(segment(0xE0, cat({B("JFIF"), zeros(1), {1, 2, 0, 0, 1, 0, 1, 0, 0}, B("Hans")}))),
         {"Herstellerdaten"}},
        {"icc_text.jpg",
         jpeg(segment(0xE2, cat({B("ICC_PROFILE"), zeros(1), {1, 1}, B("Hans Muster")}))),
         {"Herstellerdaten"}},
        {"c2pa.jpg", jpeg(segment(0xEB, cat({B("JP"), {0, 1, 0, 0, 0, 1}, kManifest}))), {"Inhaltsnachweise"}},
        {"text.png", png(pngChunk("tEXt", cat({B("Author"), zeros(1), B("Erika")}))), {"Besitzername"}},
        {"plain.png", png({}), {}},
        {"credentials.png", png(pngChunk("caBX", kManifest)), {"Inhaltsnachweise"}},
        {"gift.png", png(pngChunk("gIFt", cat({zeros(12), B("Erika")}))), {"Bildtext"}},
        {"longgamma.png", png(pngChunk("gAMA", cat({{0, 0, 0xB1, 0x8F}, B("Erika")}))), {"Aufnahmeeinstellungen"}},
        {"exifkey.png", png(pngChunk("tEXt", cat({B("exif:GPSLatitude"), zeros(1), B("52/1")}))), {"GPS-Standort"}},
        {"info.webp",
         webp(cat({webpChunk("IART", B("Erika")), webpChunk("C2PA", kManifest)})),
         {"Besitzername", "Inhaltsnachweise"}},
        {"unknown.webp", webp(webpChunk("abcd", B("vendor"))), {"Aufnahmeeinstellungen"}},
        {"plain.webp", webp({}), {}},
        // Kept kinds that held more than a reader uses: a second canvas
        // header, a profile of text, alpha behind its picture.
        {"second-vp8x.webp", webp(webpChunk("VP8X", B("Max Mustermann"))), {"Aufnahmeeinstellungen"}},
        {"text-iccp.webp", webp(webpChunk("ICCP", B("Max Mustermann"))), {"Aufnahmeeinstellungen"}},
        {"alph-behind.webp", webp(webpChunk("ALPH", cat({{0x00}, B("Max Mustermann")}))), {"Aufnahmeeinstellungen"}},
        {"c2pa.heic",
         heif(box("uuid", cat({Bytes(kC2PAUUID, kC2PAUUID + 16), full(0), B("manifest"), zeros(9), kManifest}))),
         {"Inhaltsnachweise"}},
        {"padding.heic", heif(box("free", B("Hans Muster"))), {"versteckte Daten"}},
        {"plain.heic", heif(box("free", zeros(8))), {}},
        {"second-mdat.heic", heif(box("mdat", B("Hans Muster"))), {"versteckte Daten"}},
        {"fragment.heic", heif(box("moof", box("traf", B("Hans Muster")))), {"Aufnahmeeinstellungen"}},
        {"track-name.heic",
         heif(box("moov", box("trak", box("udta", box("name", B("Hans Muster")))))),
         {"Aufnahmeeinstellungen"}},
    };
    // The process id in the name keeps parallel runs apart, and remove_all clears anything left
    // from an earlier run before the files are written.
    const fs::path dir = fs::temp_directory_path() / ("brisdal-check-copy-" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    std::vector<std::string> paths;
    for (const row& r : rows) {
        // write with an explicit size keeps zero bytes, which a text-style stream insert of a C
        // string would cut off.
        std::ofstream(dir / r.name, std::ios::binary)
            .write(reinterpret_cast<const char*>(r.file.data()), std::streamsize(r.file.size()));
        paths.push_back((dir / r.name).string());
    }
    // Both runs take the same path list, and results are indexed by i below, so each run must
    // return one result per path in path order.
    const std::vector<Result> checked = ProcessPaths(paths, false, true);
    const std::vector<Result> copied = ProcessPaths(paths, false, false);
    ASSERT_EQ(checked.size(), std::size(rows));
    ASSERT_EQ(copied.size(), std::size(rows));
    for (size_t i = 0; i < std::size(rows); ++i) {
        const row& r = rows[i];
        SCOPED_TRACE(r.name);
        EXPECT_EQ(checked[i].Action, Outcome::checked) << checked[i].Message;
        EXPECT_EQ(copied[i].Action, Outcome::cleaned) << copied[i].Message;
        EXPECT_EQ(checked[i].Removed, r.labels) << checked[i].Message;
        // The copy must name exactly what the check named, so the check never reports more or less
        // than a copy removes.
        EXPECT_EQ(copied[i].Removed, checked[i].Removed) << copied[i].Message;
        // The sentences name the same labels in the same order.
        auto named = [](const std::string& message, const char* lead) {
            if (!message.starts_with(lead)) return message.substr(0, message.find(". "));
            const std::string rest = message.substr(std::string_view(lead).size());
            return rest.substr(0, rest.find(". "));
        };
        EXPECT_EQ(named(checked[i].Message, "enthalten: "), named(copied[i].Message, "entfernt: "));
        // The copy differs from its file exactly when something is named.
        const bool same = readAll(copied[i].Output) == std::string(r.file.begin(), r.file.end());
        EXPECT_EQ(same, r.labels.empty()) << copied[i].Message;
    }
    fs::remove_all(dir);
}

}  // namespace
}  // namespace brisdal::clean
