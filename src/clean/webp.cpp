// Placeholder until the cleaner is built: refuses every file untouched.
#include "clean/cleaners.h"

namespace brisdal::clean {

CleanOutput cleanWebP(ByteView) { return cleanFailure(Error::of(errNotWebP)); }

}  // namespace brisdal::clean
