#include <sys/mman.h>

#include <cstdint>

#include "clean/heif_copy.h"

namespace brisdal::clean {

Bytes freshCopy(ByteView in) {
    constexpr uintptr_t kHuge = uintptr_t{2} << 20;
    Bytes out;
    out.reserve(in.size());  // allocated, not yet touched
    if (in.size() >= 4 * kHuge) {
        // Only whole 2 MiB blocks inside the buffer can become huge pages;
        // a refusal by the system just leaves the small ones.
        const uintptr_t p = reinterpret_cast<uintptr_t>(out.data());
        const uintptr_t first = (p + kHuge - 1) & ~(kHuge - 1);
        const uintptr_t last = (p + in.size()) & ~(kHuge - 1);
        if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
    }
    out.assign(in.begin(), in.end());
    return out;
}

}  // namespace brisdal::clean
