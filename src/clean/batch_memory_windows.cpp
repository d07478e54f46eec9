#include "clean/batch_memory.h"

namespace brisdal::clean {

// Large pages on Windows need a privilege that ordinary users lack.
void adviseHugePages(void*, size_t) {}

}  // namespace brisdal::clean
