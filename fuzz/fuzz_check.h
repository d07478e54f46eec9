#pragma once
// The checks the cleaner targets share besides the sanitizers. A broken
// promise aborts, so libFuzzer keeps the input that broke it.
#include <cstdlib>

#include "clean/cleaners.h"

namespace brisdal::clean {

inline void check(bool ok) {
    if (!ok) abort();
}

// A refused file leaves nothing behind: no bytes and no findings.
inline void checkRefusal(const CleanOutput& o) { check(o.bytes.empty() && o.found == findings{}); }

// A cleaned file is a fixed point: cleaning it again succeeds and changes
// nothing. Gives what the second pass found.
inline findings checkCleanAgain(CleanOutput (*clean)(ByteView, Bytes), const Bytes& once) {
    const CleanOutput again = clean(once, {});
    check(again.err.ok());
    check(again.bytes == once);
    return again.found;
}

// An orientation the cleaners write back (1 needs no entry).
inline bool carried(const findings& f) { return f.orientation >= 2 && f.orientation <= 8; }

}  // namespace brisdal::clean
