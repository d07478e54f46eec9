#pragma once
// Names that Windows takes for a device in every folder. Opening
// "Urlaub\CON.jpg" opens the console, "NUL.png" the null device, "COM1.jpg" a
// serial port: a read could wait for typing or talk to hardware. Portable
// so that the rule is tested on every system; only the Win32 seam uses it.
#include <string_view>

namespace brisdal::clean::fsys {

// True when the last component of `path` is CON, PRN, AUX, NUL, CONIN$,
// CONOUT$, COM or LPT with a digit 0 to 9 or a superscript ¹ ² ³, in any
// ASCII letter case. As for Windows, the name ends at its first dot (any
// extension, or several, may follow) or colon, and trailing spaces before that
// do not count: "con .jpg" and "Lpt1.a.b" are devices too.
inline bool isReservedDeviceName(std::string_view path) {
    size_t from = path.find_last_of("\\/");
    if (from != std::string_view::npos) {
        ++from;
    } else {
        from = path.size() >= 2 && path[1] == ':' ? 2 : 0;  // "C:con.jpg", relative to a drive
    }
    std::string_view name = path.substr(from);
    name = name.substr(0, name.find_first_of(".:"));
    while (!name.empty() && name.back() == ' ') name.remove_suffix(1);

    auto upper = [](char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; };
    auto is = [&](std::string_view word) {
        if (name.size() < word.size()) return false;
        for (size_t i = 0; i < word.size(); ++i) {
            if (upper(name[i]) != word[i]) return false;
        }
        return true;
    };
    for (std::string_view word : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"}) {
        if (name.size() == word.size() && is(word)) return true;
    }
    if (!is("COM") && !is("LPT")) return false;
    const std::string_view number = name.substr(3);
    if (number.size() == 1) return number[0] >= '0' && number[0] <= '9';
    // ¹ ² ³ in UTF-8.
    return number == "\xC2\xB9" || number == "\xC2\xB2" || number == "\xC2\xB3";
}

}  // namespace brisdal::clean::fsys
