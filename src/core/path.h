#pragma once
// Path pieces under Windows rules, which both faces use for what they show:
// a photo from a Windows share keeps its name on Linux, too.
#include <string>

namespace brisdal {

// Backslash and slash both separate.
inline bool isSep(char c) { return c == '\\' || c == '/'; }

// The last element of a path (drive and share prefixes never belong to it).
std::string baseName(const std::string& path);

}  // namespace brisdal
