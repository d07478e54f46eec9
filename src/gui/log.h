#pragma once
// The window face's diagnostic log: "log.txt" in the "Brisdal" folder under
// the local application-data folder, one record per call, rotated to
// "log.txt.old" once it reaches 256 KiB.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/error.h"

namespace brisdal::gui {

inline constexpr int64_t logRotateSize = 262144;

// Full path of the log file; its folder exists afterwards (if it can).
std::string LogPath();
// Moves a log file of at least logRotateSize bytes to "<path>.old".
void rotateLog(const std::string& path);
// Appends one record, printf style. Never fails visibly; callable from any thread.
void Logf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// The start-up record: version, system, architecture, path count and the
// render setting, quoted and escaped.
std::string startupLine(size_t pathCount, std::string_view render);
// Double-quoted with backslash escapes for quotes, backslashes and control
// characters; other bytes as they are.
std::string quote(std::string_view s);

}  // namespace brisdal::gui
