/*
 * Asks the system to back only the whole 2 MiB-aligned blocks inside a large buffer with huge
 * pages. For example, a=0x1FF000 and n=0x600000 give first=0x200000 and last=0x600000, which is
 * two blocks.
 */
#include <sys/mman.h>

#include "clean/batch_memory.h"

namespace brisdal::clean {

void adviseHugePages(void* p, size_t n) {
    constexpr uintptr_t kHuge = uintptr_t{2} << 20;
    if (n < kHuge) return;
    const uintptr_t a = reinterpret_cast<uintptr_t>(p);
    const uintptr_t first = (a + kHuge - 1) & ~(kHuge - 1);
    const uintptr_t last = (a + n) & ~(kHuge - 1);
    if (last > first) (void)madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

}  // namespace brisdal::clean
