#pragma once
// UTF-8 <-> UTF-16 at the Win32 seam.
#include <string>
#include <string_view>

#include "core/text.h"

namespace brisdal {

inline std::wstring widen(std::string_view s) {
    std::u16string w = utf8To16(s);
    return std::wstring(w.begin(), w.end());
}
inline std::string narrow(std::wstring_view w) {
    return utf16To8(std::u16string_view(reinterpret_cast<const char16_t*>(w.data()), w.size()));
}

}  // namespace brisdal
