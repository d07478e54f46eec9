// Cleans arbitrary bytes as a video. Besides the sanitizers it checks what
// the cleaner promises, and aborts when a promise is broken: a refusal
// leaves nothing; a cleaned file has the input's length and the same
// top-level boxes at the same places, each of its own kind or emptied into
// a "free" box of its size; the plan's patches are in order, apart and
// inside the file, and the copy differs from the input only under them; a
// second cleaning succeeds, changes nothing and names nothing but the
// rotation it keeps.
#include <cstring>
#include <vector>

#include "formats/movie/movie.h"
#include "fuzz_check.h"
#include "heap_watch.h"
#include "pipeline/report.h"

using namespace brisdal;
using namespace brisdal::clean;

namespace {

uint64_t be(const uint8_t* p, int n) {
    uint64_t v = 0;
    for (int i = 0; i < n; ++i) v = v << 8 | p[i];
    return v;
}

struct top {
    uint64_t start, end;
    uint32_t type;
};

bool printable(const uint8_t* t) {
    for (int i = 0; i < 4; ++i) {
        if ((t[i] < 0x20 || t[i] > 0x7E) && t[i] != 0xA9) return false;
    }
    return true;
}

// The top-level boxes as a reader of our own sees them, as far as they fit
// and have a type of four characters (bytes after the file, zeroed, do not).
std::vector<top> topBoxes(ByteView b) {
    std::vector<top> out;
    for (uint64_t at = 0; b.size() - at >= 8 && printable(b.data() + at + 4);) {
        uint64_t n = be(b.data() + at, 4);
        if (n == 1) {
            if (b.size() - at < 16) break;
            n = be(b.data() + at + 8, 8);
        }
        // A size of 0 ("to the end") makes a box only of the kinds a movie
        // has at its top; the check stops there rather than tell them apart.
        if (n < 8 || n > b.size() - at) break;
        out.push_back({at, at + n, uint32_t(be(b.data() + at + 4, 4))});
        at += n;
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const fuzz::HeapWatch heap(size);
    const ByteView in(data, size);
    CleanOutput o = cleanMovie(in);
    checkKeeping(cleanMovie, in, o);
    if (o.err.failed()) {
        checkRefusal(o);
        return 0;
    }
    check(o.bytes.size() == size);

    const moviePlan plan = planMovie(
        [in](uint64_t at, uint8_t* p, size_t n) {
            if (at > in.size() || n > in.size() - at) return false;
            std::memcpy(p, in.data() + at, n);
            return true;
        },
        size);
    check(plan.err.ok() && plan.found == o.found);
    std::vector<bool> patched(size, false);
    uint64_t last = 0;
    for (const moviePatch& p : plan.patches) {
        check(p.at >= last && p.size() <= size - p.at);
        for (uint64_t i = p.at; i < p.at + p.size(); ++i) patched[i] = true;
        last = p.at + p.size();
    }
    for (size_t i = 0; i < size; ++i) check(patched[i] || o.bytes[i] == data[i]);

    const std::vector<top> before = topBoxes(in), after = topBoxes(o.bytes);
    check(before.size() == after.size());
    for (size_t i = 0; i < before.size(); ++i) {
        check(before[i].start == after[i].start && before[i].end == after[i].end);
        check(before[i].type == after[i].type || std::memcmp(o.bytes.data() + after[i].start + 4, "free", 4) == 0);
    }

    const findings again = checkCleanAgain(cleanMovie, o.bytes);
    check(labels(again).empty());
    return 0;
}
