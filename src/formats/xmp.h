#pragma once
// Inspection of an XMP packet before a cleaner drops it: sets the flags of the
// caller's findings record. Never fails, never changes the bytes. The few
// properties of an HDR gain map that the cleaners keep are in xmp_gainmap.h.
#include <cstdint>

#include "core/bytes.h"
#include "formats/findings.h"

namespace brisdal::clean {

// The identifier that XMP assigns to packets stored in "uuid" boxes
// (be7acfcb-97a9-42e8-9c71-999491e3afac).
inline constexpr uint8_t kXMPUUID[16] = {0xBE, 0x7A, 0xCF, 0xCB, 0x97, 0xA9, 0x42, 0xE8,
                                         0x9C, 0x71, 0x99, 0x94, 0x91, 0xE3, 0xAF, 0xAC};

// Marks the packet as XMP and notes the sensitive properties it names.
void noteXMP(ByteView packet, findings& f);

}  // namespace brisdal::clean
