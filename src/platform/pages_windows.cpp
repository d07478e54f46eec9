#include "platform/pages.h"

namespace brisdal::clean {

// Windows has no call that maps fresh private pages without touching them.
void mapPages(uint8_t* p, size_t n) { touchPages(p, n); }

}  // namespace brisdal::clean
