#pragma once
// Text helpers shared by both faces. All text inside the program is UTF-8;
// conversion to UTF-16 happens only at the Windows seam.
#include <cstdarg>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace brisdal {

// Lower-cases with the Unicode simple case mapping, character by character.
// Invalid UTF-8 bytes are kept as they are.
std::string simpleLower(std::string_view utf8);

// Strict conversions; invalid sequences become U+FFFD.
// decodeUtf8 reads the sequence at s[i] and moves i past it; an invalid one
// gives U+FFFD and moves on by one byte. i must be below s.size().
char32_t decodeUtf8(std::string_view s, size_t& i);
std::u16string utf8To16(std::string_view s);
std::string utf16To8(std::u16string_view s);

// ASCII-only letter case, for the format's own keywords and identifiers,
// which never carry other letters.
constexpr uint8_t asciiLower(uint8_t c) { return (c >= 'A' && c <= 'Z') ? uint8_t(c + 32) : c; }
// Equal in any ASCII letter case.
bool equalFoldASCII(std::string_view a, std::string_view b);
// The first position in [from, to) of `hay` where `needle` (lower case)
// starts in any ASCII letter case and ends by `to`; `to` when there is none.
// `to` is at most hay.size().
size_t findFoldASCII(std::span<const uint8_t> hay, size_t from, size_t to, std::string_view needle);
// `hay` holds `needle` in any ASCII letter case; `needle` is lower case.
bool containsFoldASCII(std::span<const uint8_t> hay, std::string_view needle);

// A text as one line of a result: control characters, which a file name may
// hold, are shown as escapes ("\n", "\r", "\t", "\x1b", C1 ones as
// "\u0085"), so that a name with a line feed cannot split its line or pass
// for another result. Everything else, backslashes too, stays as it is.
std::string oneLine(std::string_view utf8);

// printf-style formatting into a string of any length; `ap` is consumed.
std::string vformat(const char* fmt, va_list ap);

}  // namespace brisdal
