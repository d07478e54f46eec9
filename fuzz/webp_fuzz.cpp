// Cleans arbitrary bytes as WebP. Besides the sanitizers it checks what the
// cleaner promises about its output, and aborts when a promise is broken:
// a RIFF size that matches, chunks that end exactly at the end with zero pad
// bytes, only the chunks that draw the picture besides our own
// orientation-only "EXIF" (announced in "VP8X"), animation frames that hold
// only their picture and end where their chunks do, and a second cleaning
// that changes nothing.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "formats/cleaners.h"
#include "formats/exif.h"
#include "fuzz_check.h"
#include "heap_watch.h"

using namespace brisdal;
using namespace brisdal::clean;

namespace {

bool isOneOf(ByteView id, std::initializer_list<const char*> ids) {
    for (const char* k : ids) {
        if (std::memcmp(id.data(), k, 4) == 0) return true;
    }
    return false;
}

// An animation frame: a 16-byte header, then the frame's picture chunks,
// each padded with a zero, up to its very end.
void checkFrame(ByteView frame) {
    check(frame.size() >= 16);
    Reader r(frame.subspan(16));
    while (!r.atEnd()) {
        check(r.remaining() >= 8);
        ByteView id = r.bytes(4);
        uint32_t n = r.le32();
        check(r.has(n + uint64_t{n & 1}));
        r.skip(n);
        if (n & 1) check(r.u8() == 0);
        check(isOneOf(id, {"VP8 ", "VP8L", "ALPH"}));
    }
}

void checkStructure(ByteView out, const findings& f) {
    check(out.size() >= 12 && std::memcmp(out.data(), "RIFF", 4) == 0 && std::memcmp(out.data() + 8, "WEBP", 4) == 0);
    Reader r(out);
    r.skip(4);
    check(r.le32() == out.size() - 8);
    r.skip(4);
    int chunks = 0, ownExif = 0, flagBytes = 0;
    uint8_t firstFlags = 0;
    while (!r.atEnd()) {
        check(r.remaining() >= 8);
        ByteView id = r.bytes(4);
        uint32_t n = r.le32();
        check(r.has(n + uint64_t{n & 1}));
        ByteView data = r.bytes(n);
        if (n & 1) check(r.u8() == 0);
        ++chunks;
        check(isOneOf(id, {"VP8 ", "VP8L", "VP8X", "ALPH", "ANIM", "ANMF", "ICCP", "EXIF"}));
        if (std::memcmp(id.data(), "ANMF", 4) == 0) checkFrame(data);
        if (std::memcmp(id.data(), "VP8X", 4) == 0 && !data.empty()) {
            check((data[0] & 0x04) == 0);
            if (flagBytes++ == 0) firstFlags = data[0];
        }
        if (std::memcmp(id.data(), "EXIF", 4) == 0) {
            check(carried(f));
            Bytes own = minimalOrientationTIFF(f.orientation);
            check(std::equal(own.begin(), own.end(), data.begin(), data.end()));
            ++ownExif;
        }
    }
    check(chunks > 0);
    check(ownExif == (carried(f) ? 1 : 0));
    // A carried orientation must be announced, or readers would not look.
    if (ownExif) check(flagBytes > 0 && (firstFlags & 0x08));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const fuzz::HeapWatch heap(size);
    CleanOutput o = cleanWebP(ByteView(data, size));
    checkKeeping(cleanWebP, ByteView(data, size), o);
    if (o.err.failed()) {
        checkRefusal(o);
        return 0;
    }
    checkStructure(o.bytes, o.found);

    findings want;
    want.orientation = carried(o.found) ? o.found.orientation : 0;
    want.colorProfile = o.found.colorProfile;
    check(checkCleanAgain(cleanWebP, o.bytes) == want);
    return 0;
}
