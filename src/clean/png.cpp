// Placeholder until the cleaner is built: refuses every file untouched.
#include "clean/cleaners.h"

namespace brisdal::clean {

CleanOutput cleanPNG(ByteView) { return cleanFailure(Error::of(errNotPNG)); }

}  // namespace brisdal::clean
