// Cleans arbitrary bytes as HEIF. Besides the sanitizers it checks what the
// in-place cleaner promises, and aborts when a promise is broken: a failure
// is a refusal with nothing left behind; a success has the input's length,
// changes bytes only inside the metadata writes it planned, and a second
// cleaning of its output succeeds and changes nothing.
#include <cstdlib>
#include <vector>

#include "clean/cleaners.h"
#include "clean/heif_clean.h"
#include "fuzz_check.h"
#include "heap_watch.h"

using namespace brisdal;
using namespace brisdal::clean;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const fuzz::HeapWatch heap(size);
    const ByteView in(data, size);
    CleanOutput o = cleanHEIF(in);
    heifPlan plan;
    Error planned = planHEIF(in, plan);
    if (o.err.failed()) {
        check(o.err.is(errNotHEIF) || o.err.is(errHEIFUnsafe));
        checkRefusal(o);
        return 0;
    }
    check(planned.ok());
    check(o.bytes.size() == size);

    std::vector<bool> writable(size, false);
    auto allow = [&](span s) {
        check(s.start >= 0 && s.start <= s.end && uint64_t(s.end) <= size);
        for (int64_t i = s.start; i < s.end; ++i) writable[size_t(i)] = true;
    };
    for (const region& r : plan.regions) {
        if (!r.clean) allow(r.at);
    }
    for (span s : plan.uuidSpans) allow(s);
    for (size_t i = 0; i < size; ++i) {
        if (o.bytes[i] != data[i]) check(writable[i]);
    }

    // What is left is at most an orientation entry of our own making.
    findings rest = checkCleanAgain(cleanHEIF, o.bytes);
    rest.anyMetadata = false;
    rest.orientation = 0;
    check(rest == findings{});
    return 0;
}
