#pragma once
// Small readings of container fields that several formats share.
#include <algorithm>
#include <string_view>

#include "core/bytes.h"

namespace brisdal {

// A zero-terminated field: the bytes before the first zero byte, the bytes
// after it, and whether there was one (when not, both views are empty).
struct CString {
    std::string_view text;
    ByteView rest;
    bool found = false;
};
inline CString splitCString(ByteView b) {
    auto zero = std::find(b.begin(), b.end(), uint8_t{0});
    if (zero == b.end()) return {};
    size_t at = static_cast<size_t>(zero - b.begin());
    return {textOf(b.first(at)), b.subspan(at + 1), true};
}

// An EXIF orientation of 2 to 8 turns or mirrors the picture, so the cleaned
// file must carry it on; 1 (upright) and 0 (none) need nothing written.
constexpr bool turnsPicture(int orientation) { return orientation >= 2 && orientation <= 8; }

}  // namespace brisdal
