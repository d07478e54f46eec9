#pragma once
// Inspection of an XMP packet before a cleaner drops it: sets the flags of the
// caller's findings record. Never fails, never changes the bytes.
#include "clean/findings.h"
#include "core/bytes.h"

namespace brisdal::clean {

// Marks the packet as XMP and notes the sensitive properties it names.
void noteXMP(ByteView packet, findings& f);

}  // namespace brisdal::clean
