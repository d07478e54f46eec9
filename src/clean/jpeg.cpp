// Placeholder until the cleaner is built: refuses every file untouched.
#include "clean/cleaners.h"

namespace brisdal::clean {

CleanOutput cleanJPEG(ByteView) { return cleanFailure(Error::of(errNotJPEG)); }

}  // namespace brisdal::clean
