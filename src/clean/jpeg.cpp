// The JPEG cleaner: splits the file into marker segments, notes what the
// metadata segments hold, and writes the file again from the same segments
// without them. Scan data and tables pass through byte for byte.
#include "clean/jpeg.h"

#include <bit>
#include <cstring>
#include <string_view>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "clean/batch_memory.h"
#include "clean/cleaners.h"
#include "clean/exif.h"
#include "clean/xmp.h"
#include "core/fields.h"

namespace brisdal::clean {
namespace {

using namespace std::string_view_literals;

// Marker codes (the byte after 0xFF).
constexpr uint8_t kTEM = 0x01;
constexpr uint8_t kRST0 = 0xD0, kRST7 = 0xD7;
constexpr uint8_t kSOI = 0xD8, kEOI = 0xD9, kSOS = 0xDA;
constexpr uint8_t kAPP0 = 0xE0, kAPP1 = 0xE1, kAPP2 = 0xE2, kAPP13 = 0xED, kAPP14 = 0xEE, kAPP15 = 0xEF;
constexpr uint8_t kCOM = 0xFE;

bool isRST(uint8_t m) { return m >= kRST0 && m <= kRST7; }
bool isAPP(uint8_t m) { return m >= kAPP0 && m <= kAPP15; }

// Identifiers at the start of an application segment's payload.
constexpr std::string_view kJFIF = "JFIF\0"sv;
constexpr std::string_view kJFXX = "JFXX\0"sv;
constexpr std::string_view kXMP = "http://ns.adobe.com/xap/1.0/\0"sv;
constexpr std::string_view kExtendedXMP = "http://ns.adobe.com/xmp/extension/\0"sv;
constexpr std::string_view kICC = "ICC_PROFILE\0"sv;
constexpr std::string_view kMPF = "MPF\0"sv;
constexpr std::string_view kAdobe = "Adobe"sv;
// An image resource block of APP13 for resource 0x040C, the thumbnail.
constexpr std::string_view kIPTCThumbnail = "8BIM\x04\x0C"sv;

bool startsWith(ByteView payload, std::string_view id) { return textOf(payload).starts_with(id); }

// JFIF APP0 payload: 0 identifier (5), 5 version (2), 7 density units,
// 8 x density (2), 10 y density (2), 12 thumbnail width, 13 thumbnail height,
// then width * height RGB pixels. False for a payload too short to say.
bool jfifHasThumbnail(ByteView payload) {
    Reader r(payload);
    if (!r.skip(12)) return false;
    const uint8_t w = r.u8(), h = r.u8();
    return r.ok() && (w != 0 || h != 0);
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

// Moves the reader to the next 0xFF at or after its cursor that may begin a
// marker; false when no 0xFF is left. Scan data is most of a file, so this is
// the hot loop. In real pictures nearly every 0xFF is followed by a code that
// keeps the scan going: 32 bytes at a time, such pairs are passed over here
// already (the same test as endsScan), and skipScanData sees only the rest,
// fill runs among them (0xFF is a code from 0xC0 up).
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
        return uint32_t(_mm_movemask_epi8(_mm_andnot_si128(restart, high)));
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
bool skipScanData(Reader& r) {
    for (;;) {
        if (!skipToFF(r)) return false;
        const size_t run = r.pos();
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

void noteAPP0(ByteView payload, findings& f) {
    if (startsWith(payload, kJFIF)) {
        if (jfifHasThumbnail(payload)) f.thumbnail = f.anyMetadata = true;
    } else if (startsWith(payload, kJFXX)) {
        // JFIF extension segment: it exists only to carry a thumbnail.
        f.thumbnail = f.anyMetadata = true;
    }
}

void noteAPP1(ByteView payload, findings& f) {
    if (isExifPrefix(payload)) {
        Reader r(payload);
        (void)r.skip(6);
        parseTIFF(r.rest(), f);
    } else if (startsWith(payload, kXMP) || startsWith(payload, kExtendedXMP)) {
        noteXMP(payload, f);
    } else if (!payload.empty()) {
        f.makerNotes = f.anyMetadata = true;
    }
}

void noteAPP2(ByteView payload, findings& f) {
    if (startsWith(payload, kICC)) {
        f.colorProfile = true;
    } else if (startsWith(payload, kMPF)) {
        // Multi-picture index: the further pictures follow the end of image.
        f.thumbnail = f.anyMetadata = true;
    } else if (!payload.empty()) {
        f.makerNotes = f.anyMetadata = true;
    }
}

void noteAPP13(ByteView payload, findings& f) {
    f.iptc = f.anyMetadata = true;
    if (textOf(payload).find(kIPTCThumbnail) != std::string_view::npos) f.thumbnail = true;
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
    Reader r(in);
    if (in.size() < 4 || r.u8() != 0xFF || r.u8() != kSOI) return failed(errNotJPEG);
    out.segs.push_back({kSOI, in.first(2)});
    while (!r.atEnd()) {
        const size_t start = r.pos();
        // Between segments only a marker may stand.
        if (r.u8() != 0xFF) return failed(errNotJPEG);
        uint8_t code;
        do {
            if (r.atEnd()) return failed(errTruncated);
            code = r.u8();
        } while (code == 0xFF);
        auto segment = [&] { return jseg{code, in.subspan(start, r.pos() - start)}; };
        if (code == kSOI) return failed(errNotJPEG);
        if (code == kEOI) {
            out.segs.push_back(segment());
            out.trailer = r.rest();
            return out;
        }
        if (code == kTEM || isRST(code)) {
            out.segs.push_back(segment());
            continue;
        }
        // Every other marker has a big-endian length that counts itself.
        if (!r.has(2)) return failed(errTruncated);
        const uint16_t len = r.be16();
        if (len < 2 || !r.skip(len - 2)) return failed(errTruncated);
        if (code == kSOS && !skipScanData(r)) return failed(errTruncated);
        out.segs.push_back(segment());
    }
    return failed(errTruncated);
}

ByteView jpegPayload(ByteView raw) {
    // ff mm LL LL payload(LL - 2)
    Reader r(withoutFill(raw));
    if (!r.skip(2) || !r.has(2)) return {};
    const uint16_t len = r.be16();
    if (len < 2) return {};
    ByteView payload = r.bytes(len - 2);
    return r.ok() ? payload : ByteView{};
}

void noteJPEG(uint8_t marker, ByteView raw, findings& f) {
    if (!isAPP(marker) && marker != kCOM) return;
    const ByteView payload = jpegPayload(raw);
    switch (marker) {
    case kAPP0:
        noteAPP0(payload, f);
        break;
    case kAPP1:
        noteAPP1(payload, f);
        break;
    case kAPP2:
        noteAPP2(payload, f);
        break;
    case kAPP13:
        noteAPP13(payload, f);
        break;
    case kAPP14:
        if (!startsWith(payload, kAdobe) && !payload.empty()) f.makerNotes = f.anyMetadata = true;
        break;
    case kCOM:
        if (nonBlankValue(payload)) f.comment = f.anyMetadata = true;
        break;
    default:  // APP3 to APP12, APP15: maker and application data
        if (!payload.empty()) f.makerNotes = f.anyMetadata = true;
        break;
    }
}

SegmentBytes jfifWithoutThumb(ByteView raw, ByteView payload) {
    if (!jfifHasThumbnail(payload)) return SegmentBytes::view(raw);
    // ff e0 00 10, payload bytes 0..11, width 0, height 0
    std::array<uint8_t, 18> b{0xFF, kAPP0, 0x00, 0x10};
    Reader r(payload);
    const ByteView head = r.bytes(12);
    std::memcpy(b.data() + 4, head.data(), head.size());
    return SegmentBytes::owned(b);
}

KeepDecision keepJPEGMeta(uint8_t marker, ByteView raw) {
    KeepDecision d;
    if (!isAPP(marker) && marker != kCOM) return d;
    d.decided = true;
    const ByteView payload = jpegPayload(raw);
    // JFIF: decoders rely on it for the colour space and pixel aspect. ICC:
    // the colours. Adobe: tells how to read the components (RGB, YCbCr, YCCK).
    if (marker == kAPP0 && startsWith(payload, kJFIF)) {
        d.keep = true;
        d.bytes = jfifWithoutThumb(raw, payload);
    } else if ((marker == kAPP2 && startsWith(payload, kICC)) || (marker == kAPP14 && startsWith(payload, kAdobe))) {
        d.keep = true;
        d.bytes = SegmentBytes::view(raw);
    }
    return d;
}

Bytes orientationSegment(int orientation) {
    // ff e1 00 22 "Exif" 00 00, then the 26-byte TIFF structure
    Bytes b = {0xFF, kAPP1, 0x00, 0x22, 'E', 'x', 'i', 'f', 0x00, 0x00};
    append(b, minimalOrientationTIFF(orientation));
    return b;
}

JpegRebuild rebuildJPEG(const std::vector<jseg>& segs, int orientation, Bytes room) {
    JpegRebuild out;
    size_t total = 36;
    for (const jseg& s : segs) total += s.raw.size();
    out.bytes = std::move(room);
    reserveLarge(out.bytes, total);
    out.pieces.reserve(segs.size() + 1);
    auto write = [&](ByteView b) {
        append(out.bytes, b);
        out.pieces.push_back(b.size());
    };
    bool armed = turnsPicture(orientation);
    bool sawSOI = false;
    for (const jseg& s : segs) {
        if (s.marker == kSOI) {
            sawSOI = true;
            write(s.raw);
            continue;
        }
        if (isRST(s.marker)) {
            write(s.raw);
            continue;
        }
        const KeepDecision k = keepJPEGMeta(s.marker, s.raw);
        if (k.decided) {
            if (k.keep) write(k.bytes.bytes());
            continue;
        }
        // The orientation goes right behind the kept headers, in front of the
        // first table or frame header; the end of image always gets here.
        if (armed) {
            write(orientationSegment(orientation));
            armed = false;
        }
        write(s.raw);
    }
    if (!sawSOI) {
        out = JpegRebuild{};
        out.err = fail(errNotJPEG);
    }
    return out;
}

CleanOutput cleanJPEG(ByteView in, Bytes room) {
    JpegParse parsed = parseJPEG(in);
    if (parsed.err.failed()) return cleanFailure(parsed.err);
    CleanOutput out;
    findings& f = out.found;
    // Nothing after the end of image is written: appended data, or the further
    // pictures of a multi-picture file.
    if (!parsed.trailer.empty()) f.trailer = f.anyMetadata = true;
    // All segments first: an EXIF segment may follow the tables, but the
    // orientation has to be written before them.
    for (const jseg& s : parsed.segs) noteJPEG(s.marker, s.raw, f);

    JpegRebuild rebuilt = rebuildJPEG(parsed.segs, f.orientation, std::move(room));
    if (rebuilt.err.failed()) return cleanFailure(rebuilt.err);

    // Self-test: the output must split into exactly the segments written.
    // Merely splitting is not enough: with a segment gone, a scan can run on
    // into what follows it (a marker below 0xC0 or a restart marker after the
    // gap reads as scan data) and the split can then find markers, even an
    // end of image with data behind it, inside what was written as a payload.
    const JpegParse check = parseJPEG(rebuilt.bytes);
    bool same = check.err.ok() && check.segs.size() == rebuilt.pieces.size();
    for (size_t i = 0; same && i < check.segs.size(); ++i) same = check.segs[i].raw.size() == rebuilt.pieces[i];
    if (!same) return cleanFailure(fail(errNotJPEG));

    out.bytes = std::move(rebuilt.bytes);
    return out;
}

}  // namespace brisdal::clean
