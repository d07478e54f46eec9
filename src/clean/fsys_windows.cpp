#include <windows.h>

#include "clean/fsys.h"
#include "clean/fsys_names.h"
#include "core/wide_windows.h"

namespace brisdal::clean::fsys {
namespace {

Error winError(const char* what, DWORD code) {
    return Error::msg(std::string(what) + ": Windows error " + std::to_string(code));
}

bool isLinkTag(DWORD tag) { return tag == IO_REPARSE_TAG_SYMLINK || tag == IO_REPARSE_TAG_MOUNT_POINT; }

// A reserved device name is answered without opening anything: the open
// itself would reach the device. A real file of such a name (one made through
// a "\\?\" path) is left alone as well, since every later step (the scratch
// file next to it, the backup) would meet the same name.
Info special() {
    Info i;
    i.ok = true;
    i.isSpecial = true;
    return i;
}

}  // namespace

char separator() { return '\\'; }

Info statFollow(const std::string& path) {
    Info i;
    if (path.find('\0') != std::string::npos) return i;
    if (isReservedDeviceName(path)) return special();
    // Opening the path resolves links; backup semantics let folders open too.
    HANDLE h = CreateFileW(widen(path).c_str(), FILE_READ_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        // Files locked against attribute reads still answer through their folder entry.
        WIN32_FILE_ATTRIBUTE_DATA d;
        if (GetLastError() != ERROR_SHARING_VIOLATION ||
            !GetFileAttributesExW(widen(path).c_str(), GetFileExInfoStandard, &d))
            return i;
        i.ok = true;
        i.isDir = (d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        return i;
    }
    BY_HANDLE_FILE_INFORMATION fi;
    if (GetFileType(h) != FILE_TYPE_DISK) {
        i = special();  // a pipe or device reached under another name ("\\.\pipe\...")
    } else if (GetFileInformationByHandle(h, &fi)) {
        i.ok = true;
        i.isDir = (fi.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    }
    CloseHandle(h);
    return i;
}

Info statNoFollow(const std::string& path) {
    Info i;
    if (path.find('\0') != std::string::npos) return i;
    if (isReservedDeviceName(path)) return special();
    std::wstring w = widen(path);
    WIN32_FILE_ATTRIBUTE_DATA d;
    if (!GetFileAttributesExW(w.c_str(), GetFileExInfoStandard, &d)) return i;
    i.ok = true;
    i.isDir = (d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    if (d.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        HANDLE h = CreateFileW(w.c_str(), FILE_READ_ATTRIBUTES,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                               FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        FILE_ATTRIBUTE_TAG_INFO tag{};
        if (h != INVALID_HANDLE_VALUE) {
            if (GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag))
                i.isLink = isLinkTag(tag.ReparseTag);
            else
                i.isLink = true;
            CloseHandle(h);
        } else {
            i.isLink = true;
        }
    }
    return i;
}

bool definitelyMissing(const std::string& path) {
    WIN32_FILE_ATTRIBUTE_DATA d;
    if (GetFileAttributesExW(widen(path).c_str(), GetFileExInfoStandard, &d)) return false;
    DWORD e = GetLastError();
    return e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND;
}

Listing listDir(const std::string& path) {
    Listing l;
    std::string pattern = path;
    if (!pattern.empty() && pattern.back() != '\\' && pattern.back() != '/') pattern += '\\';
    pattern += '*';
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileExW(widen(pattern).c_str(), FindExInfoBasic, &fd, FindExSearchNameMatch, nullptr,
                                FIND_FIRST_EX_LARGE_FETCH);
    if (h == INVALID_HANDLE_VALUE) {
        // An empty folder still lists fine; a missing or refused one does not.
        l.ok = GetLastError() == ERROR_FILE_NOT_FOUND;
        return l;
    }
    l.ok = true;
    do {
        std::wstring name = fd.cFileName;
        if (name == L"." || name == L"..") continue;
        Entry e;
        e.name = narrow(name);
        e.isDir = (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        e.isLink = (fd.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) && isLinkTag(fd.dwReserved0);
        e.isSpecial = isReservedDeviceName(e.name);
        l.entries.push_back(std::move(e));
    } while (FindNextFileW(h, &fd));
    if (GetLastError() != ERROR_NO_MORE_FILES) l.ok = false;
    FindClose(h);
    return l;
}

bool absolutePath(const std::string& path, std::string& out) {
    std::wstring w = widen(path);
    DWORD n = GetFullPathNameW(w.c_str(), 0, nullptr, nullptr);
    if (n == 0) return false;
    std::wstring buf(n, L'\0');
    DWORD m = GetFullPathNameW(w.c_str(), n, buf.data(), nullptr);
    if (m == 0 || m >= n) return false;
    buf.resize(m);
    out = narrow(buf);
    return true;
}

ReadFile::ReadFile(const std::string& path) {
    if (isReservedDeviceName(path)) {
        status_ = OpenStatus::special;
        return;
    }
    HANDLE h = CreateFileW(widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        status_ = GetLastError() == ERROR_ACCESS_DENIED ? OpenStatus::denied : OpenStatus::failed;
        return;
    }
    // Pipes and character devices open without waiting but can make a read
    // wait; only a file on a disk is read.
    if (GetFileType(h) != FILE_TYPE_DISK) {
        CloseHandle(h);
        status_ = OpenStatus::special;
        return;
    }
    handle_ = reinterpret_cast<intptr_t>(h);
    status_ = OpenStatus::ok;
}

ReadFile::~ReadFile() {
    if (status_ == OpenStatus::ok) CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

bool ReadFile::size(uint64_t& out) {
    LARGE_INTEGER s;
    if (!GetFileSizeEx(reinterpret_cast<HANDLE>(handle_), &s)) return false;
    out = static_cast<uint64_t>(s.QuadPart);
    return true;
}

int64_t ReadFile::read(uint8_t* p, size_t n) {
    DWORD want = n > (1u << 30) ? (1u << 30) : static_cast<DWORD>(n);
    DWORD got = 0;
    if (!::ReadFile(reinterpret_cast<HANDLE>(handle_), p, want, &got, nullptr)) return -1;
    return got;
}

namespace {

// Writes all, flushes, closes; removes the file again on failure.
Error finishSynced(HANDLE h, const std::string& name, std::span<const ByteView> pieces) {
    Error first;
    for (const ByteView bytes : pieces) {
        for (size_t done = 0; done < bytes.size();) {
            size_t left = bytes.size() - done;
            DWORD chunk = left > (1u << 30) ? (1u << 30) : static_cast<DWORD>(left);
            DWORD wrote = 0;
            if (!WriteFile(h, bytes.data() + done, chunk, &wrote, nullptr) || wrote == 0) {
                first = winError("WriteFile", GetLastError());
                break;
            }
            done += wrote;
        }
        if (first.failed()) break;
    }
    if (!FlushFileBuffers(h) && first.ok()) first = winError("FlushFileBuffers", GetLastError());
    if (!CloseHandle(h) && first.ok()) first = winError("CloseHandle", GetLastError());
    if (first.failed()) removeFile(name);
    return first;
}

}  // namespace

Error writeFileSync(const std::string& name, std::span<const ByteView> bytes) {
    std::wstring w = widen(name);
    HANDLE h = CreateFileW(w.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return winError("CreateFileW", GetLastError());
    return finishSynced(h, name, bytes);
}

Error createFileSync(const std::string& name, std::span<const ByteView> bytes, bool& exists) {
    exists = false;
    std::wstring w = widen(name);
    HANDLE h = CreateFileW(w.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        DWORD e = GetLastError();
        exists = e == ERROR_FILE_EXISTS || e == ERROR_ALREADY_EXISTS;
        return winError("CreateFileW", e);
    }
    return finishSynced(h, name, bytes);
}

bool fileId(const std::string& path, FileId& out) {
    if (path.find('\0') != std::string::npos) return false;
    HANDLE h = CreateFileW(widen(path).c_str(), FILE_READ_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION fi;
    bool ok = GetFileInformationByHandle(h, &fi) != 0;
    CloseHandle(h);
    if (!ok) return false;
    out.volume = fi.dwVolumeSerialNumber;
    out.index = (static_cast<uint64_t>(fi.nFileIndexHigh) << 32) | fi.nFileIndexLow;
    return true;
}

Error renameReplace(const std::string& from, const std::string& to) {
    if (!MoveFileExW(widen(from).c_str(), widen(to).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return winError("MoveFileExW", GetLastError());
    return {};
}

Error renameNoReplace(const std::string& from, const std::string& to, bool& exists) {
    exists = false;
    if (MoveFileExW(widen(from).c_str(), widen(to).c_str(), MOVEFILE_WRITE_THROUGH)) return {};
    DWORD e = GetLastError();
    exists = e == ERROR_ALREADY_EXISTS || e == ERROR_FILE_EXISTS;
    return winError("MoveFileExW", e);
}

bool removeFile(const std::string& path) {
    std::wstring w = widen(path);
    if (DeleteFileW(w.c_str())) return true;
    if (GetLastError() != ERROR_ACCESS_DENIED) return false;
    DWORD a = GetFileAttributesW(w.c_str());
    if (a == INVALID_FILE_ATTRIBUTES || !(a & FILE_ATTRIBUTE_READONLY)) return false;
    SetFileAttributesW(w.c_str(), a & ~DWORD(FILE_ATTRIBUTE_READONLY));
    return DeleteFileW(w.c_str()) != 0;
}

// MoveFileExW with MOVEFILE_WRITE_THROUGH already returns only once the move
// is on disk.
void syncParentDir(const std::string&) {}

}  // namespace brisdal::clean::fsys
