#include <windows.h>

#include <algorithm>
#include <vector>

#include "clean/errors.h"
#include "clean/fsys.h"
#include "clean/fsys_names.h"
#include "core/wide_windows.h"

namespace brisdal::clean::fsys {
namespace {

// ERROR_DISK_QUOTA_EXCEEDED, which the MinGW headers do not name.
constexpr DWORD kErrorDiskQuotaExceeded = 1295;

// A lack of room keeps its identity (errNoRoom): the batch tries such a file
// again once the room the others take is free.
Error winError(const char* what, DWORD code) {
    if (code == ERROR_DISK_FULL || code == ERROR_HANDLE_DISK_FULL || code == kErrorDiskQuotaExceeded)
        return Error::wrap(Error::of(errNoRoom), std::string(what) + ": %w");
    if (code == ERROR_FILENAME_EXCED_RANGE)
        return Error::wrap(Error::of(errNameTooLong), std::string(what) + ": %w");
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
    // A name longer than the file system allows cannot be there either.
    return e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND || e == ERROR_FILENAME_EXCED_RANGE;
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

namespace {

bool isSepChar(char c) { return c == '\\' || c == '/'; }

// The name the system gives an open file, links resolved; false where it has
// none (a volume without a drive letter).
bool finalPath(HANDLE h, std::wstring& out) {
    out.assign(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetFinalPathNameByHandleW(h, out.data(), static_cast<DWORD>(out.size()),
                                                  FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (n == 0) return false;
        if (n < out.size()) {
            out.resize(n);
            return true;
        }
        out.resize(n + 1);
    }
}

// The open file of a walked path is where the walk went: its own name is
// that of the named folder followed by the rest of the path. This also sees
// a link that does not show as a reparse point (a Unix link under Wine).
bool onTheWay(const std::string& path, size_t named, HANDLE file) {
    if (named == 0) return true;
    // The folder with the separator the walk put after it: "C:" alone would
    // be the drive's current folder, "C:\\" is the one walked.
    const size_t topLen = named < path.size() && isSepChar(path[named]) ? named + 1 : named;
    HANDLE top = CreateFileW(widen(path.substr(0, topLen)).c_str(), FILE_READ_ATTRIBUTES,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (top == INVALID_HANDLE_VALUE) return false;
    std::wstring want, got;
    const bool named_ = finalPath(top, want);
    CloseHandle(top);
    if (!named_ || !finalPath(file, got)) return true;  // nothing to compare with
    std::wstring rest = widen(path.substr(named));
    std::replace(rest.begin(), rest.end(), L'/', L'\\');
    if (!want.empty() && want.back() == L'\\' && !rest.empty() && rest.front() == L'\\') rest.erase(0, 1);
    if (!want.empty() && want.back() != L'\\' && !rest.empty() && rest.front() != L'\\') want += L'\\';
    want += rest;
    return CompareStringOrdinal(want.c_str(), static_cast<int>(want.size()), got.c_str(), static_cast<int>(got.size()),
                                TRUE) == CSTR_EQUAL;
}

// The folders on the way of a walked file past the one the user named, each
// held open and checked to be a folder and no reparse point (a link or a
// junction). They are held without sharing their deletion, so that none of
// them can be renamed, removed or swapped for a link while the file is
// opened; where another program's handle refuses that, the folder is only
// checked.
class Way {
public:
    Way(const std::string& path, size_t named) {
        if (named == 0) return;  // the user named the whole path
        for (size_t at = named; at < path.size(); ++at) {
            if (!isSepChar(path[at]) || at == named || isSepChar(path[at - 1])) continue;
            const std::wstring w = widen(path.substr(0, at));
            constexpr DWORD kFlags = FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT;
            HANDLE h = CreateFileW(w.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                   OPEN_EXISTING, kFlags, nullptr);
            if (h == INVALID_HANDLE_VALUE && GetLastError() == ERROR_SHARING_VIOLATION)
                h = CreateFileW(w.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, kFlags, nullptr);
            if (h == INVALID_HANDLE_VALUE) {
                const DWORD e = GetLastError();
                moved = e == ERROR_DIRECTORY || e == ERROR_PATH_NOT_FOUND;
                ok = false;
                return;
            }
            held_.push_back(h);
            BY_HANDLE_FILE_INFORMATION fi;
            if (!GetFileInformationByHandle(h, &fi)) {
                ok = false;
                return;
            }
            if (!(fi.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || (fi.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
                moved = true;
                ok = false;
                return;
            }
        }
    }
    ~Way() {
        for (HANDLE h : held_) CloseHandle(h);
    }
    Way(const Way&) = delete;
    Way& operator=(const Way&) = delete;
    bool ok = true;
    bool moved = false;

private:
    std::vector<HANDLE> held_;
};

}  // namespace

ReadFile::ReadFile(const std::string& path, size_t named) {
    if (isReservedDeviceName(path)) {
        status_ = OpenStatus::special;
        return;
    }
    // A walked file opens without following a link of its own either.
    const Way way(path, named);
    if (!way.ok) {
        status_ = way.moved ? OpenStatus::moved : OpenStatus::failed;
        return;
    }
    const DWORD own = named ? FILE_FLAG_OPEN_REPARSE_POINT : 0;
    HANDLE h = CreateFileW(widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN | own, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        status_ = GetLastError() == ERROR_ACCESS_DENIED ? OpenStatus::denied : OpenStatus::failed;
        return;
    }
    if (named) {
        BY_HANDLE_FILE_INFORMATION fi;
        if (!GetFileInformationByHandle(h, &fi) || (fi.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ||
            !onTheWay(path, named, h)) {
            CloseHandle(h);
            status_ = OpenStatus::moved;
            return;
        }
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

namespace {

// The change time is only in the handle's basic information; a file system
// that keeps none gives 0 both times, which compares equal.
void fill(HANDLE h, const BY_HANDLE_FILE_INFORMATION& fi, Stamp& out) {
    FILE_BASIC_INFO basic{};
    out.changed = GetFileInformationByHandleEx(h, FileBasicInfo, &basic, sizeof basic) ? basic.ChangeTime.QuadPart : 0;
    out.id.volume = fi.dwVolumeSerialNumber;
    out.id.index = (static_cast<uint64_t>(fi.nFileIndexHigh) << 32) | fi.nFileIndexLow;
    out.size = (static_cast<uint64_t>(fi.nFileSizeHigh) << 32) | fi.nFileSizeLow;
    out.modified = static_cast<int64_t>((static_cast<uint64_t>(fi.ftLastWriteTime.dwHighDateTime) << 32) |
                                        fi.ftLastWriteTime.dwLowDateTime);
    out.links = fi.nNumberOfLinks;
    out.known = true;
}

// "\\?\C:\..." and "\\?\UNC\server\..." as the system gives a file's final
// path, in the usual form.
std::wstring withoutPrefix(std::wstring p) {
    if (p.rfind(L"\\\\?\\UNC\\", 0) == 0) return L"\\\\" + p.substr(8);
    if (p.rfind(L"\\\\?\\", 0) == 0 && p.size() >= 6 && p[5] == L':') return p.substr(4);
    return p;
}

}  // namespace

bool ReadFile::stamp(Stamp& out) {
    BY_HANDLE_FILE_INFORMATION fi;
    if (!GetFileInformationByHandle(reinterpret_cast<HANDLE>(handle_), &fi)) return false;
    fill(reinterpret_cast<HANDLE>(handle_), fi, out);
    return true;
}

bool ReadFile::ownPath(const std::string& opened, std::string& out) {
    // The open handle knows the file a link led to, also a link that the
    // path does not show as one (a Unix link under Wine). A volume without a
    // drive letter has no such name; a path that names no link is then the
    // file's own.
    std::wstring buf;
    if (!finalPath(reinterpret_cast<HANDLE>(handle_), buf)) {
        const DWORD a = GetFileAttributesW(widen(opened).c_str());
        if (a == INVALID_FILE_ATTRIBUTES || (a & FILE_ATTRIBUTE_REPARSE_POINT)) return false;
        out = opened;
        return true;
    }
    out = narrow(withoutPrefix(buf));
    return true;
}

bool stampOf(const std::string& path, Stamp& out, size_t named) {
    if (path.find('\0') != std::string::npos || isReservedDeviceName(path)) return false;
    const Way way(path, named);
    if (!way.ok) return false;
    HANDLE h = CreateFileW(widen(path).c_str(), FILE_READ_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                           FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION fi;
    const bool ok = GetFileInformationByHandle(h, &fi) &&
                    !(fi.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) &&
                    onTheWay(path, named, h);
    if (ok) fill(h, fi, out);
    CloseHandle(h);
    return ok;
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
    return createFileSync(name, bytes, exists, Rights{});
}

Error createFileSync(const std::string& name, std::span<const ByteView> bytes, bool& exists, const Rights& rights) {
    exists = false;
    std::wstring w = widen(name);
    // The new file is made with the original's access list (its own and the
    // one it inherits from its folder), never with the folder's alone. Where
    // the original has none to give (FAT), the folder's is all there is.
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, FALSE};
    std::vector<uint8_t> sd;
    if (rights.stamp && !rights.from.empty()) {
        const std::wstring from = widen(rights.from);
        DWORD need = 0;
        GetFileSecurityW(from.c_str(), DACL_SECURITY_INFORMATION, nullptr, 0, &need);
        if (need > 0) {
            sd.resize(need);
            if (GetFileSecurityW(from.c_str(), DACL_SECURITY_INFORMATION, sd.data(), need, &need))
                sa.lpSecurityDescriptor = sd.data();
        }
    }
    HANDLE h = CreateFileW(w.c_str(), GENERIC_WRITE, 0, sa.lpSecurityDescriptor ? &sa : nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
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
    // A name has at most 255 UTF-16 units on every Windows file system; the
    // volume below Wine may count otherwise and answer with another error.
    size_t name = to.size();
    while (name > 0 && to[name - 1] != '\\' && to[name - 1] != '/') --name;
    if (widen(to.substr(name)).size() > 255) return winError("MoveFileExW", ERROR_FILENAME_EXCED_RANGE);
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
// is on disk; replaceFile flushes its own.
void syncParentDir(const std::string&) {}

Error replaceFile(const std::string& scratch, const std::string& target) {
    // ReplaceFileW renames the new file over the original in one step, having
    // given it the original's access list, attributes, creation time and
    // named streams. Without a backup name it never moves the original away:
    // every failure leaves it under its name. It refuses a read-only
    // original, so the mark is taken off for the moment and put back on the
    // file that then has the name.
    const std::wstring to = widen(target), from = widen(scratch);
    const DWORD attributes = GetFileAttributesW(to.c_str());
    const bool readOnly = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY);
    if (readOnly) SetFileAttributesW(to.c_str(), attributes & ~DWORD(FILE_ATTRIBUTE_READONLY));
    if (!ReplaceFileW(to.c_str(), from.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS | REPLACEFILE_IGNORE_ACL_ERRORS,
                      nullptr, nullptr)) {
        const DWORD e = GetLastError();
        if (readOnly) SetFileAttributesW(to.c_str(), attributes);
        return winError("ReplaceFileW", e);
    }
    // The rename reaches the disk with the next flush of the volume's log,
    // which a flush of the file forces.
    HANDLE h = CreateFileW(to.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
        FlushFileBuffers(h);
        CloseHandle(h);
    }
    // The attributes the original had (hidden, system, archive, read-only),
    // also where the replacement does not carry them over itself.
    constexpr DWORD kKept = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                            FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        const DWORD a = GetFileAttributesW(to.c_str());
        if (a != INVALID_FILE_ATTRIBUTES && (a & kKept) != (attributes & kKept))
            SetFileAttributesW(to.c_str(), (a & ~kKept) | (attributes & kKept));
    }
    return {};
}

std::string hostName() {
    wchar_t name[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD n = MAX_COMPUTERNAME_LENGTH + 1;
    if (!GetComputerNameW(name, &n)) return {};
    return narrow(std::wstring(name, n));
}

uint32_t processId() { return GetCurrentProcessId(); }

// The creation time in 100 ns steps; a process that has ended counts as
// gone even while a handle keeps its record.
bool processStart(uint32_t pid, uint64_t& start) {
    HANDLE h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (!h) {
        start = kStartUnknown;
        return GetLastError() == ERROR_ACCESS_DENIED;
    }
    FILETIME created, exited, kernel, user;
    DWORD code = 0;
    const bool ok = GetProcessTimes(h, &created, &exited, &kernel, &user) && GetExitCodeProcess(h, &code) &&
                    code == STILL_ACTIVE;
    CloseHandle(h);
    if (ok) start = (static_cast<uint64_t>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
    return ok;
}

}  // namespace brisdal::clean::fsys
