#pragma once
// Whether bytes kept as a colour profile read as an ICC profile: the one
// check that the JPEG, PNG and WebP cleaners hold a kept profile to, so that
// a chunk or segment labelled as a profile cannot carry text instead.
//
// Layout of the header (all big-endian), ICC.1 section 7:
//   0  u32 profile size, the whole profile in bytes
//  36  "acsp", the profile file signature
// 128  u32 tag count, then count entries of 12 bytes: signature, offset, size
#include <algorithm>
#include <cstdint>

#include "core/bytes.h"

namespace brisdal {

inline constexpr size_t kICCHeaderSize = 128;

// The size a profile's header declares, or 0 when `head` (the profile's first
// bytes, at least its header) does not start like an ICC profile.
inline uint64_t iccDeclaredSize(ByteView head) {
    if (head.size() < kICCHeaderSize + 4) return 0;
    Reader r(head);
    const uint64_t size = r.be32();
    if (size < kICCHeaderSize + 4) return 0;
    ByteView sig;
    if (!r.peekAt(36, 4, sig) || textOf(sig) != "acsp") return 0;
    return size;
}

// True when `p` is one whole ICC profile: a header that declares its size,
// the "acsp" signature, and a tag table whose every entry lies inside the
// profile. Beyond the declared size only zero bytes may stand: some writers
// pad a profile to a round length, and zeros carry nothing.
inline bool readsAsICCProfile(ByteView p) {
    const uint64_t declared = iccDeclaredSize(p);
    if (declared == 0 || declared > p.size()) return false;
    if (std::any_of(p.begin() + static_cast<std::ptrdiff_t>(declared), p.end(), [](uint8_t b) { return b != 0; }))
        return false;
    p = p.first(static_cast<size_t>(declared));
    Reader r(p);
    r.seek(kICCHeaderSize);
    const uint64_t count = r.be32();
    // 12 bytes an entry, counted in 64 bits so a huge count cannot wrap.
    if (count * 12 > r.remaining()) return false;
    for (uint64_t i = 0; i < count; ++i) {
        r.skip(4);
        const uint64_t off = r.be32(), len = r.be32();
        if (!Reader::within(p, off, len)) return false;
    }
    return r.ok();
}

}  // namespace brisdal
