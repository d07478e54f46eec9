#include "core/path.h"

namespace brisdal {

namespace {
bool isLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Length of the volume prefix under Windows rules: "C:", or "\\server\share"
// (also "\\?\C:" and "\\.\device" forms).
size_t volumePrefix(const std::string& p) {
    if (p.size() >= 2 && isLetter(p[0]) && p[1] == ':') return 2;
    if (p.size() >= 2 && isSep(p[0]) && isSep(p[1])) {
        // \\?\C: and \\.\X: device paths
        if (p.size() >= 4 && (p[2] == '?' || p[2] == '.') && isSep(p[3])) {
            if (p.size() >= 6 && isLetter(p[4]) && p[5] == ':') return 6;
        }
        // \\server\share
        size_t n = p.size();
        size_t i = 2;
        while (i < n && !isSep(p[i])) ++i;  // server
        if (i == 2) return 0;
        while (i < n && isSep(p[i])) ++i;
        size_t shareStart = i;
        while (i < n && !isSep(p[i])) ++i;  // share
        if (i == shareStart) return 0;
        return i;
    }
    return 0;
}
}  // namespace

std::string baseName(const std::string& path) {
    if (path.empty()) return ".";
    std::string p = path.substr(volumePrefix(path));
    while (!p.empty() && isSep(p.back())) p.pop_back();
    if (p.empty()) return "\\";
    size_t i = p.size();
    while (i > 0 && !isSep(p[i - 1])) --i;
    return p.substr(i);
}

}  // namespace brisdal
