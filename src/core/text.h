#pragma once
// Text helpers shared by both faces. All text inside the program is UTF-8;
// conversion to UTF-16 happens only at the Windows seam.
#include <cstdarg>
#include <string>
#include <string_view>

namespace brisdal {

// Lower-cases with the Unicode simple case mapping, character by character.
// Invalid UTF-8 bytes are kept as they are.
std::string simpleLower(std::string_view utf8);

// Strict conversions; invalid sequences become U+FFFD.
std::u16string utf8To16(std::string_view s);
std::string utf16To8(std::u16string_view s);

// printf-style formatting into a string of any length; `ap` is consumed.
std::string vformat(const char* fmt, va_list ap);

}  // namespace brisdal
