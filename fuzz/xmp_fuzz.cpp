// The XMP keyword scan on arbitrary bytes, including invalid UTF-8.
#include <cstdlib>

#include "clean/exif.h"
#include "clean/xmp.h"
#include "heap_watch.h"

using namespace brisdal;
using namespace brisdal::clean;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const fuzz::HeapWatch heap(size);
    findings f;
    f.orientation = 4;
    noteXMP(ByteView(data, size), f);
    if (!f.xmp || !f.anyMetadata || f.orientation != 4 || f.colorProfile) abort();
    if (f.caption || f.comment || f.thumbnail || f.makerNotes || f.iptc || f.trailer || f.otherExif) abort();
    return 0;
}
