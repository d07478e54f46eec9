/*
 * Picks a log file location and formats timestamped log records, with one Win32 and one POSIX
 * version of each file-system helper. path() takes the first non-empty base directory
 * (LOCALAPPDATA, then the per-user cache directory, then the temp directory), adds "Brisdal",
 * tries to create it and returns log.txt inside it. record() builds one line from stamp() and a
 * message. appendOnce opens, writes and closes on every call, so no handle stays open between
 * records.
 */
#include "toolkit/logfile.h"

#include <cstdio>
#include <cstdlib>

#ifdef _WIN32
#include <windows.h>
#include <shlobj.h>

#include "core/wide_windows.h"
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace brisdal::toolkit::logfile {

#ifdef _WIN32

// Asks twice: first for the size needed, terminator included, then for the value; an unset
// variable gives an empty string.
std::string env(const char* name) {
    std::wstring wname = widen(name);
    DWORD n = GetEnvironmentVariableW(wname.c_str(), nullptr, 0);
    if (n == 0) return {};
    std::wstring buf(n, L'\0');
    DWORD got = GetEnvironmentVariableW(wname.c_str(), buf.data(), n);
    // A result as large as the buffer means the value grew between the two calls, so nothing is
    // returned; for "ab" the first call gives 3 and the second 2, then the buffer is cut to 2.
    if (got == 0 || got >= n) return {};
    buf.resize(got);
    return narrow(buf);
}

std::string userCacheDir() {
    PWSTR p = nullptr;
    std::string out;
    if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &p)) && p) out = narrow(p);
    // The folder string is freed whenever one was handed back, even when the call failed.
    if (p) CoTaskMemFree(p);
    return out;
}

std::string tempDir() {
    wchar_t buf[MAX_PATH + 2];
    DWORD n = GetTempPathW(MAX_PATH + 2, buf);
    // A result above MAX_PATH + 1 is the size the path would need, not a path, so the fixed
    // fallback is used.
    if (n == 0 || n > MAX_PATH + 1) return "C:\\Windows\\Temp";
    // The loop that follows strips trailing separators but stops at three characters, so a root
    // such as "C:\" keeps its backslash.
    std::wstring w(buf, n);
    while (w.size() > 3 && (w.back() == L'\\' || w.back() == L'/')) w.pop_back();
    return narrow(w);
}

std::string join(std::string_view dir, std::string_view name) {
    std::string out(dir);
    // Either separator counts as already present; an empty dir yields the bare name.
    if (!out.empty() && out.back() != '\\' && out.back() != '/') out += '\\';
    out += name;
    return out;
}

// Creates every prefix that ends before a separator, then the whole path; for "C:\a\b" it skips
// "C:", then makes "C:\a" and "C:\a\b".
bool makeDirs(const std::string& dir) {
    std::wstring w = widen(dir);
    // Walk back to the first folder that exists, then create downwards.
    for (size_t i = 0; i <= w.size(); ++i) {
        if (i < w.size() && w[i] != L'\\' && w[i] != L'/') continue;
        if (i == 0) continue;
        std::wstring part = w.substr(0, i);
        if (part.size() == 2 && part[1] == L':') continue;  // "C:"
        if (!CreateDirectoryW(part.c_str(), nullptr)) {
            DWORD e = GetLastError();
            // Existing and access-denied prefixes are passed over; the attribute check at the end
            // decides the result.
            if (e != ERROR_ALREADY_EXISTS && e != ERROR_ACCESS_DENIED) return false;
        }
    }
    DWORD a = GetFileAttributesW(w.c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

bool appendOnce(const std::string& file, std::string_view data) {
    // OPEN_ALWAYS creates a missing file, and append-only access puts each write at the end; the
    // sharing flags let others read, write, rename or delete the log while it is open.
    HANDLE h = CreateFileW(widen(file).c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    BOOL ok = WriteFile(h, data.data(), static_cast<DWORD>(data.size()), &written, nullptr);
    CloseHandle(h);
    // A short write counts as a failure.
    return ok && written == data.size();
}

int64_t fileSize(const std::string& file) {
    WIN32_FILE_ATTRIBUTE_DATA d;
    if (!GetFileAttributesExW(widen(file).c_str(), GetFileExInfoStandard, &d)) return -1;
    // A missing or unreadable file gives -1.
    return (static_cast<int64_t>(d.nFileSizeHigh) << 32) | d.nFileSizeLow;
}

bool removeFile(const std::string& file) { return DeleteFileW(widen(file).c_str()) != 0; }

bool renameFile(const std::string& from, const std::string& to) {
    // An existing target is replaced.
    return MoveFileExW(widen(from).c_str(), widen(to).c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
}

// The C runtime keeps localtime's result per thread.
static bool localTime(std::time_t t, std::tm& out) {
    // The result is copied out at once, before another call can overwrite it.
    std::tm* p = std::localtime(&t);
    if (!p) return false;
    out = *p;
    return true;
}

#else

std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

// XDG_CACHE_HOME wins, then $HOME/.cache; with neither, the result is empty and baseDir moves on
// to the temp directory.
std::string userCacheDir() {
    std::string x = env("XDG_CACHE_HOME");
    if (!x.empty()) return x;
    std::string home = env("HOME");
    return home.empty() ? std::string() : home + "/.cache";
}

std::string tempDir() {
    std::string t = env("TMPDIR");
    return t.empty() ? std::string("/tmp") : t;
}

std::string join(std::string_view dir, std::string_view name) {
    std::string out(dir);
    if (!out.empty() && out.back() != '/') out += '/';
    out += name;
    return out;
}

// Starts at 1 so a leading "/" is never made alone; for "/a/b" it makes "/a" and then "/a/b", with
// owner-only mode 0700, and an existing prefix is accepted.
bool makeDirs(const std::string& dir) {
    for (size_t i = 1; i <= dir.size(); ++i) {
        if (i < dir.size() && dir[i] != '/') continue;
        std::string part = dir.substr(0, i);
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
    struct stat st;
    return stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool appendOnce(const std::string& file, std::string_view data) {
    // O_APPEND puts each write at the end of the file; O_CLOEXEC keeps the descriptor out of child
    // processes; mode 0644 applies only to a new file.
    int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    ssize_t n = write(fd, data.data(), data.size());
    close(fd);
    // A failed write (-1) or a short write both count as failure.
    return n == static_cast<ssize_t>(data.size());
}

int64_t fileSize(const std::string& file) {
    struct stat st;
    if (stat(file.c_str(), &st) != 0) return -1;
    return static_cast<int64_t>(st.st_size);
}

bool removeFile(const std::string& file) { return unlink(file.c_str()) == 0; }

bool renameFile(const std::string& from, const std::string& to) { return rename(from.c_str(), to.c_str()) == 0; }

static bool localTime(std::time_t t, std::tm& out) { return localtime_r(&t, &out) != nullptr; }

#endif

// Returns the first non-empty choice; a null function counts as empty, so the result can still be
// empty.
std::string baseDir(std::string_view localAppData, const std::function<std::string()>& cacheDir,
                    const std::function<std::string()>& tmpDir) {
    if (!localAppData.empty()) return std::string(localAppData);
    std::string c = cacheDir ? cacheDir() : std::string();
    if (!c.empty()) return c;
    return tmpDir ? tmpDir() : std::string();
}

std::string path() {
    std::string dir = join(baseDir(env("LOCALAPPDATA"), userCacheDir, tempDir), "Brisdal");
    (void)makeDirs(dir);
    // The directory's creation result is not checked; the path is returned either way, and
    // appendOnce reports a write that cannot happen.
    return join(dir, "log.txt");
}

// Gives "YYYY-MM-DD HH:MM:SS" in local time; tm counts years from 1900 and months from 0, hence
// the additions, and a failed conversion gives the all-zero stamp.
std::string stamp(std::time_t t) {
    std::tm tm{};
    if (!localTime(t, tm)) return "0000-00-00 00:00:00";
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec);
    return buf;
}

// For message "ready" this gives the 19-character stamp, a space, "ready" and a newline: 26
// characters, reserved up front.
std::string record(std::time_t t, std::string_view message) {
    std::string out = stamp(t);
    out.reserve(out.size() + message.size() + 2);
    out += ' ';
    out += message;
    out += '\n';
    return out;
}

}  // namespace brisdal::toolkit::logfile
