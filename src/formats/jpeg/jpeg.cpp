// The JPEG cleaner: splits the file into marker segments, notes what the
// metadata segments hold, and writes the file again from the same segments
// without them. Scan data and tables pass through byte for byte; the headers
// that stay are written in the form decoders read, nothing behind it.
#include "formats/jpeg/jpeg.h"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>
#include <unordered_map>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/fields.h"
#include "core/icc.h"
#include "core/limits.h"
#include "formats/cleaners.h"
#include "formats/exif.h"
#include "formats/gainmap.h"
#include "formats/xmp.h"
#include "formats/xmp_gainmap.h"

namespace brisdal::clean {
namespace {

using namespace std::string_view_literals;

// Marker codes (the byte after 0xFF).
constexpr uint8_t kTEM = 0x01;
constexpr uint8_t kRST0 = 0xD0, kRST7 = 0xD7;
constexpr uint8_t kSOI = 0xD8, kEOI = 0xD9, kSOS = 0xDA, kDNL = 0xDC;
constexpr uint8_t kAPP0 = 0xE0, kAPP1 = 0xE1, kAPP2 = 0xE2, kAPP11 = 0xEB, kAPP13 = 0xED, kAPP14 = 0xEE, kAPP15 = 0xEF;
constexpr uint8_t kCOM = 0xFE;

// What a marker code stands for, as far as splitting and cleaning go: the
// start and end of image, a start of scan (entropy-coded data follows its
// header), the length-less markers (restart markers and the temporary
// marker), application and comment segments (the metadata), the tables and
// frame headers that code the picture (`other`, passed through), and the
// codes no coding process defines (`unknown`: reserved codes and the JPEG
// extension codes), which decoders refuse and which could carry anything, so
// they are dropped like application segments. 0xFF is a fill byte, no code.
// Looked up in a table, as the loops over crafted files with millions of
// markers ask for every one of them.
enum class MarkerKind : uint8_t { fill, soi, eoi, sos, lengthless, app, com, other, unknown };

constexpr std::array<MarkerKind, 256> kMarkerKinds = [] {
    std::array<MarkerKind, 256> k{};
    k.fill(MarkerKind::unknown);
    // Frame headers SOF0 to SOF15 with the Huffman and arithmetic tables
    // among them (0xC8 is reserved), then quantisation tables, number of
    // lines, restart interval, hierarchical progression and expansion, and
    // the JPEG-LS frame header and its parameters.
    for (unsigned m = 0xC0; m <= 0xCF; ++m) k[m] = MarkerKind::other;
    k[0xC8] = MarkerKind::unknown;
    for (unsigned m = 0xDB; m <= 0xDF; ++m) k[m] = MarkerKind::other;
    k[0xF7] = k[0xF8] = MarkerKind::other;
    k[kTEM] = MarkerKind::lengthless;
    for (unsigned m = kRST0; m <= kRST7; ++m) k[m] = MarkerKind::lengthless;
    k[kSOI] = MarkerKind::soi;
    k[kEOI] = MarkerKind::eoi;
    k[kSOS] = MarkerKind::sos;
    for (unsigned m = kAPP0; m <= kAPP15; ++m) k[m] = MarkerKind::app;
    k[kCOM] = MarkerKind::com;
    k[0xFF] = MarkerKind::fill;
    return k;
}();

constexpr MarkerKind kindOf(uint8_t code) { return kMarkerKinds[code]; }

// The tests asked in the loops over one kind of segment: there a comparison
// or two cost less than a look into the table.
bool isRST(uint8_t m) { return m >= kRST0 && m <= kRST7; }
bool isAPP(uint8_t m) { return m >= kAPP0 && m <= kAPP15; }
// The segments whose keeping is the cleaner's choice.
bool isMeta(uint8_t m) { return isAPP(m) || m == kCOM || kindOf(m) == MarkerKind::unknown; }

// Identifiers at the start of an application segment's payload.
constexpr std::string_view kJFIF = "JFIF\0"sv;
constexpr std::string_view kJFXX = "JFXX\0"sv;
constexpr std::string_view kXMP = "http://ns.adobe.com/xap/1.0/\0"sv;
constexpr std::string_view kExtendedXMP = "http://ns.adobe.com/xmp/extension/\0"sv;
constexpr std::string_view kICC = "ICC_PROFILE\0"sv;
constexpr std::string_view kMPF = "MPF\0"sv;
// ISO 21496-1 gain-map metadata: the version alone in the primary image, the
// parameters in the gain-map image.
constexpr std::string_view kISOGainMap = "urn:iso:std:iso:ts:21496:-1\0"sv;
constexpr std::string_view kAdobe = "Adobe"sv;
// An image resource block of APP13 for resource 0x040C, the thumbnail.
constexpr std::string_view kIPTCThumbnail = "8BIM\x04\x0C"sv;

bool startsWith(ByteView payload, std::string_view id) { return textOf(payload).starts_with(id); }

// JFIF APP0 payload: 0 identifier (5), 5 version (2), 7 density units,
// 8 x density (2), 10 y density (2), 12 thumbnail width, 13 thumbnail height,
// then width * height RGB pixels. Decoders read no JFIF header from fewer
// than the 14 bytes, and nothing behind the thumbnail.
constexpr size_t kJFIFHeader = 14;

// The bytes the thumbnail declares; 0 for a payload too short to say.
size_t jfifThumbnailBytes(ByteView payload) {
    Reader r(payload);
    if (!r.skip(12)) return 0;
    const uint8_t w = r.u8(), h = r.u8();
    return r.ok() ? size_t(w) * h * 3 : 0;
}

bool jfifHasThumbnail(ByteView payload) {
    Reader r(payload);
    if (!r.skip(12)) return false;
    const uint8_t w = r.u8(), h = r.u8();
    return r.ok() && (w != 0 || h != 0);
}

// Adobe APP14 payload: "Adobe", version (2), flags0 (2), flags1 (2), colour
// transform: 12 bytes. Decoders read the transform from no shorter one and
// nothing behind it.
constexpr size_t kAdobeHeader = 12;

// A header kept in its fixed form: the marker, a length for `size` payload
// bytes, and the first `size` bytes of the payload (at most 14, the JFIF
// header).
SegmentBytes fixedHeader(uint8_t marker, ByteView payload, size_t size) {
    std::array<uint8_t, SegmentBytes::kMaxOwned> b{0xFF, marker, 0x00, uint8_t(size + 2)};
    std::memcpy(b.data() + 4, payload.data(), size);
    return SegmentBytes::owned(ByteView(b).first(4 + size));
}

// ICC_PROFILE APP2 payload: identifier (12), sequence number from 1, number
// of segments, then that piece of the profile. Decoders take a segment too
// short for the two numbers for no part of a profile.
struct IccPiece {
    uint8_t seq = 0, count = 0;
    ByteView data;
};

std::optional<IccPiece> iccPiece(ByteView payload) {
    if (!startsWith(payload, kICC) || payload.size() < kICC.size() + 2) return std::nullopt;
    Reader r(payload);
    r.skip(kICC.size());
    IccPiece p;
    p.seq = r.u8();
    p.count = r.u8();
    p.data = r.rest();
    return p;
}

// Whether one ICC segment on its own can be part of a profile: its numbers
// fit, and a profile in one segment reads as an ICC profile.
bool iccAlone(ByteView payload) {
    const std::optional<IccPiece> p = iccPiece(payload);
    if (!p || p->count == 0 || p->seq == 0 || p->seq > p->count) return false;
    return p->count > 1 || readsAsICCProfile(p->data);
}

Error fail(const ErrorKind& kind) { return Error::of(kind); }

// Whether a marker code met inside entropy-coded data ends the scan. Inside a
// scan a 0xFF is followed by 0x00 (a stuffed data byte) or by a restart
// marker, and both belong to the scan. Every code from 0xC0 up (frame and
// table headers, the end of image, application and comment segments, and the
// extension codes that hierarchical and lossless files put between scans)
// ends it. A code below 0xC0 cannot stand there: it is damage inside the
// data, which decoders skip, and reading it as a segment would take a length
// out of the scan bytes.
bool endsScan(uint8_t code) { return code >= 0xC0 && !isRST(code); }

// Moves the reader to the next 0xFF at or after its cursor that may stand in
// a run ending the scan; false when no 0xFF is left. Scan data is most of a
// file, so this is the hot loop. In real pictures nearly every 0xFF is
// followed by a code that keeps the scan going: 32 bytes at a time, such
// pairs are passed over here already (the same test as endsScan), and so is
// 0xFF followed by 0xFF, the inside of a fill run. What stops the search is
// the last 0xFF of a run followed by a code that ends the scan; skipScanData
// finds the run's start behind it. Passing over fill runs matters: data made
// of nothing but short ones would otherwise stop the search every few bytes.
bool skipToFF(Reader& r) {
    ByteView rest;
    if (!r.peekAt(r.pos(), r.remaining(), rest) || rest.empty()) return false;
    size_t i = 0;
#if defined(__SSE2__)
    const __m128i ff = _mm_set1_epi8(char(0xFF)), lift = _mm_set1_epi8(0x3F);
    const __m128i rstMask = _mm_set1_epi8(char(0xF8)), rst = _mm_set1_epi8(char(0xD0));
    auto candidates = [&](size_t at) {  // 0xFF followed by a code that ends a scan, as 16 bits
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rest.data() + at));
        const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rest.data() + at + 1));
        // next + 0x3F saturates to 0xFF exactly for the codes from 0xC0 up, so
        // one comparison finds 0xFF followed by such a code.
        const __m128i high = _mm_cmpeq_epi8(_mm_and_si128(b, _mm_adds_epu8(next, lift)), ff);
        const __m128i restart = _mm_cmpeq_epi8(_mm_and_si128(next, rstMask), rst);
        const __m128i fill = _mm_cmpeq_epi8(next, ff);
        return uint32_t(_mm_movemask_epi8(_mm_andnot_si128(_mm_or_si128(restart, fill), high)));
    };
    // Each step reads 33 bytes: the 32 and the one after the last.
    for (; rest.size() - i > 32; i += 32) {
        const uint32_t m = candidates(i) | candidates(i + 16) << 16;
        if (m != 0) return r.skip(i + size_t(std::countr_zero(m)));
    }
#endif
    const void* hit = std::memchr(rest.data() + i, 0xFF, rest.size() - i);
    if (hit == nullptr) return false;
    return r.skip(size_t(static_cast<const uint8_t*>(hit) - rest.data()));
}

// Entropy-coded data behind a start-of-scan header, up to the first marker
// that ends it (endsScan). Leaves the reader on the first 0xFF in front of
// that code, so fill bytes go with the marker as everywhere else, and the
// scan's bytes do not change when the segment behind it is dropped. False
// when the file ends first.
bool skipScanBytes(Reader& r);

inline bool skipScanData(Reader& r) {
    // A scan without data: the marker that ends it follows the header.
    ByteView head;
    if (r.peekAt(r.pos(), 2, head) && head[0] == 0xFF && head[1] != 0xFF && endsScan(head[1])) return true;
    return skipScanBytes(r);
}

bool skipScanBytes(Reader& r) {
    const size_t from = r.pos();
    for (;;) {
        if (!skipToFF(r)) return false;
        // Every 0xFF belongs to the run of them it stands in (a code is never
        // 0xFF), so the fill bytes the search passed over are the run's start.
        size_t run = r.pos();
        while (run > from && r.byteAt(run - 1) == 0xFF) --run;
        uint8_t c;
        do {
            if (r.atEnd()) return false;
            c = r.u8();
        } while (c == 0xFF);
        if (endsScan(c)) return r.seek(run);
    }
}

// A segment's own bytes behind its fill bytes: from the 0xFF right before the
// marker code. Fill bytes are legal in front of any marker, and a payload
// must not be read from the wrong place because of them.
ByteView withoutFill(ByteView raw) {
    Reader r(raw);
    size_t lastFF = 0;
    while (!r.atEnd() && r.u8() == 0xFF) lastFF = r.pos() - 1;
    ByteView body;
    (void)r.peekAt(lastFF, raw.size() - lastFF, body);
    return body;
}

// Whether an XMP packet is one of the reduced gain-map packets the cleaner
// writes. Those are short and name a gain-map namespace; reading any other
// packet as XML would cost every photo with XMP for nothing. Kept out of
// line: the noting of every segment runs through its caller.
[[gnu::noinline]] bool ownXMP(ByteView packet) {
    if (packet.size() > 4096) return false;
    const std::string_view t = textOf(packet);
    if (t.find("hdr-gain-map") == std::string_view::npos && t.find("ns.apple.com/") == std::string_view::npos)
        return false;
    return isOwnXMP(packet);
}

void noteAPP0(ByteView payload, findings& f) {
    if (startsWith(payload, kJFIF)) {
        if (jfifHasThumbnail(payload)) f.thumbnail = f.anyMetadata = true;
        // A header too short to read, or bytes behind the header and its
        // thumbnail, are application data no decoder reads as JFIF.
        if (payload.size() < kJFIFHeader || payload.size() > kJFIFHeader + jfifThumbnailBytes(payload))
            f.makerNotes = f.anyMetadata = true;
    } else if (startsWith(payload, kJFXX)) {
        // JFIF extension segment: it exists only to carry a thumbnail.
        f.thumbnail = f.anyMetadata = true;
    } else if (!payload.empty()) {
        f.makerNotes = f.anyMetadata = true;
    }
}

void noteAPP1(ByteView payload, findings& f) {
    if (isExifPrefix(payload)) {
        Reader r(payload);
        (void)r.skip(6);
        parseTIFF(r.rest(), f);
    } else if (startsWith(payload, kXMP)) {
        // A gain-map packet this cleaner wrote holds nothing to report.
        if (!ownXMP(payload.subspan(kXMP.size()))) noteXMP(payload, f);
    } else if (startsWith(payload, kExtendedXMP)) {
        noteXMP(payload, f);
    } else if (!payload.empty()) {
        f.makerNotes = f.anyMetadata = true;
    }
}

// `profile`: an ICC segment is part of a profile that stays.
void noteAPP2(ByteView payload, findings& f, bool profile) {
    if (startsWith(payload, kICC)) {
        if (profile) {
            f.colorProfile = true;
        } else {
            f.makerNotes = f.anyMetadata = true;
        }
    } else if (startsWith(payload, kMPF)) {
        // Multi-picture index: the further pictures follow the end of image.
        f.thumbnail = f.anyMetadata = true;
    } else if (!payload.empty()) {
        f.makerNotes = f.anyMetadata = true;
    }
}

// JPEG XT boxes in APP11: "JP", box instance (2), packet sequence number
// (4), then in every packet the box's length and type, and a piece of the
// box. Content credentials are a JUMBF box ("jumb") whose description is
// labelled "c2pa"; the packets behind the first carry only the rest of the
// box and are named with it.
void noteAPP11(ByteView payload, findings& f) {
    if (payload.empty()) return;
    const std::string_view t = textOf(payload);
    const bool jumbf = t.starts_with("JP") && t.size() >= 16 && t.substr(12, 4) == "jumb";
    if (jumbf && t.find("c2pa") != std::string_view::npos) {
        f.credentials = f.anyMetadata = true;
        return;
    }
    Reader r(payload);
    r.skip(4);
    const bool later = jumbf && r.be32() > 1;
    if (later && (f.credentials || f.makerNotes)) return;
    f.makerNotes = f.anyMetadata = true;
}

void noteAPP13(ByteView payload, findings& f) {
    f.iptc = f.anyMetadata = true;
    if (textOf(payload).find(kIPTCThumbnail) != std::string_view::npos) f.thumbnail = true;
}

// The payload of an APPn or COM segment: behind any fill bytes, the bytes
// after the length field; empty when the length field does not fit. Called
// for every such segment, so the usual one without fill bytes is read
// directly.
ByteView payloadOf(ByteView raw) {
    ByteView body = raw;
    if (raw.size() < 2 || raw[1] == 0xFF) body = withoutFill(raw);
    Reader r(body);
    if (!r.skip(2) || !r.has(2)) return {};
    const uint16_t len = r.be16();
    if (len < 2) return {};
    ByteView payload = r.bytes(len - 2);
    return r.ok() ? payload : ByteView{};
}

// `profile`: for an ICC segment, whether it is part of a profile that stays.
void noteMeta(uint8_t marker, ByteView payload, findings& f, bool profile = true) {
    switch (marker) {
        case kAPP0:
            noteAPP0(payload, f);
            break;
        case kAPP1:
            noteAPP1(payload, f);
            break;
        case kAPP2:
            noteAPP2(payload, f, profile);
            break;
        case kAPP11:
            noteAPP11(payload, f);
            break;
        case kAPP13:
            noteAPP13(payload, f);
            break;
        case kAPP14:
            // Only the fixed fields of an Adobe segment are read.
            if (!payload.empty() && (!startsWith(payload, kAdobe) || payload.size() != kAdobeHeader))
                f.makerNotes = f.anyMetadata = true;
            break;
        case kCOM:
            if (!f.comment && nonBlankValue(payload)) f.comment = f.anyMetadata = true;
            break;
        default:  // APP3 to APP12, APP15: maker and application data; unknown codes alike
            if (!payload.empty()) f.makerNotes = f.anyMetadata = true;
            break;
    }
}

// `profile`: for an ICC segment, whether it is part of a profile that stays.
KeepDecision keepMeta(uint8_t marker, ByteView raw, ByteView payload, bool profile = true) {
    KeepDecision d;
    d.decided = true;
    // JFIF: decoders rely on it for the colour space and pixel aspect. ICC:
    // the colours. Adobe: tells how to read the components (RGB, YCbCr,
    // YCCK). Each in the form decoders read, and nothing behind it.
    auto kept = [&](SegmentBytes bytes) {
        d.keep = true;
        d.bytes = bytes;
        return d;
    };
    switch (marker) {
        case kAPP0:
            if (startsWith(payload, kJFIF) && payload.size() >= kJFIFHeader)
                return kept(jfifWithoutThumb(raw, payload));
            break;
        case kAPP2:
            if (startsWith(payload, kICC) && profile) return kept(SegmentBytes::view(raw));
            break;
        case kAPP14:
            if (startsWith(payload, kAdobe) && payload.size() == kAdobeHeader) return kept(SegmentBytes::view(raw));
            if (startsWith(payload, kAdobe) && payload.size() > kAdobeHeader)
                return kept(fixedHeader(kAPP14, payload, kAdobeHeader));
            break;
        default:
            break;
    }
    return d;
}

// The length-less markers: the temporary marker and the restart markers.
bool lengthless(uint8_t m) { return m == kTEM || isRST(m); }

// Whether the length-less marker `next` joins the record of a run that began
// with `first`. A file may hold millions of these two-byte markers back to
// back, and a record each would cost many times the bytes they take, so a run
// is one record. A run of restart markers ends at a temporary marker all the
// same: the orientation segment goes in front of the first temporary marker
// but behind restart markers, so that point must stay a record boundary.
bool joinsRun(uint8_t first, uint8_t next) { return lengthless(next) && (first == kTEM || isRST(next)); }

bool startsWithSOI(ByteView in) { return in.size() >= 4 && in[0] == 0xFF && in[1] == kSOI; }

// Reads a marker code behind the 0xFF already read and any fill bytes; false
// when the data ends first.
bool readCode(Reader& r, uint8_t& code) {
    do {
        if (r.atEnd()) return false;
        code = r.u8();
    } while (code == 0xFF);
    return true;
}

// Moves the reader over bytes that stand where a marker must, as decoders
// pass over them: up to the next 0xFF, then over the fill bytes behind it;
// 0xFF 00 there is no marker but more of the same. Leaves the reader on the
// first 0xFF in front of the marker code (or at the end, when none follows).
// True when it moved: the bytes passed over are data no reader shows.
bool skipJunk(Reader& r) {
    const size_t from = r.pos();
    for (;;) {
        ByteView rest;
        if (!r.peekAt(r.pos(), r.remaining(), rest) || rest.empty()) return r.pos() != from;
        const void* hit = std::memchr(rest.data(), 0xFF, rest.size());
        if (hit == nullptr) {
            r.skip(rest.size());
            return true;
        }
        r.skip(size_t(static_cast<const uint8_t*>(hit) - rest.data()));
        const size_t run = r.pos();
        uint8_t code;
        r.u8();
        if (!readCode(r, code) || code != 0x00) {
            r.seek(run);
            return run != from;
        }
    }
}

// Moves the reader over the length-less markers behind the one with `first`
// that join its run (joinsRun). What follows the run is read again as the
// next record, so a damaged or cut-off marker behind it fails as it would on
// its own.
void skipRun(Reader& r, uint8_t first) {
    for (;;) {
        const size_t next = r.pos();
        uint8_t c;
        if (r.atEnd() || r.u8() != 0xFF || !readCode(r, c) || !joinsRun(first, c)) {
            r.seek(next);
            return;
        }
    }
}

enum class Split { segment, end, notJPEG, truncated };

// A segment's bytes from its length field on, as many as the length counts;
// for a scan, its header. Empty for a record without a length.
ByteView lengthCounted(ByteView raw) {
    const ByteView body = withoutFill(raw);
    if (body.size() < 4) return {};
    const size_t len = size_t(body[2]) << 8 | body[3];
    return len <= body.size() - 2 ? body.subspan(2, len) : ByteView{};
}

// Whether quantisation tables fill their segment as decoders read them: each
// an id (precision, and a table number from 0 to 3), then 64 values of one
// byte or two; the last may fall short, which decoders accept. A table
// number beyond 3 is refused: so are bytes behind the tables that are no
// table.
bool tablesFit(ByteView body) {
    Reader r(body);
    r.skip(2);
    while (!r.atEnd()) {
        const uint8_t id = r.u8();
        if ((id & 0x0F) > 3) return false;
        r.skip(std::min<uint64_t>(r.remaining(), (id >> 4) != 0 ? 128 : 64));
    }
    return true;
}

// Whether Huffman tables fill their segment exactly, as decoders demand: each
// a class and number (0 to 3, or 0x10 to 0x13), 16 counts, and as many
// values as the counts add up to, at most 256.
bool huffmanFit(ByteView body) {
    Reader r(body);
    r.skip(2);
    while (r.remaining() > 16) {
        const uint8_t id = r.u8();
        if ((id & 0xEC) != 0) return false;
        size_t count = 0;
        for (int i = 0; i < 16; ++i) count += r.u8();
        if (count > 256 || !r.skip(count)) return false;
    }
    return r.atEnd();
}

// Whether a frame header (also of a hierarchical progression), scan header,
// restart interval or expansion is as long as its fields say, and table
// segments hold tables and nothing else (tablesFit, huffmanFit): decoders
// refuse any other length, so bytes behind the fields cannot stand there in
// a picture that shows. `body`: from the length field on. Frame headers:
// precision, height, width, Nf, 3 bytes per component; scan headers: Ns,
// 2 bytes per component, 3 bytes of spectral selection and approximation;
// restart interval: 2 bytes; expansion: 1 byte.
bool formFits(uint8_t code, ByteView body) {
    const size_t len = body.size();
    switch (code) {
        case 0xDB:
            return tablesFit(body);
        case 0xC4:
            return huffmanFit(body);
        case 0xC0:
        case 0xC1:
        case 0xC2:
        case 0xC3:
        case 0xC5:
        case 0xC6:
        case 0xC7:
        case 0xC9:
        case 0xCA:
        case 0xCB:
        case 0xCD:
        case 0xCE:
        case 0xCF:
        case 0xDE:
        case 0xF7:
            return len >= 8 && len == 8 + 3 * size_t(body[7]);
        case kSOS:
            return len >= 3 && len == 6 + 2 * size_t(body[2]);
        case 0xDD:
            return len == 4;
        case 0xDF:
            return len == 3;
        default:
            return true;
    }
}

// Reads the record at the reader's cursor, anywhere after the start of image:
// one segment, or one run of length-less markers (joinsRun). `end` is the end
// of image, with the reader right behind it.
Split splitNext(Reader& r, ByteView in, jseg& out) {
    if (r.atEnd()) return Split::truncated;
    const size_t start = r.pos();
    // Between segments only a marker may stand.
    if (r.u8() != 0xFF) return Split::notJPEG;
    uint8_t code;
    if (!readCode(r, code)) return Split::truncated;
    auto record = [&](Split kind) {
        out = jseg{code, in.subspan(start, r.pos() - start)};
        return kind;
    };
    switch (kindOf(code)) {
        case MarkerKind::soi:
            return Split::notJPEG;
        case MarkerKind::eoi:
            return record(Split::end);
        case MarkerKind::lengthless:
            skipRun(r, code);
            return record(Split::segment);
        default:
            break;
    }
    // Every other marker has a big-endian length that counts itself.
    if (!r.has(2)) return Split::truncated;
    const uint16_t len = r.be16();
    if (len < 2 || !r.skip(len - 2)) return Split::truncated;
    if (code == kSOS && !skipScanData(r)) return Split::truncated;
    return record(Split::segment);
}

}  // namespace

JpegParse parseJPEG(ByteView in) {
    JpegParse out;
    auto failed = [&](const ErrorKind& kind) {
        out.segs.clear();
        out.trailer = {};
        out.err = fail(kind);
        return std::move(out);
    };
    if (!startsWithSOI(in)) return failed(errNotJPEG);
    out.segs.push_back({kSOI, in.first(2)});
    Reader r(in);
    r.skip(2);
    for (;;) {
        jseg s;
        skipJunk(r);
        const Split got = splitNext(r, in, s);
        if (got == Split::notJPEG) return failed(errNotJPEG);
        if (got == Split::truncated) return failed(errTruncated);
        out.segs.push_back(s);
        if (got == Split::end) break;
    }
    out.trailer = r.rest();
    return out;
}

ByteView jpegPayload(ByteView raw) { return payloadOf(raw); }

SegmentBytes jfifWithoutThumb(ByteView raw, ByteView payload) {
    if (payload.size() < kJFIFHeader || (payload.size() == kJFIFHeader && !jfifHasThumbnail(payload)))
        return SegmentBytes::view(raw);
    // ff e0 00 10, payload bytes 0..11, width 0, height 0
    std::array<uint8_t, 18> b{0xFF, kAPP0, 0x00, 0x10};
    std::memcpy(b.data() + 4, payload.data(), 12);
    return SegmentBytes::owned(b);
}

KeepDecision keepJPEGMeta(uint8_t marker, ByteView raw) {
    if (!isMeta(marker)) return {};
    const ByteView payload = payloadOf(raw);
    return keepMeta(marker, raw, payload, marker != kAPP2 || iccAlone(payload));
}

Bytes orientationSegment(int orientation, const AppleHdr& apple) {
    // ff e1 LL LL "Exif" 00 00, then the TIFF structure: 26 bytes for the
    // orientation alone, which then is from 2 to 8.
    const Bytes tiff =
        minimalOrientationTIFF(apple.present() && (orientation < 1 || orientation > 8) ? 0 : orientation, apple);
    Bytes b = {0xFF, kAPP1};
    putBE16(b, uint16_t(2 + 6 + tiff.size()));
    append(b, viewOf("Exif\0\0"sv));
    append(b, tiff);
    return b;
}

IsoGainMap isoGainMapSegment(ByteView payload) {
    if (!startsWith(payload, kISOGainMap)) return IsoGainMap::none;
    const ByteView rest = payload.subspan(kISOGainMap.size());
    if (isIsoGainMapVersion(rest)) return IsoGainMap::version;
    return readIsoGainMap(rest) ? IsoGainMap::metadata : IsoGainMap::none;
}

namespace {

// The ISO segment written for one that reads (isoGainMapSegment): the
// version as zeros, the parameters written anew from their numbers. Empty
// for one that does not.
Bytes isoSegment(ByteView payload) {
    if (!startsWith(payload, kISOGainMap)) return {};
    const ByteView rest = payload.subspan(kISOGainMap.size());
    const Bytes numbers = isIsoGainMapVersion(rest) ? Bytes(kIsoGainMapVersionSize, 0) : rewriteIsoGainMap(rest);
    if (numbers.empty()) return {};
    Bytes b = {0xFF, kAPP2};
    putBE16(b, uint16_t(2 + kISOGainMap.size() + numbers.size()));
    append(b, viewOf(kISOGainMap));
    append(b, numbers);
    return b;
}

// The parts of an HDR photo that stay, for one of its two pictures: the
// primary, which keeps its multi-picture index (rewritten), the ISO version
// segment and a reduced XMP packet, and writes the Apple HDR numbers beside
// the orientation; or the gain map, which keeps its ISO parameters and a
// reduced XMP packet and gets no EXIF at all.
struct HdrParts {
    enum class Role { primary, gainMap } role = Role::primary;
    const uint8_t* mpf = nullptr;  // the MPF segment replaced by `mpfSegment`
    const uint8_t* xmp = nullptr;  // the XMP segment replaced by `xmpSegment`
    Bytes mpfSegment;
    Bytes xmpSegment;  // empty: the XMP segment is dropped
    AppleHdr apple;
};

// A gain map found behind the primary, cleaned, and the primary's parts.
struct HdrPlan {
    HdrParts primary, gainMap;
    size_t from = 0, size = 0;  // the gain-map picture in the input
    Bytes cleaned;              // and as written
    findings found;             // what its own metadata held
    bool others = false;        // the index lists further pictures, which go
};

enum class HdrKeep { no, replaced };

// What becomes of an application segment of an HDR picture beyond the keep
// rule of every JPEG.
HdrKeep hdrKeep(const HdrParts& h, const jseg& s, ByteView payload) {
    const bool primary = h.role == HdrParts::Role::primary;
    switch (s.marker) {
        case kAPP1:  // the XMP segment chosen for the gain-map properties
            return s.raw.data() == h.xmp ? HdrKeep::replaced : HdrKeep::no;
        case kAPP2: {  // the index, and the ISO segment this picture's role carries
            if (primary && s.raw.data() == h.mpf) return HdrKeep::replaced;
            const IsoGainMap own = primary ? IsoGainMap::version : IsoGainMap::metadata;
            return isoGainMapSegment(payload) == own ? HdrKeep::replaced : HdrKeep::no;
        }
        default:
            return HdrKeep::no;
    }
}

// A number-of-lines segment (DNL) in its fixed form: ff dc 00 04 and the
// number. Decoders pass over it whatever its length says, so bytes behind
// the number are data no reader shows; a segment too short for the number
// is none and goes. The stored bytes when they are just that.
SegmentBytes linesSegment(ByteView raw) {
    const ByteView body = withoutFill(raw);
    constexpr size_t kLines = 6;
    if (body.size() < kLines) return {};
    if (body.size() == kLines) return SegmentBytes::view(raw);
    return fixedHeader(kDNL, body.subspan(4), 2);
}

// Whether a number-of-lines segment loses bytes to its fixed form.
bool linesTrimmed(ByteView raw) { return withoutFill(raw).size() != 6; }

// The ICC segments of a file, held together as a decoder reassembles the
// profile: from the segments in front of the first scan (decoders read no
// other), each naming the same number of segments, every sequence number
// from 1 to it once; the pieces in that order must read as an ICC profile.
// Else none of them is kept.
class IccSegments {
public:
    // Whether the ICC segment `s` is kept. The first one asked about reads
    // the headers; files without ICC segments never pay.
    bool keeps(ByteView in, const jseg& s, ByteView payload) {
        if (!read_) read(in);
        return whole_ && s.raw.data() < headerEnd_ && iccPiece(payload).has_value();
    }

private:
    // From the start of image: the first ICC segment may stand behind the
    // first scan, where it is part of no profile.
    void read(ByteView in) {
        read_ = true;
        headerEnd_ = in.data() + in.size();
        std::vector<IccPiece> pieces;
        Reader r(in);
        r.seek(2);
        for (;;) {
            skipJunk(r);
            // Stop in front of the first scan without reading its data.
            Reader peek(in);
            peek.seek(r.pos());
            uint8_t code = 0;
            if (peek.atEnd() || peek.u8() != 0xFF || !readCode(peek, code)) break;
            if (code == kSOS || code == kEOI) {
                headerEnd_ = in.data() + r.pos();
                break;
            }
            jseg s;
            if (splitNext(r, in, s) != Split::segment) break;
            if (s.marker != kAPP2) continue;
            if (std::optional<IccPiece> p = iccPiece(payloadOf(s.raw))) pieces.push_back(*p);
            // A profile has at most 255 pieces: with more, none is kept, and
            // a crafted file of tiny ones costs no list of them.
            if (pieces.size() > 255) return;
        }
        whole_ = wholeProfile(pieces);
    }

    static bool wholeProfile(const std::vector<IccPiece>& pieces) {
        if (pieces.empty()) return false;
        const size_t count = pieces.front().count;
        if (count == 0 || pieces.size() != count) return false;
        std::vector<ByteView> inOrder(count + 1);
        size_t size = 0;
        for (const IccPiece& p : pieces) {
            if (p.count != count || p.seq == 0 || p.seq > count || !inOrder[p.seq].empty() || p.data.empty())
                return false;
            inOrder[p.seq] = p.data;
            size += p.data.size();
        }
        if (count == 1) return readsAsICCProfile(inOrder[1]);
        Bytes profile;
        profile.reserve(size);
        for (size_t i = 1; i <= count; ++i) append(profile, inOrder[i]);
        return readsAsICCProfile(profile);
    }

    bool read_ = false, whole_ = false;
    const uint8_t* headerEnd_ = nullptr;
};

// The output of one writing, piece by piece, checked as it goes: the output
// must split again into exactly the pieces written. Merely splitting is not
// enough: with a segment gone, a scan can run on into what follows it (a
// marker below 0xC0 or a restart marker after the gap reads as scan data) and
// the split can then find markers, even an end of image with data behind it,
// inside what was written as a payload.
//
// Where a record ends depends on its own bytes and on nothing behind the
// marker code of the record after it. So a record written with the record
// that followed it in the input behind it again splits as it did there, and
// only the other pieces are split again in the output: those in front of a
// dropped record, those written in front of or behind bytes of our own
// making, and runs of length-less markers that came together across a gap.
// Each of these is split again once the piece behind it is written. Records
// that follow each other in the input are copied as one block; nothing is
// kept per piece.
//
// With `keepFrom` above 0, a block of at least that many bytes is not copied
// but noted in `kept` as a stretch of the input, all but its last record:
// checks read only the output from that record on, so positions in `out` are
// those of the output less the kept bytes in front of them.
class CheckedOutput {
public:
    CheckedOutput(ByteView in, Bytes& out, std::vector<KeptStretch>& kept, size_t keepFrom)
        : in_(in), out_(out), kept_(kept), keepFrom_(keepFrom) {}

    // Writes a record of the input as it stands there. False when the piece
    // in front of it no longer splits as written.
    bool putRecord(const jseg& s) {
        const size_t inStart = size_t(s.raw.data() - in_.data());
        const size_t at = written();
        if (followsLastInInput(inStart)) {
            to_ = inStart + s.raw.size();
            last_ = {at, s.raw.size(), s.marker, true, to_};
            return true;
        }
        flush();
        write(s.raw);
        from_ = to_ = inStart + s.raw.size();
        // The split reads length-less markers in a row as one record, so
        // runs that come to stand together are one piece.
        if (last_.size > 0 && lengthless(last_.marker) && joinsRun(last_.marker, s.marker)) {
            last_.size += s.raw.size();
            last_.asRead = false;
            return true;
        }
        if (last_.size > 0 && !lastSplitsAsWritten()) return false;
        last_ = {at, s.raw.size(), s.marker, true, to_};
        return true;
    }

    // Writes a segment of our own making (or one changed from the input's),
    // noting in `index`, when given, where it starts in the output bytes.
    bool putOwn(ByteView b, uint8_t marker, size_t* index = nullptr) {
        const size_t at = written();
        flush();
        if (index) *index = out_.size();
        write(b);
        if (last_.size > 0 && !lastSplitsAsWritten()) return false;
        last_ = {at, b.size(), marker, false, 0};
        return true;
    }

    // Tables, frame headers and scans right behind the record written last
    // are copied as they are and never checked again: reading them is all
    // there is to do. A crafted file can hold millions of them, so they are
    // read here, in a loop of their own, up to the first record of another
    // kind, or with fill bytes, or a length that does not fit, which
    // splitNext then reads. False when the file ends inside a scan.
    bool copyPlain(Reader& r) {
        if (!followsLastInInput(r.pos())) return true;
        const size_t from = r.pos();
        size_t start = from;  // of the last record read here
        uint8_t marker = 0;
        for (;;) {
            const size_t p = r.pos();
            ByteView h;
            if (!r.peekAt(p, 4, h) || h[0] != 0xFF) break;
            const uint8_t code = h[1];
            const MarkerKind kind = kindOf(code);
            if ((kind != MarkerKind::other && kind != MarkerKind::sos) || code == kDNL) break;
            const size_t len = size_t(h[2]) << 8 | h[3];
            if (len < 2 || !r.has(len + 2)) break;
            r.skip(2);
            if (!formFits(code, r.bytes(len))) {
                r.seek(p);
                break;
            }
            if (kind == MarkerKind::sos && !skipScanData(r)) return false;
            start = p;
            marker = code;
        }
        if (r.pos() != from) {
            last_ = {out_.size() + keptBytes_ + (start - from_), r.pos() - start, marker, true, r.pos()};
            to_ = r.pos();
        }
        return true;
    }

    // After the end of image: the last piece must be it, with nothing behind.
    bool finish() {
        flush();
        Reader r(out_);
        jseg s;
        const size_t start = last_.start - keptBytes_;
        return last_.marker == kEOI && r.seek(start) && splitNext(r, out_, s) == Split::end &&
               r.pos() == start + last_.size && r.atEnd();
    }

    // The length of the cleaned file so far.
    size_t written() const { return out_.size() + keptBytes_ + (to_ - from_); }

private:
    struct Piece {
        size_t start = 0;  // in the output
        size_t size = 0;
        uint8_t marker = 0;
        // A record of the input as it stood, ending there at `inputEnd`.
        bool asRead = false;
        size_t inputEnd = 0;
    };

    // Whether input from `inStart` on would stand in the output right behind
    // the record that preceded it in the input, and so split as it did there.
    bool followsLastInInput(size_t inStart) const {
        return last_.size > 0 && last_.asRead && last_.inputEnd == inStart;
    }

    // Copies the records waiting to be copied, or keeps all but the last of
    // them in the input. The last one is the piece checks read.
    void flush() {
        if (to_ <= from_) return;
        size_t copyFrom = from_;
        if (keepFrom_ > 0 && last_.asRead && last_.inputEnd == to_ && last_.size <= to_ - from_ &&
            to_ - last_.size - from_ >= keepFrom_) {
            copyFrom = to_ - last_.size;
            kept_.push_back({out_.size(), from_, copyFrom - from_});
            keptBytes_ += copyFrom - from_;
        }
        append(out_, in_.subspan(copyFrom, to_ - copyFrom));
        from_ = to_;
    }

    // Most pieces written apart are a few bytes; a call to copy each costs
    // more than they do.
    void write(ByteView b) {
        if (b.size() > 16) return append(out_, b);
        const size_t at = out_.size();
        out_.resize(at + b.size());
        uint8_t* to = out_.data() + at;
        for (size_t i = 0; i < b.size(); ++i) to[i] = b[i];
    }

    bool lastSplitsAsWritten() const {
        if (last_.start == 0) return last_.size == 2 && startsWithSOI(out_);
        Reader r(out_);
        jseg s;
        const size_t start = last_.start - keptBytes_;
        return r.seek(start) && splitNext(r, out_, s) == Split::segment && r.pos() == start + last_.size;
    }

    ByteView in_;
    Bytes& out_;
    std::vector<KeptStretch>& kept_;
    size_t keepFrom_;
    size_t keptBytes_ = 0;
    size_t from_ = 0, to_ = 0;  // input bytes that follow the output, not yet copied
    Piece last_;                // the last piece written
};

// What each record of the input becomes in the cleaned file: the record
// itself, a shortened JFIF header, an HDR part written anew, or nothing, and
// the orientation segment in its place. The output checks itself
// (CheckedOutput).
class Rebuild {
public:
    Rebuild(ByteView in, Bytes& out, std::vector<KeptStretch>& kept, size_t keepFrom, const HdrParts* hdr,
            const AppleHdr* apple = nullptr)
        : out_(in, out, kept, keepFrom), hdr_(hdr), apple_(apple) {}

    // Writes what one record becomes, and the orientation segment (for 2 to
    // 8) in front of the first record that is not the start of image, a
    // restart marker or a kept application segment. `payload`: that of an
    // APPn or COM segment. `orientation` is the one known when the record is
    // read. False when the output fails the check.
    // `profile`: for an ICC segment, whether it is part of a profile that
    // stays.
    bool add(const jseg& s, ByteView payload, int orientation, bool profile = true) {
        const uint8_t m = s.marker;
        if (isMeta(m)) return addMeta(s, payload, profile);
        // The orientation goes right behind the kept headers, in front of the
        // first table or frame header; the end of image always gets here.
        if (!placed_ && m != kSOI && !isRST(m) && !placeOrientation(orientation)) return false;
        if (m == kDNL) return put(s, linesSegment(s.raw));
        return out_.putRecord(s);
    }

    // Records that pass through unchanged, read in one go once the
    // orientation segment has its place (CheckedOutput::copyPlain).
    bool copyPlain(Reader& r) { return !placed_ || out_.copyPlain(r); }

    bool finish() { return out_.finish(); }

    // The orientation the segment in front of the tables was written for.
    int orientation() const { return orientation_; }
    // Where the MPF segment of an HDR primary stands: in the output bytes
    // (SIZE_MAX when none was written) and in the cleaned file.
    size_t mpfIndex() const { return mpfIndex_; }
    size_t mpfPos() const { return mpfPos_; }

private:
    // An application or comment segment: an HDR part, or what the keep rule
    // of every JPEG says.
    bool addMeta(const jseg& s, ByteView payload, bool profile) {
        switch (hdr_ ? hdrKeep(*hdr_, s, payload) : HdrKeep::no) {
            case HdrKeep::replaced:
                return putHdrPart(s, payload);
            case HdrKeep::no:
                break;
        }
        const KeepDecision k = keepMeta(s.marker, s.raw, payload, profile);
        return !k.keep || put(s, k.bytes);
    }

    // A record as it stands, or as rebuilt; nothing for no bytes.
    bool put(const jseg& s, const SegmentBytes& as) {
        const ByteView b = as.bytes();
        if (b.empty()) return true;
        return b.data() == s.raw.data() && b.size() == s.raw.size() ? out_.putRecord(s) : out_.putOwn(b, s.marker);
    }

    // The rewritten index, an ISO segment written from its numbers, or the
    // reduced XMP packet (none when nothing of it stays). Where the index
    // stands is kept: its sizes and offset are known only once the primary
    // is written.
    bool putHdrPart(const jseg& s, ByteView payload) {
        if (s.raw.data() == hdr_->mpf) {
            mpfPos_ = out_.written();
            return out_.putOwn(hdr_->mpfSegment, s.marker, &mpfIndex_);
        }
        if (s.marker == kAPP2) return out_.putOwn(isoSegment(payload), s.marker);
        return hdr_->xmpSegment.empty() || out_.putOwn(hdr_->xmpSegment, s.marker);
    }

    bool placeOrientation(int orientation) {
        placed_ = true;
        orientation_ = orientation;
        return !writesExif(orientation) || out_.putOwn(orientationSegment(orientation, apple()), kAPP1);
    }

    const AppleHdr& apple() const {
        static const AppleHdr kNone;
        if (hdr_) return hdr_->apple;
        return apple_ ? *apple_ : kNone;
    }
    // With Apple numbers to keep, the segment is written whatever the
    // orientation, as they live in its maker note.
    bool writesExif(int orientation) const { return turnsPicture(orientation) || apple().present(); }

    CheckedOutput out_;
    bool placed_ = false;
    int orientation_ = 0;
    const HdrParts* hdr_;
    const AppleHdr* apple_;  // what stays of the maker note without HDR parts
    size_t mpfIndex_ = SIZE_MAX, mpfPos_ = 0;
};

// Passes over application and comment segments in a row that are dropped
// whatever they hold (all but APP0, APP2 and APP14, which may be kept, and
// APP1 in an HDR picture, whose XMP may be), noting them in `f` when given;
// like copyPlain, it leaves anything else to splitNext.
void dropMeta(Reader& r, findings* f, bool keepsAPP1) {
    // One bit per APPn that may be kept.
    const unsigned mayKeep = 1u << 0 | 1u << 2 | 1u << 14 | (keepsAPP1 ? 1u << 1 : 0u);
    for (;;) {
        const size_t p = r.pos();
        ByteView h;
        if (!r.peekAt(p, 4, h) || h[0] != 0xFF) return;
        const uint8_t code = h[1];
        if (code != kCOM && (!isAPP(code) || (mayKeep >> (code - kAPP0) & 1u) != 0)) return;
        const size_t len = size_t(h[2]) << 8 | h[3];
        if (len < 2 || !r.has(len + 2)) return;
        r.skip(2);
        const ByteView body = r.bytes(len);
        if (f) noteMeta(code, body.subspan(2), *f);
    }
}

// Whether writing for orientation `a` and for `b` gives the same file. With
// Apple numbers the orientation is written whatever it is, 1 included.
bool sameOrientationOutput(int a, int b, const AppleHdr& apple) {
    if (apple.present()) {
        auto written = [](int o) { return o >= 1 && o <= 8 ? o : 0; };
        return written(a) == written(b);
    }
    return a == b || (!turnsPicture(a) && !turnsPicture(b));
}

std::optional<HdrPlan> planHDR(ByteView in, const jseg& mpf);

// One writing of a file.
struct Pass {
    // With `f`, every record is noted and the orientation segment is written
    // for the orientation known at its place; without, for `orientation`,
    // which then returns the orientation written for.
    findings* f = nullptr;
    int orientation = 0;
    // The HDR parts to keep, or none.
    const HdrParts* hdr = nullptr;
    // Without HDR parts, what of the Apple maker note stays in the primary's
    // orientation segment: a Live Photo's identifier. None for a gain map.
    const AppleHdr* apple = nullptr;
    // With a plan to fill: at the first MPF segment the gain map is looked
    // for, and when one is found the pass ends there (`restart`), to be run
    // again with it. Files without an MPF segment never pay for it.
    std::optional<HdrPlan>* plan = nullptr;
    bool restart = false;
    // Results.
    ByteView trailer;
    size_t mpfIndex = SIZE_MAX, mpfPos = 0;  // see Rebuild::mpfIndex
};

// At the first MPF segment of a pass with a plan to fill, looks for the gain
// map; true when one is found and the pass is to start again with it.
bool foundGainMap(ByteView in, const jseg& s, ByteView payload, Pass& p) {
    if (!p.plan || *p.plan || s.marker != kAPP2 || !startsWith(payload, kMPF)) return false;
    std::optional<HdrPlan>& plan = *p.plan;
    p.plan = nullptr;  // the first index decides
    plan = planHDR(in, s);
    return plan.has_value();
}

// Notes what an application or comment segment holds. What stays of an HDR
// photo is not reported as removed; the pictures its index lists and that go
// are, by the caller.
void noteSegment(const Pass& p, const jseg& s, ByteView payload, bool profile) {
    if (!p.f) return;
    // The index and the ISO segments are written from what they say; a
    // replaced XMP packet loses all but the gain-map properties.
    const HdrKeep k = p.hdr ? hdrKeep(*p.hdr, s, payload) : HdrKeep::no;
    if (k != HdrKeep::replaced || s.marker != kAPP2) noteMeta(s.marker, payload, *p.f, profile);
}

// The orientation the segment in front of the tables is written for: the
// one noted so far, or the one the pass was given. A gain map gets none.
int orientationFor(const Pass& p) {
    if (p.hdr && p.hdr->role == HdrParts::Role::gainMap) return 0;
    return p.f ? p.f->orientation : p.orientation;
}

// Splits `in` and writes the cleaned file into `out` as `p` says. A file that
// does not split fails with errNotJPEG or errTruncated, whatever its output
// would have been; an output that fails the check with errNotJPEG.
Error writeJPEG(ByteView in, Bytes& out, std::vector<KeptStretch>& kept, size_t keepFrom, Pass& p) {
    if (!startsWithSOI(in)) return fail(errNotJPEG);
    // At most the file and the orientation segment; when stretches are kept,
    // usually the headers and the end of image.
    reserveLarge(out, ownBytesRoom(in.size(), keepFrom) + 36);
    kept.clear();
    // Copied out of `p`: read through it, they would be read again after
    // every call the loops over dropped segments make.
    const bool keepsHDR = p.hdr != nullptr;
    findings* f = p.f;
    Rebuild rebuilt(in, out, kept, keepFrom, p.hdr, p.apple);
    IccSegments icc;
    bool same = rebuilt.add({kSOI, in.first(2)}, {}, 0);
    Reader r(in);
    r.skip(2);
    for (;;) {
        if (same && !rebuilt.copyPlain(r)) return fail(errTruncated);
        dropMeta(r, f, keepsHDR);
        // Bytes where a marker must stand are passed over as decoders do,
        // and go.
        if (skipJunk(r) && f) f->padding = f->anyMetadata = true;
        jseg s;
        const Split got = splitNext(r, in, s);
        if (got == Split::notJPEG) return fail(errNotJPEG);
        if (got == Split::truncated) return fail(errTruncated);
        if (!formFits(s.marker, lengthCounted(s.raw))) return fail(errNotJPEG);
        ByteView payload;
        bool profile = true;
        if (isMeta(s.marker)) {
            payload = payloadOf(s.raw);
            if (foundGainMap(in, s, payload, p)) {
                p.restart = true;
                return {};
            }
            if (s.marker == kAPP2 && startsWith(payload, kICC)) profile = icc.keeps(in, s, payload);
            noteSegment(p, s, payload, profile);
        } else if (s.marker == kDNL && f && linesTrimmed(s.raw)) {
            f->padding = f->anyMetadata = true;
        }
        // Once the check has failed the output is lost, but the rest of the
        // file is still read: a file that does not split says so.
        same = same && rebuilt.add(s, payload, orientationFor(p), profile);
        if (got == Split::end) break;
    }
    p.trailer = r.rest();
    if (!same || !rebuilt.finish()) return fail(errNotJPEG);
    p.orientation = rebuilt.orientation();
    p.mpfIndex = rebuilt.mpfIndex();
    p.mpfPos = rebuilt.mpfPos();
    return {};
}

// ---------------------------------------------------------------------------
// HDR gain maps behind the primary image.
//
// A phone's HDR photo is the primary picture, then a small gain-map JPEG
// behind its end of image, found through the multi-picture index (MPF) in the
// primary: Ultra HDR names the gain map in XMP (hdrgm), ISO 21496-1 in APP2
// segments, Apple in its own XMP beside two numbers in its maker note. The
// gain map is cleaned like any JPEG and written behind the primary; the index
// is written anew for the two pictures as they now stand.

struct MPEntry {
    uint32_t attribute = 0, size = 0, offset = 0;
};

// The entries of an MPF payload: "MPF" 00, then a TIFF structure whose first
// directory holds tag 0xB002 (UNDEFINED, 16 bytes per picture: attribute,
// size, offset from the TIFF header, two dependent-picture numbers). Empty
// when it cannot be read.
std::vector<MPEntry> mpEntries(ByteView payload) {
    Reader r(payload);
    if (!r.skip(kMPF.size())) return {};
    const ByteView tiff = r.rest();
    Reader t(tiff);
    if (!t.has(8)) return {};
    const uint8_t b0 = t.u8(), b1 = t.u8();
    if (b0 != b1 || (b0 != 'I' && b0 != 'M')) return {};
    const bool little = b0 == 'I';
    if (t.u16(little) != 42 || !t.seek(t.u32(little)) || !t.has(2)) return {};
    const uint16_t n = t.u16(little);
    for (uint16_t k = 0; k < n && t.has(12); ++k) {
        const uint16_t tag = t.u16(little), type = t.u16(little);
        const uint32_t count = t.u32(little);
        const uint64_t valuePos = t.pos();
        (void)t.skip(4);
        if (tag != 0xB002) continue;
        ByteView v;
        if (type != 7 || count % 16 != 0 || count / 16 < 1 || count / 16 > kMaxMPEntries ||
            !tiffValue(tiff, type, count, valuePos, little, v))
            return {};
        std::vector<MPEntry> out;
        Reader e(v);
        while (e.has(16)) {
            MPEntry m;
            m.attribute = e.u32(little);
            m.size = e.u32(little);
            m.offset = e.u32(little);
            (void)e.skip(4);
            out.push_back(m);
        }
        return out;
    }
    return {};
}

// The MPF segment written for a kept gain map, its sizes and offset zero
// until the primary is written (patchMPF):
//   0   ff e2 00 58 "MPF" 00
//   8   "MM" 00 2a, first directory at 8
//   16  3 entries: b000 UNDEFINED 4 "0100", b001 LONG 1 = 2,
//       b002 UNDEFINED 32 -> 50; next 0
//   58  primary: attribute, size, offset 0, dependent pictures 0 0
//   74  gain map: attribute, size, offset, 0 0
//   90
constexpr size_t kMPFSegment = 90, kMPFTIFF = 8, kMPFPrimary = 58, kMPFGainMap = 74;

// Attribute bits 31 and 30 say a picture has dependent pictures or is one;
// the dependent-picture numbers are not written, so neither are they.
constexpr uint32_t kMPDependent = 0xC0000000u;

Bytes mpfSegment(uint32_t primaryAttribute, uint32_t gainMapAttribute) {
    Bytes b = {0xFF, kAPP2};
    putBE16(b, uint16_t(kMPFSegment - 2));
    append(b, viewOf(kMPF));
    append(b, viewOf("MM\0\x2A"sv));
    putBE32(b, 8);
    putBE16(b, 3);
    auto entry = [&](uint16_t tag, uint16_t type, uint32_t count, uint32_t value) {
        putBE16(b, tag);
        putBE16(b, type);
        putBE32(b, count);
        putBE32(b, value);
    };
    entry(0xB000, 7, 4, 0x30313030);  // "0100"
    entry(0xB001, 4, 1, 2);
    entry(0xB002, 7, 32, uint32_t(kMPFPrimary - kMPFTIFF));
    putBE32(b, 0);
    for (uint32_t attribute : {primaryAttribute, gainMapAttribute}) {
        putBE32(b, attribute & ~kMPDependent);
        putBE32(b, 0);
        putBE32(b, 0);
        putBE32(b, 0);
    }
    return b;
}

// Sets the sizes of the two pictures and the gain map's offset, counted from
// the MPF segment's TIFF header.
void patchMPF(uint8_t* segment, uint32_t primarySize, uint32_t gainMapSize, uint32_t gainMapOffset) {
    patchBE(segment + kMPFPrimary + 4, primarySize, 4);
    patchBE(segment + kMPFGainMap + 4, gainMapSize, 4);
    patchBE(segment + kMPFGainMap + 8, gainMapOffset, 4);
}

// Calls `each(marker, raw, payload)` for the application segments in front
// of the first scan, reading nothing of the scan; stops at anything that is
// not a well-formed segment (the cleaner's own split reports it).
template <class Each>
void eachHeader(ByteView jpeg, Each&& each) {
    if (!startsWithSOI(jpeg)) return;
    Reader r(jpeg);
    r.skip(2);
    for (size_t n = 0; n < kMaxHeaderSegments; ++n) {
        const size_t start = r.pos();
        uint8_t code;
        if (r.atEnd() || r.u8() != 0xFF || !readCode(r, code)) return;
        const MarkerKind kind = kindOf(code);
        switch (kind) {
            case MarkerKind::sos:
            case MarkerKind::eoi:
            case MarkerKind::soi:
                return;
            case MarkerKind::lengthless:
                continue;
            default:
                break;
        }
        if (!r.has(2)) return;
        const uint16_t len = r.be16();
        if (len < 2 || !r.skip(len - 2)) return;
        const ByteView raw = jpeg.subspan(start, r.pos() - start);
        if (kind == MarkerKind::app) each(code, raw, payloadOf(raw));
    }
}

// The XMP segment of a picture that says most about a gain map: the first
// that announces one, else the first.
struct XmpSegment {
    ByteView raw, packet;
    XmpGainMap gainMap;
    int read = 0;
};

// What the XMP packets read while looking for a gain map say, by where each
// stands: the index may list one picture any number of times (and point
// into the primary), and each packet is read as XML once however often.
using XmpReadings = std::unordered_map<const uint8_t*, XmpGainMap>;

void considerXMP(uint8_t marker, ByteView raw, ByteView payload, XmpSegment& x, XmpReadings& readings) {
    if (marker != kAPP1 || !startsWith(payload, kXMP) || x.gainMap.any() || x.read >= kMaxXMPRead) return;
    ++x.read;
    const ByteView packet = payload.subspan(kXMP.size());
    auto [it, fresh] = readings.try_emplace(packet.data());
    if (fresh) it->second = xmpGainMap(packet);
    const XmpGainMap g = it->second;
    if (x.raw.empty() || g.any()) x = {raw, packet, g, x.read};
}

// An APP1 holding `packet` as XMP; empty when the packet is or would not fit.
Bytes xmpSegment(const Bytes& packet) {
    if (packet.empty() || packet.size() + kXMP.size() + 2 > 0xFFFF) return {};
    Bytes b = {0xFF, kAPP1};
    putBE16(b, uint16_t(packet.size() + kXMP.size() + 2));
    append(b, viewOf(kXMP));
    append(b, packet);
    return b;
}

// Whether the picture at in[from, from + size) is an HDR gain map, as its
// own segments say. `primaryXMP`: what the primary's XMP says.
bool isGainMap(ByteView picture, const XmpGainMap& primaryXMP, XmpSegment& xmp, XmpReadings& readings) {
    bool iso = false;
    eachHeader(picture, [&](uint8_t marker, ByteView raw, ByteView payload) {
        considerXMP(marker, raw, payload, xmp, readings);
        if (marker == kAPP2 && isoGainMapSegment(payload) == IsoGainMap::metadata) iso = true;
    });
    const XmpGainMap& g = xmp.gainMap;
    // Failing its own marks, the primary's directory names a gain map of
    // exactly this length.
    return iso || g.version || g.params || g.apple ||
           (primaryXMP.directory && primaryXMP.gainMapLength == picture.size());
}

// What the primary's own headers say of an HDR photo: its XMP segment and
// the TIFF structure of its EXIF segment, for the Apple numbers.
struct PrimaryHeaders {
    XmpSegment xmp;
    ByteView exif;
};

PrimaryHeaders primaryHeaders(ByteView in, XmpReadings& readings) {
    PrimaryHeaders h;
    eachHeader(in, [&](uint8_t marker, ByteView raw, ByteView p) {
        considerXMP(marker, raw, p, h.xmp, readings);
        if (marker == kAPP1 && isExifPrefix(p)) h.exif = p.subspan(6);
    });
    return h;
}

// Picks the first picture behind the primary in `entries` that is a gain
// map, noting where it stands in `plan` and its XMP in `xmp`; every other
// picture listed goes (`plan.others`). The entry's number, 0 for none.
// `base`: where in `in` the offsets count from.
size_t chooseGainMap(ByteView in, const std::vector<MPEntry>& entries, uint64_t base, const XmpGainMap& primaryXMP,
                     HdrPlan& plan, XmpSegment& xmp, XmpReadings& readings) {
    size_t chosen = 0;
    for (size_t i = 1; i < entries.size(); ++i) {
        const MPEntry& e = entries[i];
        const uint64_t from = base + e.offset;
        XmpSegment x;
        if (chosen == 0 && e.offset != 0 && Reader::within(in, from, e.size) && e.size >= 4 &&
            isGainMap(in.subspan(size_t(from), e.size), primaryXMP, x, readings)) {
            chosen = i;
            plan.from = size_t(from);
            plan.size = e.size;
            xmp = x;
        } else {
            plan.others = true;
        }
    }
    return chosen;
}

// Cleans the chosen gain map into `plan.cleaned`, its XMP reduced to the
// hdrgm parameters or to Apple's. False when it cannot be cleaned.
bool cleanGainMap(ByteView in, HdrPlan& plan, const XmpSegment& xmp) {
    HdrParts& g = plan.gainMap;
    g.role = HdrParts::Role::gainMap;
    if (!xmp.raw.empty()) {
        g.xmp = xmp.raw.data();
        const XmpGainMap& gx = xmp.gainMap;
        g.xmpSegment =
            xmpSegment(gx.version || gx.params ? xmpReduceGainMapParams(xmp.packet) : xmpReduceApple(xmp.packet));
    }
    Pass gp;
    gp.f = &plan.found;
    gp.hdr = &g;
    std::vector<KeptStretch> none;
    if (writeJPEG(in.subspan(plan.from, plan.size), plan.cleaned, none, 0, gp).failed()) return false;
    if (!gp.trailer.empty()) plan.found.trailer = plan.found.anyMetadata = true;
    return true;
}

// The primary's parts: the index written anew for the two pictures, its XMP
// reduced to the version and directory (which names the cleaned gain map's
// length) or to Apple's properties, and the Apple numbers of its EXIF.
void keepPrimaryParts(HdrPlan& plan, const jseg& mpf, const MPEntry& primary, const MPEntry& gainMap,
                      const PrimaryHeaders& headers) {
    HdrParts& h = plan.primary;
    h.role = HdrParts::Role::primary;
    h.mpf = mpf.raw.data();
    h.mpfSegment = mpfSegment(primary.attribute, gainMap.attribute);
    if (!headers.xmp.raw.empty()) {
        h.xmp = headers.xmp.raw.data();
        Bytes packet = xmpReducePrimary(headers.xmp.packet, plan.cleaned.size());
        if (packet.empty()) packet = xmpReduceApple(headers.xmp.packet);
        h.xmpSegment = xmpSegment(packet);
    }
    if (!headers.exif.empty()) h.apple = appleHdrOf(headers.exif);
}

// Looks for a gain map among the pictures the MPF segment `mpf` lists and
// cleans it. Nothing when there is none, or it cannot be cleaned: the index
// and every picture behind the primary then go as in any JPEG.
std::optional<HdrPlan> planHDR(ByteView in, const jseg& mpf) {
    if (in.size() > kMaxMPFile) return std::nullopt;
    const ByteView payload = payloadOf(mpf.raw);
    const std::vector<MPEntry> entries = mpEntries(payload);
    if (entries.size() < 2) return std::nullopt;
    // Offsets count from the TIFF header behind "MPF" 00.
    const uint64_t base = uint64_t(payload.data() - in.data()) + kMPF.size();
    XmpReadings readings;
    const PrimaryHeaders headers = primaryHeaders(in, readings);

    HdrPlan plan;
    XmpSegment gainMapXMP;
    const size_t chosen = chooseGainMap(in, entries, base, headers.xmp.gainMap, plan, gainMapXMP, readings);
    if (chosen == 0 || !cleanGainMap(in, plan, gainMapXMP)) return std::nullopt;
    keepPrimaryParts(plan, mpf, entries[0], entries[chosen], headers);
    return plan;
}

// What stays of a gain map's findings in the file's: everything but the
// orientation and the colour profile, which are the primary's to report.
void addGainMapFindings(findings& f, const findings& g) {
    findings add = g;
    add.orientation = f.orientation;
    add.colorProfile = f.colorProfile;
    add.hdr = f.hdr;
    for (bool findings::*flag :
         {&findings::gps, &findings::camera, &findings::serial, &findings::lens, &findings::owner, &findings::software,
          &findings::timestamp, &findings::thumbnail, &findings::makerNotes, &findings::uniqueID, &findings::xmp,
          &findings::iptc, &findings::credentials, &findings::comment, &findings::caption, &findings::otherExif,
          &findings::padding, &findings::trailer, &findings::anyMetadata})
        f.*flag = f.*flag || add.*flag;
}

// A pass that notes what it reads in `f`, keeping the HDR parts `hdr`, or
// else the Apple maker note's parts `apple`.
Pass noting(findings& f, const AppleHdr* apple, const HdrParts* hdr = nullptr) {
    Pass p;
    p.f = &f;
    p.hdr = hdr;
    p.apple = apple;
    return p;
}

// A Live Photo's identifier in the Apple maker note of the primary's EXIF
// (the last EXIF segment, as for the HDR numbers), which stays whether or not
// a gain map does.
AppleHdr liveIdentifier(ByteView in) {
    ByteView exif;
    eachHeader(in, [&](uint8_t marker, ByteView, ByteView p) {
        if (marker == kAPP1 && isExifPrefix(p)) exif = p.subspan(6);
    });
    return exif.empty() ? AppleHdr{} : appleHdrOf(exif).identifierOnly();
}

// The first writing, which notes what the file holds. When it finds a gain
// map at the index (`plan`), the primary is written again from the start,
// keeping its parts; and once more without them when the gain map turns out
// to stand inside the primary, which makes it none.
Error writePrimary(ByteView in, CleanOutput& out, size_t keepFrom, std::optional<HdrPlan>& plan, Pass& p,
                   const AppleHdr* live) {
    findings& f = out.found;
    p = noting(f, live);
    p.plan = &plan;
    if (Error e = writeJPEG(in, out.bytes, out.kept, keepFrom, p); e.failed() || !p.restart) return e;
    f = {};
    p = noting(f, live, &plan->primary);
    if (Error e = writeJPEG(in, out.bytes, out.kept, keepFrom, p); e.failed()) return e;
    const size_t primaryEnd = in.size() - p.trailer.size();
    if (plan->from >= primaryEnd) return {};
    plan.reset();
    f = {};
    p = noting(f, live);
    return writeJPEG(in, out.bytes, out.kept, keepFrom, p);
}

// The orientation segment goes in front of the tables, but an EXIF segment
// may follow them, and the last valid orientation counts: when the one
// written is not the file's, the file is written again for it.
Error writeForOrientation(ByteView in, CleanOutput& out, size_t keepFrom, const std::optional<HdrPlan>& plan, Pass& p) {
    const int orientation = out.found.orientation;
    const AppleHdr apple = plan ? plan->primary.apple : p.apple ? *p.apple : AppleHdr{};
    if (sameOrientationOutput(p.orientation, orientation, apple)) return {};
    Pass again;
    again.orientation = orientation;
    again.hdr = p.hdr;
    again.apple = p.apple;
    if (Error e = writeJPEG(in, out.bytes, out.kept, keepFrom, again); e.failed()) return e;
    p.trailer = again.trailer;
    p.mpfIndex = again.mpfIndex;
    p.mpfPos = again.mpfPos;
    return {};
}

// Writes the cleaned gain map behind the primary, the index's sizes and
// offset now known, and adds what it held to the file's findings. Whether
// anything behind the primary's end of image went all the same: a gain map
// that does not follow it right away, or data behind the gain map.
bool appendGainMap(ByteView in, const HdrPlan& plan, const Pass& p, CleanOutput& out) {
    findings& f = out.found;
    const size_t primarySize = cleanedSize(out);
    patchMPF(out.bytes.data() + p.mpfIndex, uint32_t(primarySize), uint32_t(plan.cleaned.size()),
             uint32_t(primarySize - (p.mpfPos + kMPFTIFF)));
    append(out.bytes, plan.cleaned);
    addGainMapFindings(f, plan.found);
    f.hdr = true;
    if (plan.others) f.thumbnail = f.anyMetadata = true;
    const size_t trailerStart = in.size() - p.trailer.size();
    return plan.from > trailerStart || plan.from + plan.size < in.size();
}

}  // namespace

bool isOwnMPF(ByteView payload) {
    const std::vector<MPEntry> e = mpEntries(payload);
    if (e.size() != 2) return false;
    // Equal but for the three numbers patched in.
    Bytes own = mpfSegment(e[0].attribute, e[1].attribute);
    patchMPF(own.data(), e[0].size, e[1].size, e[1].offset);
    const ByteView tail = ByteView(own).subspan(4);
    return std::equal(payload.begin(), payload.end(), tail.begin(), tail.end());
}

CleanOutput cleanJPEG(ByteView in, Bytes room, size_t keepFrom) {
    CleanOutput out;
    out.bytes = std::move(room);
    std::optional<HdrPlan> plan;
    Pass p;
    const AppleHdr live = liveIdentifier(in);
    if (Error e = writePrimary(in, out, keepFrom, plan, p, &live); e.failed()) return cleanFailure(e);
    if (Error e = writeForOrientation(in, out, keepFrom, plan, p); e.failed()) return cleanFailure(e);
    // Nothing after the end of image is written (appended data, the further
    // pictures of a multi-picture file) but a gain map.
    bool dropped = !p.trailer.empty();
    if (plan && p.mpfIndex != SIZE_MAX) dropped = appendGainMap(in, *plan, p, out);
    if (dropped) out.found.trailer = out.found.anyMetadata = true;
    return out;
}

}  // namespace brisdal::clean
