#include "clean/heif_copy.h"

namespace brisdal::clean {

// Large pages need a privilege that a desktop tool does not hold.
Bytes freshCopy(ByteView in) { return Bytes(in.begin(), in.end()); }

}  // namespace brisdal::clean
