// The TIFF/EXIF walker on arbitrary bytes: it must stay inside the input,
// end, and set only the flags an EXIF block can set.
#include <cstdlib>

#include "formats/exif.h"
#include "heap_watch.h"

using namespace brisdal;
using namespace brisdal::clean;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const fuzz::HeapWatch heap(size);
    findings f;
    parseTIFF(ByteView(data, size), f);
    if (f.orientation < 0 || f.orientation > 8) abort();
    if (f.xmp || f.iptc || f.comment || f.trailer || f.colorProfile) abort();
    // Every flag comes from an entry, and every entry read sets anyMetadata.
    findings none;
    none.orientation = f.orientation;
    if (!f.anyMetadata && f != none) abort();
    return 0;
}
