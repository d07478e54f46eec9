// The whole JPEG cleaner. On success the output must split again exactly as
// written, hold no metadata but the kept headers and the orientation segment,
// carry every other segment of the input unchanged and in order, and be a
// fixed point of the cleaner. When an HDR gain map was kept, the parts kept
// for it must hold nothing but what the cleaner writes itself or the checked
// ISO segments, and the index must point at the gain map as written.
#include <algorithm>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "formats/cleaners.h"
#include "formats/exif.h"
#include "formats/jpeg/jpeg.h"
#include "formats/xmp.h"
#include "formats/xmp_gainmap.h"
#include "fuzz_check.h"
#include "heap_watch.h"

using namespace brisdal;
using namespace brisdal::clean;

namespace {

// The markers that code a picture: frame headers and tables (0xC8 is
// reserved), restart and temporary markers, start and end of image and of
// scan, and JPEG-LS. Every other code is dropped like an application segment.
bool coding(uint8_t m) {
    return (m >= 0xC0 && m <= 0xCF && m != 0xC8) || (m >= 0xD0 && m <= 0xDF) || m == 0xF7 || m == 0xF8 || m == 0x01;
}
bool isMeta(uint8_t m) { return !coding(m); }

bool same(ByteView a, ByteView b) { return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin()); }

bool lengthless(uint8_t m) { return m == 0x01 || (m >= 0xD0 && m <= 0xD7); }

bool startsWith(ByteView b, std::string_view s) { return textOf(b).starts_with(s); }

constexpr std::string_view kXMP("http://ns.adobe.com/xap/1.0/\0", 29);

constexpr uint8_t kDNL = 0xDC;

// The bytes of the records that are no metadata. Length-less markers in a
// row count as one: once the metadata between them is gone, the split reads
// them as one run. A number of lines counts by its marker code: it keeps
// only its fixed form, or goes when too short for it.
std::vector<Bytes> nonMeta(const JpegParse& p) {
    std::vector<Bytes> out;
    bool run = false;
    for (const jseg& s : p.segs) {
        if (isMeta(s.marker) || s.marker == kDNL) continue;
        if (!(run && lengthless(s.marker))) out.emplace_back();
        append(out.back(), s.raw);
        run = lengthless(s.marker);
    }
    return out;
}

// A kept segment of an HDR picture: the cleaner's own XMP, or an ISO segment
// of the picture's kind.
bool hdrSegment(const jseg& s, bool primary) {
    const ByteView pl = jpegPayload(s.raw);
    if (s.marker == 0xE1) return startsWith(pl, kXMP) && isOwnXMP(pl.subspan(kXMP.size()));
    if (s.marker != 0xE2) return false;
    if (primary && isOwnMPF(pl)) return true;
    return isoGainMapSegment(pl) == (primary ? IsoGainMap::version : IsoGainMap::metadata);
}

uint32_t be32At(ByteView b, size_t at) {
    return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
}

// The gain map behind the primary: an index of the two pictures whose
// numbers fit the file, and a picture with only the segments kept for it.
void checkGainMap(const Bytes& out, const JpegParse& primary) {
    check(!primary.trailer.empty());
    const size_t primarySize = out.size() - primary.trailer.size();
    int indexes = 0;
    for (const jseg& s : primary.segs) {
        const ByteView pl = jpegPayload(s.raw);
        if (s.marker != 0xE2 || !isOwnMPF(pl)) continue;
        ++indexes;
        // "MPF" 00, TIFF header at 4; entries at TIFF + 50: attribute, size, offset.
        const size_t base = size_t(pl.data() - out.data()) + 4;
        check(be32At(pl, 4 + 50 + 4) == primarySize && be32At(pl, 4 + 50 + 8) == 0);
        check(be32At(pl, 4 + 66 + 4) == primary.trailer.size() && base + be32At(pl, 4 + 66 + 8) == primarySize);
    }
    check(indexes == 1);
    const JpegParse g = parseJPEG(primary.trailer);
    check(g.err.ok() && g.trailer.empty());
    for (const jseg& s : g.segs) {
        if (!isMeta(s.marker)) continue;
        check(keepJPEGMeta(s.marker, s.raw).keep || hdrSegment(s, false));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const fuzz::HeapWatch heap(size);
    const ByteView in(data, size);
    const CleanOutput o = cleanJPEG(in);
    checkKeeping(cleanJPEG, in, o);
    if (o.err.failed()) {
        checkRefusal(o);
        return 0;
    }
    const JpegParse p = parseJPEG(o.bytes);
    const bool hdr = o.found.hdr;
    check(p.err.ok() && p.trailer.empty() != hdr);
    const Bytes orient = orientationSegment(o.found.orientation);
    for (const jseg& s : p.segs) {
        if (s.marker == 0xFE || s.marker == 0xED) abort();
        if (hdr && hdrSegment(s, true)) continue;
        if (s.marker == 0xE1) {
            // Without a gain map, only the orientation; with one, the
            // orientation beside the Apple numbers the cleaner writes.
            const ByteView pl = jpegPayload(s.raw);
            int own = 0;
            const bool ok = (o.found.orientation >= 2 && same(s.raw, orient)) ||
                            (hdr && isExifPrefix(pl) && isOwnTIFF(pl.subspan(6), own) &&
                             same(s.raw, orientationSegment(own, appleHdrOf(pl.subspan(6)))));
            check(ok);
            continue;
        }
        if (isMeta(s.marker) && !keepJPEGMeta(s.marker, s.raw).keep) abort();
        if (s.marker == kDNL) {
            // Behind any fill bytes: ff dc 00 04 and the number.
            const ByteView b = s.raw.last(std::min<size_t>(6, s.raw.size()));
            check(b.size() == 6 && b[1] == kDNL && b[2] == 0x00 && b[3] == 0x04);
        }
    }
    if (hdr) checkGainMap(o.bytes, p);
    // Tables, frame headers and scans pass through untouched.
    const JpegParse q = parseJPEG(in);
    if (nonMeta(q) != nonMeta(p)) abort();
    // Trailer reported whenever something behind the end of image went.
    if (!hdr && o.found.trailer != !q.trailer.empty()) abort();
    if (hdr && q.trailer.empty()) abort();

    checkCleanAgain(cleanJPEG, o.bytes);
    return 0;
}
