#pragma once
// The diagnostic log file shared by the program's log writer and the
// toolkit's note writer: where it lives, the record form, and the few file
// operations both need. Paths are UTF-8; the Windows side converts to UTF-16.
#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <string_view>

namespace brisdal::toolkit::logfile {

// Environment variable as UTF-8; empty when unset.
std::string env(const char* name);
// The user's cache folder as the platform reports it; empty when unknown.
std::string userCacheDir();
// The temporary folder.
std::string tempDir();

// The base folder: LOCALAPPDATA when not empty, else the cache folder when
// known and not empty, else the temporary folder. The two fallbacks are asked
// only when needed.
std::string baseDir(std::string_view localAppData, const std::function<std::string()>& cacheDir,
                    const std::function<std::string()>& tmpDir);

std::string join(std::string_view dir, std::string_view name);

// Full path of "log.txt" in the "Brisdal" folder; creates the folder (with
// parents, 0700) on every call and ignores a failure.
std::string path();

// "2024-03-01 09:05:07": local time, 24-hour clock.
std::string stamp(std::time_t t);
// One record: stamp, blank, message, line feed.
std::string record(std::time_t t, std::string_view message);

// Appends one record with the time of now to the log file, in one write. It
// takes no lock: the program's log writer holds its own around rotation and
// this, while the toolkit's notes know nothing of that writer and rely on
// the single append, which never interleaves with another record.
bool appendRecord(std::string_view message);

// The local time of `t` (the platform's thread-safe form).
bool localTime(std::time_t t, std::tm& out);

// File operations; none of them reports more than success.
bool makeDirs(const std::string& dir);
// Opens for appending (creating it with 0644), writes `data` in one write, closes.
bool appendOnce(const std::string& file, std::string_view data);
// Size in bytes, or -1 when the file cannot be examined.
int64_t fileSize(const std::string& file);
bool removeFile(const std::string& file);
bool renameFile(const std::string& from, const std::string& to);

}  // namespace brisdal::toolkit::logfile
