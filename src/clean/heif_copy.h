#pragma once
// The one copy of the input that the HEIF cleaner writes into.
#include "core/bytes.h"

namespace brisdal::clean {

// A copy of `in` in freshly allocated memory. For large files the first touch
// of each page costs more than copying it; where the system can back the
// buffer with huge pages this asks for them.
Bytes freshCopy(ByteView in);

}  // namespace brisdal::clean
