#pragma once
// The window face's diagnostic log: "log.txt" in the "Brisdal" folder under
// the local application-data folder, one record per call, rotated to
// "log.txt.old" once it reaches 256 KiB.
#include <cstdint>
#include <string>

#include "core/error.h"

namespace brisdal::gui {

inline constexpr int64_t logRotateSize = 262144;

// Full path of the log file; its folder exists afterwards (if it can).
std::string LogPath();
// Moves a log file of at least logRotateSize bytes to "<path>.old".
void rotateLog(const std::string& path);
// Appends one record, printf style. Never fails visibly; callable from any thread.
void Logf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// "%v" of an error: its text, or the marker for no error.
std::string vtext(const Error& e);
inline constexpr const char* noValue = "<none>";

}  // namespace brisdal::gui
