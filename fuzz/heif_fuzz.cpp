// Cleans arbitrary bytes as HEIF. Besides the sanitizers it checks what the
// cleaner promises, and aborts when a promise is broken: a failure is a
// refusal with nothing left behind; a success ends where the plan's boxes
// end, changes bytes outside the "meta" box only where it planned writes,
// carries every box of "meta" it keeps unchanged (apart from planned writes)
// to where the plan says, zeroes the data of removed items, leaves every kept
// item's data the same, writes the movie's dates and user data only where
// planned, leaves no top-level box outside the kept kinds that is not an
// emptied "free" box of the input's size and no padding there that holds
// anything but zeros, and a second cleaning of its output succeeds and
// changes nothing.
#include <algorithm>
#include <cstdlib>
#include <vector>

#include "clean/cleaners.h"
#include "clean/heif_clean.h"
#include "clean/heif_movie.h"
#include "fuzz_check.h"
#include "heap_watch.h"

using namespace brisdal;
using namespace brisdal::clean;

namespace {

ByteView bytesOf(ByteView b, span s) { return b.subspan(size_t(s.start), size_t(s.end - s.start)); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const fuzz::HeapWatch heap(size);
    const ByteView in(data, size);
    CleanOutput o = cleanHEIF(in);
    checkKeeping(cleanHEIF, in, o);
    heifPlan plan;
    Error planned = planHEIF(in, plan);
    if (o.err.failed()) {
        check(o.err.is(errNotHEIF) || o.err.is(errHEIFUnsafe));
        checkRefusal(o);
        return 0;
    }
    check(planned.ok());
    check(plan.tail >= 0 && uint64_t(plan.tail) <= size);
    check(o.bytes.size() == size_t(plan.tail));
    check(o.found.anyMetadata || plan.removedItems.empty());
    check(o.found.anyMetadata || plan.emptied.empty());
    // Hidden bytes: after the last box, or in padding that is emptied.
    bool hiddenInPadding = false;
    check(plan.rebuild.has_value() == !plan.removedItems.empty());

    // Input positions the plan writes.
    std::vector<bool> writable(size, false);
    auto allow = [&](span s) {
        check(s.start >= 0 && s.start <= s.end && s.end <= plan.tail);
        for (int64_t i = s.start; i < s.end; ++i) writable[size_t(i)] = true;
    };
    for (const region& r : plan.regions) {
        if (!r.clean) allow(r.at);
    }
    for (span run : plan.emptied) {
        allow(run);
        // Each box of the run: the size fields stay, the type reads "free"
        // (padding keeps its own), the payload is zero.
        const int64_t at = outputAt(plan, run);
        check(at >= 0);
        const uint8_t* out = o.bytes.data() + (at - run.start);
        heifBox b;
        for (size_t pos = size_t(run.start); pos < size_t(run.end); pos = b.end) {
            check(readBox(in, pos, size_t(run.end), b).ok());
            const bool padding = b.type == "free" || b.type == "skip";
            check(std::equal(out + b.start, out + b.start + 4, data + b.start));
            check(std::equal(out + b.start + 4, out + b.start + 8, padding ? data + b.start + 4 : (const uint8_t*)"free"));
            check(std::equal(out + b.start + 8, out + b.payload, data + b.start + 8));
            for (size_t i = b.payload; i < b.end; ++i) {
                check(out[i] == 0);
                hiddenInPadding |= padding && data[i] != 0;
            }
        }
    }
    check(o.found.trailer == (uint64_t(plan.tail) < size || hiddenInPadding));
    std::vector<span> zeroed;
    findings movie;
    check(planHEIFMovie(in, plan, zeroed, movie).ok());
    for (span s : zeroed) allow(s);
    for (span s : plan.removedData) allow(s);

    span meta{0, 0};
    if (plan.rebuild) {
        meta = plan.rebuild->meta;
        check(meta.start >= 0 && meta.end <= plan.tail);
        check(plan.rebuild->bytes.size() == size_t(meta.end - meta.start));
        for (const movedSpan& m : plan.rebuild->moved) {
            check(m.from.start >= meta.start && m.from.end <= meta.end);
            check(m.to >= meta.start && m.to + (m.from.end - m.from.start) <= meta.end);
            for (int64_t k = 0; k < m.from.end - m.from.start; ++k) {
                const size_t i = size_t(m.from.start + k);
                if (!writable[i]) check(o.bytes[size_t(m.to + k)] == data[i]);
            }
        }
    }
    for (size_t i = 0; i < size_t(plan.tail); ++i) {
        if (int64_t(i) >= meta.start && int64_t(i) < meta.end) continue;
        if (o.bytes[i] != data[i]) check(writable[i]);
    }
    for (span s : plan.removedData) {
        const int64_t at = outputAt(plan, s);
        check(at >= 0);
        for (int64_t k = 0; k < s.end - s.start; ++k) check(o.bytes[size_t(at + k)] == 0);
    }

    // Every top-level box of the output is of a kept kind.
    for (size_t pos = 0; o.bytes.size() - pos >= 8;) {
        heifBox b;
        check(readBox(o.bytes, pos, o.bytes.size(), b).ok());
        check(isKeptTopLevel(b.type));
        if (b.type == "free" || b.type == "skip")
            check(std::all_of(o.bytes.begin() + ptrdiff_t(b.payload), o.bytes.begin() + ptrdiff_t(b.end),
                              [](uint8_t c) { return c == 0; }));
        pos = b.end;
    }

    // The output's own plan finds the kept pictures where they were, byte
    // for byte, and nothing more to remove.
    heifPlan after;
    check(planHEIF(o.bytes, after).ok());
    check(after.removedItems.empty() && after.tail == int64_t(o.bytes.size()));
    check(after.others.size() == plan.others.size());
    for (size_t k = 0; k < plan.others.size(); ++k) {
        const ByteView a = bytesOf(in, plan.others[k]), b = bytesOf(o.bytes, after.others[k]);
        check(a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin()));
    }

    // What is left is at most an orientation entry of our own making.
    findings rest = checkCleanAgain(cleanHEIF, o.bytes);
    rest.anyMetadata = false;
    rest.orientation = 0;
    check(rest == findings{});
    return 0;
}
