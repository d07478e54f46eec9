/*
 * Turns UTF-8 paths into one UTF-16 block, each path followed by a null unit, and splits such a
 * block back on its nulls.
 */
#include "gui/handover.h"

#include <cstring>

#include "core/text.h"

namespace brisdal::gui {

std::u16string encodeHandOver(const std::vector<std::string>& paths) {
    std::u16string out;
    for (const auto& p : paths) {
        out += utf8To16(p);
        out += u'\0';
    }
    return out;
}

std::vector<std::string> decodeHandOver(const void* data, size_t bytes) {
    std::vector<std::string> out;
    if (!data) return out;
    // An odd byte count loses its last byte; units a,0,0,b give "a" and "b", the empty piece
    // skipped.
    std::u16string all(bytes / 2, u'\0');
    std::memcpy(all.data(), data, all.size() * 2);
    size_t from = 0;
    while (from < all.size()) {
        size_t end = all.find(u'\0', from);
        if (end == std::u16string::npos) end = all.size();
        if (end > from) out.push_back(utf16To8(std::u16string_view(all).substr(from, end - from)));
        from = end + 1;
    }
    return out;
}

}  // namespace brisdal::gui
