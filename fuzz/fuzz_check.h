#pragma once
// The checks the cleaner targets share besides the sanitizers. A broken
// promise aborts, so libFuzzer keeps the input that broke it.
#include <cstdlib>

#include "formats/cleaners.h"

namespace brisdal::clean {

inline void check(bool ok) {
    if (!ok) abort();
}

// A refused file leaves nothing behind: no bytes and no findings.
inline void checkRefusal(const CleanOutput& o) { check(o.bytes.empty() && o.found == findings{}); }

// A cleaned file is a fixed point: cleaning it again succeeds and changes
// nothing. Gives what the second pass found.
inline findings checkCleanAgain(CleanOutput (*clean)(ByteView, Bytes, size_t), const Bytes& once) {
    const CleanOutput again = clean(once, {}, 0);
    check(again.err.ok());
    check(again.bytes == once);
    return again.found;
}

// Asked to keep stretches of the input, however short, a cleaner writes the
// same file, finds the same and fails the same; what it keeps is in order and
// inside the input.
inline void checkKeeping(CleanOutput (*clean)(ByteView, Bytes, size_t), ByteView in, const CleanOutput& copied) {
    const CleanOutput kept = clean(in, {}, 1);
    check(kept.err.failed() == copied.err.failed() && kept.err.text() == copied.err.text());
    check(kept.found == copied.found);
    check(joined(kept, in) == copied.bytes);
    size_t at = 0;
    for (const KeptStretch& k : kept.kept) {
        check(k.at >= at && k.at <= kept.bytes.size() && k.size >= 1 && k.from + k.size <= in.size());
        at = k.at;
    }
}

// An orientation the cleaners write back (1 needs no entry).
inline bool carried(const findings& f) { return f.orientation >= 2 && f.orientation <= 8; }

}  // namespace brisdal::clean
