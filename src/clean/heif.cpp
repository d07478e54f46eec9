// Placeholder until the cleaner is built: refuses every file untouched.
#include "clean/cleaners.h"

namespace brisdal::clean {

CleanOutput cleanHEIF(ByteView) { return cleanFailure(Error::of(errNotHEIF)); }

}  // namespace brisdal::clean
