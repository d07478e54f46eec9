#include <unistd.h>

#include <sys/mman.h>

#include "platform/pages.h"

// Older system headers lack the name; kernels before 5.14 refuse the advice.
#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

namespace brisdal::clean {

void mapPages(uint8_t* p, size_t n) {
    // The system maps a whole range in one call, without a fault per page.
    const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    const uintptr_t from = (reinterpret_cast<uintptr_t>(p) + page - 1) & ~(page - 1);
    const uintptr_t to = (reinterpret_cast<uintptr_t>(p) + n) & ~(page - 1);
    if (to > from && madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE) == 0) return;
    touchPages(p, n);
}

}  // namespace brisdal::clean
