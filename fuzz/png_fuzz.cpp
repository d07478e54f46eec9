// Cleans arbitrary bytes as PNG. Besides the sanitizers it checks what the
// cleaner promises about its output, and aborts when a promise is broken:
// the output is a well-formed chunk sequence ending at IEND, holds no chunk
// that is dropped (only our own orientation-only eXIf) and no GIF
// application block that is XMP, and cleaning it
// again changes nothing and finds nothing but what is kept on purpose.
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "formats/cleaners.h"
#include "formats/exif.h"
#include "fuzz_check.h"
#include "heap_watch.h"

using namespace brisdal;
using namespace brisdal::clean;

namespace {

bool contains(ByteView data, std::string_view part) {
    return std::search(data.begin(), data.end(), part.begin(), part.end()) != data.end();
}

bool keptType(ByteView t, ByteView data) {
    static const char* kKept[] = {"acTL", "bKGD", "cHRM", "cICP", "cLLi", "fcTL", "fdAT", "gAMA",
                                  "gIFg", "gIFt", "gIFx", "hIST", "iCCP", "mDCv", "oFFs", "pCAL",
                                  "pHYs", "sBIT", "sCAL", "sPLT", "sRGB", "tRNS"};
    if (t[0] >= 'A' && t[0] <= 'Z') return true;
    if (std::memcmp(t.data(), "gIFx", 4) == 0 &&
        (contains(data.first(std::min<size_t>(data.size(), 11)), "XMP DataXMP") || contains(data, "<?xpacket") ||
         contains(data, "xmpmeta")))
        return false;
    return std::any_of(std::begin(kKept), std::end(kKept),
                       [&](const char* k) { return std::memcmp(t.data(), k, 4) == 0; });
}

void checkStructure(ByteView out, const findings& f) {
    static const uint8_t sig[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    check(out.size() >= 20 && std::memcmp(out.data(), sig, 8) == 0);
    Reader r(out);
    r.skip(8);
    bool ended = false;
    int ownChunks = 0;
    while (!r.atEnd()) {
        check(!ended);  // nothing after IEND
        check(r.remaining() >= 12);
        uint32_t n = r.be32();
        ByteView type = r.bytes(4);
        check(r.has(uint64_t{n} + 4));
        ByteView data = r.bytes(n);
        uint32_t crc = r.be32();
        if (std::memcmp(type.data(), "IEND", 4) == 0) ended = true;
        if (keptType(type, data)) continue;
        // The only dropped type allowed back in: the orientation we carry.
        check(std::memcmp(type.data(), "eXIf", 4) == 0 && carried(f));
        Bytes own = minimalOrientationTIFF(f.orientation);
        check(std::equal(own.begin(), own.end(), data.begin(), data.end()));
        check(crc == crc32(crc32(0, type.data(), 4), data.data(), static_cast<uInt>(data.size())));
        ++ownChunks;
    }
    check(ended);
    check(ownChunks == (carried(f) ? 1 : 0));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const fuzz::HeapWatch heap(size);
    ByteView in(data, size);
    CleanOutput o = cleanPNG(in);
    checkKeeping(cleanPNG, in, o);
    if (o.err.failed()) {
        checkRefusal(o);
        return 0;
    }
    checkStructure(o.bytes, o.found);
    // Nothing dropped and no orientation written: the file must be untouched.
    if (!o.found.anyMetadata && !carried(o.found))
        check(std::equal(o.bytes.begin(), o.bytes.end(), in.begin(), in.end()));

    findings want;
    want.orientation = carried(o.found) ? o.found.orientation : 0;
    want.colorProfile = o.found.colorProfile;
    check(checkCleanAgain(cleanPNG, o.bytes) == want);
    return 0;
}
