// The log file's operations on Windows: paths are UTF-8 inside the program
// and UTF-16 at the system's calls.
#include <windows.h>

#include <shlobj.h>

#include <cstdio>

#include "platform/logfile.h"
#include "platform/wide_windows.h"

namespace brisdal::toolkit::logfile {

std::string env(const char* name) {
    std::wstring wname = widen(name);
    // Called with no buffer, it returns the needed length in characters including the terminating
    // null; 0 means the variable is unset.
    DWORD n = GetEnvironmentVariableW(wname.c_str(), nullptr, 0);
    if (n == 0) return {};
    std::wstring buf(n, L'\0');
    DWORD got = GetEnvironmentVariableW(wname.c_str(), buf.data(), n);
    // The second call returns the length without the null. A value not below n means the buffer
    // was too small, so the result is left empty.
    if (got == 0 || got >= n) return {};
    buf.resize(got);
    return narrow(buf);
}

std::string userCacheDir() {
    PWSTR p = nullptr;
    std::string out;
    // p is freed whenever it was set, whether or not the call succeeded.
    if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &p)) && p) out = narrow(p);
    if (p) CoTaskMemFree(p);
    return out;
}

std::string tempDir() {
    wchar_t buf[MAX_PATH + 2];
    DWORD n = GetTempPathW(MAX_PATH + 2, buf);
    // A return above MAX_PATH + 1 is the size the path would need, so a path that does not fit
    // falls back to the fixed folder.
    if (n == 0 || n > MAX_PATH + 1) return "C:\\Windows\\Temp";
    std::wstring w(buf, n);
    while (w.size() > 3 && (w.back() == L'\\' || w.back() == L'/')) w.pop_back();
    return narrow(w);
}

std::string join(std::string_view dir, std::string_view name) {
    std::string out(dir);
    if (!out.empty() && out.back() != '\\' && out.back() != '/') out += '\\';
    out += name;
    return out;
}

bool makeDirs(const std::string& dir) {
    std::wstring w = widen(dir);
    // Walk back to the first folder that exists, then create downwards.
    for (size_t i = 0; i <= w.size(); ++i) {
        if (i < w.size() && w[i] != L'\\' && w[i] != L'/') continue;
        // A leading separator gives an empty prefix, which is skipped.
        if (i == 0) continue;
        std::wstring part = w.substr(0, i);
        if (part.size() == 2 && part[1] == L':') continue;  // "C:"
        if (!CreateDirectoryW(part.c_str(), nullptr)) {
            DWORD e = GetLastError();
            // Access denied on a prefix is passed over like an existing folder; the attribute
            // check of the whole path then decides the result.
            if (e != ERROR_ALREADY_EXISTS && e != ERROR_ACCESS_DENIED) return false;
        }
    }
    DWORD a = GetFileAttributesW(w.c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

bool appendOnce(const std::string& file, std::string_view data) {
    // With FILE_APPEND_DATA alone, every write goes to the end of the file. The share flags let
    // other readers and writers, and a rename or delete of the log, go ahead while it is open.
    // OPEN_ALWAYS creates the file when it is absent.
    HANDLE h =
        CreateFileW(widen(file).c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    BOOL ok = WriteFile(h, data.data(), static_cast<DWORD>(data.size()), &written, nullptr);
    CloseHandle(h);
    return ok && written == data.size();
}

int64_t fileSize(const std::string& file) {
    WIN32_FILE_ATTRIBUTE_DATA d;
    if (!GetFileAttributesExW(widen(file).c_str(), GetFileExInfoStandard, &d)) return -1;
    // The two 32-bit halves form the size: high 1 and low 0 give 4294967296.
    return (static_cast<int64_t>(d.nFileSizeHigh) << 32) | d.nFileSizeLow;
}

bool removeFile(const std::string& file) { return DeleteFileW(widen(file).c_str()) != 0; }

bool renameFile(const std::string& from, const std::string& to) {
    return MoveFileExW(widen(from).c_str(), widen(to).c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
}

// The C runtime keeps localtime's result per thread.
bool localTime(std::time_t t, std::tm& out) {
    std::tm* p = std::localtime(&t);
    if (!p) return false;
    out = *p;
    return true;
}

}  // namespace brisdal::toolkit::logfile
