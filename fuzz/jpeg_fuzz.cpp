// The whole JPEG cleaner. On success the output must split again exactly as
// written, hold no metadata but the kept headers and the orientation segment,
// carry every other segment of the input unchanged and in order, and be a
// fixed point of the cleaner.
#include <algorithm>
#include <cstdlib>
#include <vector>

#include "clean/cleaners.h"
#include "clean/jpeg.h"
#include "fuzz_check.h"
#include "heap_watch.h"

using namespace brisdal;
using namespace brisdal::clean;

namespace {

bool isMeta(uint8_t m) { return (m >= 0xE0 && m <= 0xEF) || m == 0xFE; }

bool same(ByteView a, ByteView b) { return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin()); }

bool lengthless(uint8_t m) { return m == 0x01 || (m >= 0xD0 && m <= 0xD7); }

// The bytes of the records that are no metadata. Length-less markers in a
// row count as one: once the metadata between them is gone, the split reads
// them as one run.
std::vector<Bytes> nonMeta(const JpegParse& p) {
    std::vector<Bytes> out;
    bool run = false;
    for (const jseg& s : p.segs) {
        if (isMeta(s.marker)) continue;
        if (!(run && lengthless(s.marker))) out.emplace_back();
        append(out.back(), s.raw);
        run = lengthless(s.marker);
    }
    return out;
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
    if (p.err.failed() || !p.trailer.empty()) abort();
    const Bytes orient = orientationSegment(o.found.orientation);
    for (const jseg& s : p.segs) {
        if (s.marker == 0xFE || s.marker == 0xED) abort();
        if (s.marker == 0xE1 && !(o.found.orientation >= 2 && same(s.raw, orient))) abort();
        if (isMeta(s.marker) && !keepJPEGMeta(s.marker, s.raw).keep && s.marker != 0xE1) abort();
    }
    // Tables, frame headers and scans pass through untouched.
    const JpegParse q = parseJPEG(in);
    if (nonMeta(q) != nonMeta(p)) abort();
    // Trailer reported exactly when present.
    if (o.found.trailer != !q.trailer.empty()) abort();

    checkCleanAgain(cleanJPEG, o.bytes);
    return 0;
}
