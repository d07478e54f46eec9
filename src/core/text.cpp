#include "core/text.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace brisdal {
namespace {

struct LowerPair {
    char32_t from, to;
};
// Must be sorted by `from` with each code point once, because lowerOf binary-searches it; a
// character absent from it lowers to itself.
constexpr LowerPair kLower[] = {
#include "core/lower_table.inc"
};

char32_t lowerOf(char32_t c) {
    // ASCII skips the search, since its simple lower case is asciiLower.
    if (c < 0x80) return asciiLower(static_cast<uint8_t>(c));
    auto it = std::lower_bound(std::begin(kLower), std::end(kLower), c,
                               [](const LowerPair& p, char32_t v) { return p.from < v; });
    return (it != std::end(kLower) && it->from == c) ? it->to : c;
}

// Decodes one UTF-8 sequence at s[i]; gives the code point and its length, or
// length 0 for an invalid sequence.
char32_t decode(std::string_view s, size_t i, size_t& len) {
    auto b = [&](size_t k) { return static_cast<uint8_t>(s[k]); };
    uint8_t c = b(i);
    len = 0;
    if (c < 0x80) {
        len = 1;
        return c;
    }
    size_t n;
    char32_t cp;
    // The lead byte fixes the length and its payload bits: 110xxxxx gives 2 bytes and 5 bits,
    // 1110xxxx gives 3 and 4, and 11110xxx gives 4 and 3; continuation bytes (10xxxxxx) and 0xF8
    // upward are invalid as leads.
    if ((c & 0xE0) == 0xC0) {
        n = 2;
        cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
        n = 3;
        cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
        n = 4;
        cp = c & 0x07;
    } else
        return 0;
    // A sequence cut off by the end of the text is invalid rather than read past it.
    if (n > s.size() - i) return 0;
    for (size_t k = 1; k < n; ++k) {
        if ((b(i + k) & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (b(i + k) & 0x3F);
    }
    // kMin rejects overlong forms: C0 80 decodes to 0, below 0x80, so it fails; surrogates and
    // values above U+10FFFF are refused too.
    static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMin[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    len = n;
    return cp;
}

// Writes the shortest UTF-8 form of cp: 1 byte below 0x80, 2 below 0x800, 3 below 0x10000, 4
// beyond; U+00E9 gives C3 A9.
void encode(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xC0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += char(0xE0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    } else {
        out += char(0xF0 | (cp >> 18));
        out += char(0x80 | ((cp >> 12) & 0x3F));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
}

// Length of the run of ASCII bytes at the start of `s`, eight at a time.
size_t asciiRun(std::string_view s) {
    size_t i = 0;
    // A word with any top bit set stops the block loop, and the byte loop then finds the exact end
    // within it and checks a tail under eight bytes; memcpy avoids unaligned reads.
    for (; i + 8 <= s.size(); i += 8) {
        uint64_t w;
        std::memcpy(&w, s.data() + i, 8);
        if (w & 0x8080808080808080u) break;
    }
    while (i < s.size() && static_cast<uint8_t>(s[i]) < 0x80) ++i;
    return i;
}

}  // namespace

std::string simpleLower(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        // Text is mostly ASCII, whose simple lower case is the ASCII one:
        // runs of it are copied a block at a time instead of being decoded
        // and encoded again one character at a time.
        if (const size_t run = asciiRun(s.substr(i))) {
            const size_t at = out.size();
            out.resize(at + run);
            char* d = out.data() + at;
            const char* src = s.data() + i;
            for (size_t k = 0; k < run; ++k) d[k] = static_cast<char>(asciiLower(static_cast<uint8_t>(src[k])));
            i += run;
            continue;
        }
        size_t len;
        char32_t cp = decode(s, i, len);
        // The invalid byte is copied alone and decoding resumes at the next byte, so a stray
        // continuation byte passes through unchanged.
        if (len == 0) {
            out += s[i];
            ++i;
            continue;
        }
        encode(out, lowerOf(cp));
        i += len;
    }
    return out;
}

char32_t decodeUtf8(std::string_view s, size_t& i) {
    size_t len;
    char32_t cp = decode(s, i, len);
    // Moving on by one byte lets the next call resynchronise: a cut-off E2 82 at the end gives two
    // U+FFFD.
    if (len == 0) {
        cp = 0xFFFD;
        len = 1;
    }
    i += len;
    return cp;
}

std::u16string utf8To16(std::string_view s) {
    std::u16string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        char32_t cp = decodeUtf8(s, i);
        // Code points above U+FFFF become a surrogate pair: U+1F600 minus 0x10000 is 0xF600,
        // giving D83D then DE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out += char16_t(0xD800 + (cp >> 10));
            out += char16_t(0xDC00 + (cp & 0x3FF));
        } else {
            out += char16_t(cp);
        }
    }
    return out;
}

std::string utf16To8(std::u16string_view s) {
    std::string out;
    // One byte per unit is the least the output takes; the string grows for non-ASCII text.
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        char32_t c = s[i];
        // Only a high surrogate followed by a low one combines; a lone or reversed surrogate
        // becomes U+FFFD, so the output never holds encoded surrogates.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        encode(out, c);
    }
    return out;
}

bool equalFoldASCII(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (asciiLower(uint8_t(a[i])) != asciiLower(uint8_t(b[i]))) return false;
    }
    return true;
}

size_t findFoldASCII(std::span<const uint8_t> hay, size_t from, size_t to, std::string_view needle) {
    // An empty range, or one shorter than the needle, gives `to` for not found; an empty needle
    // matches at `from`.
    if (from >= to || to - from < needle.size()) return to;
    if (needle.empty()) return from;
    // Only where the first letter matches is the rest compared.
    const uint8_t first = uint8_t(needle[0]);
    // `last` is the final start at which the needle still ends by `to`. Hay bytes are lowered and
    // compared with the needle as given, so an upper-case letter in the needle never matches.
    const size_t last = to - needle.size();
    for (size_t i = from; i <= last; ++i) {
        if (asciiLower(hay[i]) != first) continue;
        size_t k = 1;
        while (k < needle.size() && asciiLower(hay[i + k]) == uint8_t(needle[k])) ++k;
        if (k == needle.size()) return i;
    }
    return to;
}

bool containsFoldASCII(std::span<const uint8_t> hay, std::string_view needle) {
    // An empty needle counts as contained, even in an empty hay.
    return needle.empty() || findFoldASCII(hay, 0, hay.size(), needle) < hay.size();
}

std::string vformat(const char* fmt, va_list ap) {
    va_list again;
    // The copy is needed because the first vsnprintf consumes `ap`, and a second pass may have to
    // run over the same arguments.
    va_copy(again, ap);
    char small[512];
    const int n = std::vsnprintf(small, sizeof small, fmt, ap);
    std::string msg;
    // Most messages fit the 512-byte stack buffer. A longer one is formatted again into a string
    // sized from the first call's count plus one for the terminator, which is then cut off. A
    // negative count, a formatting error, gives an empty string.
    if (n >= 0 && static_cast<size_t>(n) < sizeof small) {
        msg.assign(small, static_cast<size_t>(n));
    } else if (n >= 0) {
        msg.resize(static_cast<size_t>(n) + 1);
        std::vsnprintf(msg.data(), msg.size(), fmt, again);
        msg.resize(static_cast<size_t>(n));
    }
    va_end(again);
    return msg;
}

std::string oneLine(std::string_view s) {
    static const char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7F) {
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 15];
        } else if (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(s[i + 1]) <= 0x9F) {
            const unsigned char c1 = static_cast<unsigned char>(s[++i]);
            out += "\\u00";
            out += hex[c1 >> 4];
            out += hex[c1 & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

}  // namespace brisdal
