// Decodes arbitrary bytes as an "iloc" payload. A table returned without
// error is walked again against the input, field by field with the widths the
// header names, and must match it exactly and fit inside it; it must also
// keep the limits (items, extents) and hold no data reference. A failure
// leaves an empty table.
#include <cstdlib>
#include <vector>

#include "formats/cleaners.h"
#include "formats/heif/heif_boxes.h"
#include "fuzz_check.h"
#include "heap_watch.h"

using namespace brisdal;
using namespace brisdal::clean;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const fuzz::HeapWatch heap(size);
    const ByteView in(data, size);
    std::vector<ilocItem> items;
    Error err = parseILOC(in, items);
    if (err.failed()) {
        check(err.is(errHEIFUnsafe) && items.empty());
        return 0;
    }
    check(size >= 8);
    Reader r(in);
    const uint8_t version = r.u8();
    r.skip(3);
    const uint8_t a = r.u8(), b = r.u8();
    const unsigned offsetSize = a >> 4, lengthSize = a & 15, baseSize = b >> 4, indexSize = b & 15;
    check(offsetSize <= 8 && lengthSize <= 8 && baseSize <= 8 && indexSize <= 8);
    const bool wide = version >= 2, hasMethod = version == 1 || version == 2;
    check(items.size() == (wide ? r.be32() : r.be16()));
    check(items.size() <= kHEIFMaxEntries);

    size_t extents = 0;
    for (const ilocItem& it : items) {
        check(it.id == (wide ? r.be32() : r.be16()));
        if (hasMethod) {
            check(it.method == (r.be16() & 15));
        } else {
            check(it.method == 0);
        }
        check(it.dref == 0 && r.be16() == 0);
        check(it.base == r.beN(baseSize));
        check(it.extents.size() == r.be16());
        for (const ilocExtent& e : it.extents) {
            if (hasMethod) r.beN(indexSize);
            check(e.offset == r.beN(offsetSize));
            check(e.length == r.beN(lengthSize));
        }
        extents += it.extents.size();
    }
    check(r.ok());
    check(extents <= kHEIFMaxExtents);
    return 0;
}
