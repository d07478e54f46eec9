// The XMP keyword scan on arbitrary bytes, including invalid UTF-8; and the
// gain-map reducers: what they write is their own, reduces to itself, pads
// to any larger length, and holds nothing but printable ASCII (values are
// numbers and fixed words, never text taken from the input).
#include <cstdlib>
#include <string_view>

#include "formats/exif.h"
#include "formats/xmp.h"
#include "formats/xmp_gainmap.h"
#include "heap_watch.h"

using namespace brisdal;
using namespace brisdal::clean;

namespace {

void check(bool ok) {
    if (!ok) abort();
}

void checkReduced(const Bytes& r, Bytes (*again)(const Bytes&)) {
    if (r.empty()) return;
    check(isOwnXMP(r));
    check(again(r) == r);
    // The wrapper's byte-order mark is the only non-ASCII the writer uses.
    static constexpr std::string_view kWrapper = "<?xpacket begin=\"\xEF\xBB\xBF\"";
    const std::string_view t = textOf(r);
    for (char ch : t.starts_with(kWrapper) ? t.substr(kWrapper.size()) : t) {
        const uint8_t c = uint8_t(ch);
        check(c == '\n' || (c >= 0x20 && c < 0x7F));
    }
    Bytes padded = r;
    check(padXMP(padded, r.size() + 37) && padded.size() == r.size() + 37 && isOwnXMP(padded));
    check(again(padded) == r);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const fuzz::HeapWatch heap(size);
    const ByteView in(data, size);
    findings f;
    f.orientation = 4;
    noteXMP(in, f);
    if (!f.xmp || !f.anyMetadata || f.orientation != 4 || f.colorProfile) abort();
    if (f.caption || f.comment || f.thumbnail || f.makerNotes || f.iptc || f.trailer || f.otherExif) abort();

    const XmpGainMap g = xmpGainMap(in);
    const uint64_t length = size * 7 + 1;
    const Bytes primary = xmpReducePrimary(in, length);
    check(primary.empty() == !(g.version || g.directory));
    checkReduced(primary, [](const Bytes& b) {
        return xmpReducePrimary(b, xmpGainMap(b).gainMapLength ? xmpGainMap(b).gainMapLength : 1);
    });
    const Bytes params = xmpReduceGainMapParams(in);
    check(params.empty() == !(g.version || g.params));
    checkReduced(params, [](const Bytes& b) { return xmpReduceGainMapParams(b); });
    const Bytes apple = xmpReduceApple(in);
    check(apple.empty() == !g.apple);
    checkReduced(apple, [](const Bytes& b) { return xmpReduceApple(b); });
    return 0;
}
