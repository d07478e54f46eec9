#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <algorithm>
#include <vector>

#include "core/errors.h"
#include "platform/fsys.h"
#include "platform/fsys_names.h"
#include "platform/wide_windows.h"

namespace brisdal::clean::fsys {
namespace {

// ERROR_DISK_QUOTA_EXCEEDED, which the MinGW headers do not name.
constexpr DWORD kErrorDiskQuotaExceeded = 1295;

// A lack of room keeps its identity (errNoRoom): the batch tries such a file
// again once the room the others take is free.
Error winError(const char* what, DWORD code) {
    if (code == ERROR_DISK_FULL || code == ERROR_HANDLE_DISK_FULL || code == kErrorDiskQuotaExceeded)
        return Error::wrap(Error::of(errNoRoom), std::string(what) + ": %w");
    if (code == ERROR_FILENAME_EXCED_RANGE) return Error::wrap(Error::of(errNameTooLong), std::string(what) + ": %w");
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
    HANDLE h =
        CreateFileW(widen(path).c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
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
        HANDLE h =
            CreateFileW(w.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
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
            if (!(fi.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ||
                (fi.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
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
    HANDLE h =
        CreateFileW(widen(path).c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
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

bool ReadFile::readAt(uint64_t at, uint8_t* p, size_t n) {
    for (size_t got = 0; got < n;) {
        OVERLAPPED o{};
        const uint64_t from = at + got;
        o.Offset = static_cast<DWORD>(from);
        o.OffsetHigh = static_cast<DWORD>(from >> 32);
        const size_t left = n - got;
        const DWORD want = left > (1u << 30) ? (1u << 30) : static_cast<DWORD>(left);
        DWORD r = 0;
        if (!::ReadFile(reinterpret_cast<HANDLE>(handle_), p + got, want, &r, &o) || r == 0) return false;
        got += r;
    }
    return true;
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

namespace {

// Wine keeps a file's access rights as its Unix mode bits and translates an
// access list into them on the way in: every entry for the user or for any
// group of the user's token gives the owner and the group alike, and an
// execute right (which a read right is shown with) gives the x bits. The
// list Wine shows for a file of mode 0600 therefore makes a new file 0750.
// Under Wine the new file gets a list that Wine translates into no more than
// the original's bits: the owner's from an entry for "owner rights" (which
// Wine gives the owner alone), the others' for group and others from the
// entry for everyone. The group's own bits do not show in the list, so they
// are never given beyond what everyone may do.
bool underWine() {
    static const bool wine = [] {
        const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
        return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
    }();
    return wine;
}

// The read and write rights an entry grants, as "r" and "w" in SDDL ("FR",
// "FW"); never execute.
std::wstring sddlRights(ACCESS_MASK m) {
    std::wstring r;
    if (m & (FILE_READ_DATA | GENERIC_READ | GENERIC_ALL)) r += L"FR";
    if (m & (FILE_WRITE_DATA | FILE_APPEND_DATA | GENERIC_WRITE | GENERIC_ALL)) r += L"FW";
    return r;
}

// The access list for a new file under Wine (see underWine), from the
// original's descriptor `sd` (nullptr: the owner's reading and writing).
std::vector<uint8_t> wineDescriptor(const std::vector<uint8_t>& sd) {
    ACCESS_MASK user = FILE_GENERIC_READ | FILE_GENERIC_WRITE, denied = 0, everyone = 0;
    BOOL present = FALSE, defaulted = FALSE;
    PACL dacl = nullptr;
    HANDLE token = nullptr;
    std::vector<uint8_t> me;
    if (!sd.empty() && GetSecurityDescriptorDacl(const_cast<uint8_t*>(sd.data()), &present, &dacl, &defaulted) &&
        present && dacl && OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        DWORD need = 0;
        GetTokenInformation(token, TokenUser, nullptr, 0, &need);
        me.resize(need ? need : 1);
        if (!GetTokenInformation(token, TokenUser, me.data(), need, &need)) me.clear();
        CloseHandle(token);
        SID_IDENTIFIER_AUTHORITY world = SECURITY_WORLD_SID_AUTHORITY;
        PSID everyoneSid = nullptr;
        AllocateAndInitializeSid(&world, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0, 0, &everyoneSid);
        user = 0;
        for (DWORD i = 0; i < dacl->AceCount; ++i) {
            ACE_HEADER* ace = nullptr;
            if (!GetAce(dacl, i, reinterpret_cast<void**>(&ace)) || (ace->AceFlags & INHERIT_ONLY_ACE)) continue;
            if (ace->AceType != ACCESS_ALLOWED_ACE_TYPE && ace->AceType != ACCESS_DENIED_ACE_TYPE) continue;
            // Allowed and denied entries have the same layout.
            auto* a = reinterpret_cast<ACCESS_ALLOWED_ACE*>(ace);
            PSID sid = &a->SidStart;
            const bool isMe = !me.empty() && EqualSid(sid, reinterpret_cast<TOKEN_USER*>(me.data())->User.Sid);
            const bool isWorld = everyoneSid && EqualSid(sid, everyoneSid);
            if (ace->AceType == ACCESS_DENIED_ACE_TYPE) {
                if (isMe) denied |= a->Mask;
            } else if (isMe) {
                user |= a->Mask;
            } else if (isWorld) {
                everyone |= a->Mask;
            }
        }
        if (everyoneSid) FreeSid(everyoneSid);
    }
    // A denial comes first, so that the owner's bits that the list takes
    // away are not given back by the entry for everyone.
    std::wstring s = L"O:OWD:";
    if (const std::wstring d = sddlRights(denied); !d.empty()) s += L"(D;;" + d + L";;;OW)";
    if (const std::wstring u = sddlRights(user); !u.empty()) s += L"(A;;" + u + L";;;OW)";
    if (const std::wstring e = sddlRights(everyone); !e.empty()) s += L"(A;;" + e + L";;;WD)";
    PSECURITY_DESCRIPTOR made = nullptr;
    ULONG size = 0;
    std::vector<uint8_t> out;
    if (ConvertStringSecurityDescriptorToSecurityDescriptorW(s.c_str(), SDDL_REVISION_1, &made, &size) && made) {
        out.assign(static_cast<uint8_t*>(made), static_cast<uint8_t*>(made) + size);
        LocalFree(made);
    }
    return out;
}

// The original's security descriptor (the parts `what` names), empty when
// it cannot be read or the volume keeps none.
std::vector<uint8_t> securityOf(const std::wstring& path, SECURITY_INFORMATION what) {
    std::vector<uint8_t> sd;
    DWORD need = 0;
    GetFileSecurityW(path.c_str(), what, nullptr, 0, &need);
    if (need == 0) return sd;
    sd.resize(need);
    if (!GetFileSecurityW(path.c_str(), what, sd.data(), need, &need)) sd.clear();
    return sd;
}

// A new file of the name, with the access rights `rights` give it; the
// handle, or INVALID_HANDLE_VALUE with `e` set.
HANDLE createNew(const std::string& name, bool& exists, const Rights& rights, Error& e) {
    exists = false;
    std::wstring w = widen(name);
    // The new file is made with the original's access list (its own and the
    // one it inherits from its folder), never with the folder's alone. Where
    // the original has none to give (FAT), the folder's is all there is.
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, FALSE};
    std::vector<uint8_t> sd;
    if (rights.stamp && !rights.from.empty()) {
        sd = securityOf(widen(rights.from), DACL_SECURITY_INFORMATION);
        if (underWine()) sd = wineDescriptor(sd);
        if (!sd.empty()) sa.lpSecurityDescriptor = sd.data();
    }
    HANDLE h = CreateFileW(w.c_str(), GENERIC_WRITE, 0, sa.lpSecurityDescriptor ? &sa : nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        DWORD code = GetLastError();
        exists = code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS;
        e = winError("CreateFileW", code);
    }
    return h;
}

// Writes n bytes at `at`.
Error writeAt(HANDLE h, uint64_t at, const uint8_t* p, size_t n) {
    for (size_t done = 0; done < n;) {
        OVERLAPPED o{};
        const uint64_t to = at + done;
        o.Offset = static_cast<DWORD>(to);
        o.OffsetHigh = static_cast<DWORD>(to >> 32);
        const size_t left = n - done;
        const DWORD chunk = left > (1u << 30) ? (1u << 30) : static_cast<DWORD>(left);
        DWORD wrote = 0;
        if (!WriteFile(h, p + done, chunk, &wrote, &o) || wrote == 0) return winError("WriteFile", GetLastError());
        done += wrote;
    }
    return {};
}

// Large blocks keep a copy at the disk's pace; the file's bytes pass through
// this one block only.
constexpr size_t kCopyBlock = size_t{8} << 20;

Error copyPatched(HANDLE from, HANDLE to, uint64_t size, std::span<const Patch> patches,
                  const std::function<bool()>& stop, const std::function<void(uint64_t)>& copied) {
    std::vector<uint8_t> block(kCopyBlock);
    for (uint64_t at = 0; at < size;) {
        if (stop && stop()) return Error::msg("copy: stopped");
        const size_t want = static_cast<size_t>(std::min<uint64_t>(kCopyBlock, size - at));
        OVERLAPPED o{};
        o.Offset = static_cast<DWORD>(at);
        o.OffsetHigh = static_cast<DWORD>(at >> 32);
        DWORD got = 0;
        if (!::ReadFile(from, block.data(), static_cast<DWORD>(want), &got, &o)) {
            const DWORD code = GetLastError();
            if (code != ERROR_HANDLE_EOF) return winError("ReadFile", code);
            got = 0;
        }
        if (got == 0) return Error::wrap(Error::of(errReadShort), "copy: %w (the file shrank)");
        if (Error e = writeAt(to, at, block.data(), got); e.failed()) return e;
        at += got;
        if (copied) copied(at);
    }
    const std::vector<uint8_t> zeros(std::min<size_t>(kCopyBlock, 64 << 10), 0);
    for (const Patch& p : patches) {
        if (!p.bytes.empty()) {
            if (Error e = writeAt(to, p.at, p.bytes.data(), p.bytes.size()); e.failed()) return e;
            continue;
        }
        for (uint64_t done = 0; done < p.zeros;) {
            const size_t n = static_cast<size_t>(std::min<uint64_t>(zeros.size(), p.zeros - done));
            if (Error e = writeAt(to, p.at + done, zeros.data(), n); e.failed()) return e;
            done += n;
        }
    }
    LARGE_INTEGER now;
    if (!GetFileSizeEx(from, &now) || static_cast<uint64_t>(now.QuadPart) < size)
        return Error::wrap(Error::of(errReadShort), "copy: %w (the file shrank)");
    return {};
}

}  // namespace

Error createFileSync(const std::string& name, std::span<const ByteView> bytes, bool& exists, const Rights& rights) {
    Error e;
    HANDLE h = createNew(name, exists, rights, e);
    if (h == INVALID_HANDLE_VALUE) return e;
    return finishSynced(h, name, bytes);
}

Error createCopySync(const std::string& name, ReadFile& from, uint64_t size, std::span<const Patch> patches,
                     bool& exists, const Rights& rights, const std::function<bool()>& stop,
                     const std::function<void(uint64_t)>& copied) {
    Error e;
    HANDLE h = createNew(name, exists, rights, e);
    if (h == INVALID_HANDLE_VALUE) return e;
    Error first = copyPatched(reinterpret_cast<HANDLE>(from.native()), h, size, patches, stop, copied);
    if (!FlushFileBuffers(h) && first.ok()) first = winError("FlushFileBuffers", GetLastError());
    if (!CloseHandle(h) && first.ok()) first = winError("CloseHandle", GetLastError());
    if (first.failed()) removeFile(name);
    return first;
}

bool fileId(const std::string& path, FileId& out) {
    if (path.find('\0') != std::string::npos) return false;
    HANDLE h =
        CreateFileW(widen(path).c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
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
// is on disk.
void syncParentDir(const std::string&) {}

namespace {

// The named streams of `from` (Zone.Identifier and the like) copied onto
// `to`, as a replacement keeps them. A volume or a system without streams
// (FAT, Wine) has none to give; a stream that cannot be copied is left out,
// as ReplaceFileW left out what it could not merge.
void copyStreams(const std::wstring& from, const std::wstring& to) {
    WIN32_FIND_STREAM_DATA d;
    HANDLE find = FindFirstStreamW(from.c_str(), FindStreamInfoStandard, &d, 0);
    if (find == INVALID_HANDLE_VALUE) return;
    std::vector<uint8_t> buf(size_t{1} << 16);
    do {
        // "::$DATA" is the file's own contents; the others read ":name:$DATA".
        const std::wstring stream = d.cStreamName;
        if (stream == L"::$DATA") continue;
        HANDLE in = CreateFileW((from + stream).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
        if (in == INVALID_HANDLE_VALUE) continue;
        HANDLE out = CreateFileW((to + stream).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                 nullptr);
        if (out != INVALID_HANDLE_VALUE) {
            DWORD got = 0, wrote = 0;
            while (::ReadFile(in, buf.data(), static_cast<DWORD>(buf.size()), &got, nullptr) && got > 0 &&
                   WriteFile(out, buf.data(), got, &wrote, nullptr) && wrote == got) {
            }
            FlushFileBuffers(out);
            CloseHandle(out);
        }
        CloseHandle(in);
    } while (FindNextStreamW(find, &d));
    FindClose(find);
}

// What the original's place gives the file that takes it: owner and access
// list (on Windows; under Wine the scratch file was made with its bits, and
// giving it the list again would widen them), creation time and named
// streams. Each is tried and its failure ignored, as ReplaceFileW ignored
// access list and merge errors: the cleaned file is what counts.
void carryOver(const std::wstring& from, const std::wstring& to) {
    if (!underWine()) {
        constexpr SECURITY_INFORMATION kWhat = OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
        std::vector<uint8_t> sd = securityOf(from, kWhat);
        if (!sd.empty()) {
            SECURITY_DESCRIPTOR_CONTROL control = 0;
            DWORD revision = 0;
            BOOL present = FALSE, defaulted = FALSE;
            PACL dacl = nullptr;
            PSID owner = nullptr;
            GetSecurityDescriptorControl(sd.data(), &control, &revision);
            GetSecurityDescriptorOwner(sd.data(), &owner, &defaulted);
            if (GetSecurityDescriptorDacl(sd.data(), &present, &dacl, &defaulted) && present && dacl) {
                // Only the entries of its own; the inherited ones come from
                // the folder again, unless the original was cut off from it.
                const SECURITY_INFORMATION inherit = (control & SE_DACL_PROTECTED)
                                                         ? PROTECTED_DACL_SECURITY_INFORMATION
                                                         : UNPROTECTED_DACL_SECURITY_INFORMATION;
                std::wstring path = to;
                SetNamedSecurityInfoW(path.data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION | inherit, nullptr,
                                      nullptr, dacl, nullptr);
            }
            // Allowed only where the process may give files away.
            if (owner) {
                std::wstring path = to;
                SetNamedSecurityInfoW(path.data(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, owner, nullptr, nullptr,
                                      nullptr);
            }
        }
    }
    HANDLE src = CreateFileW(from.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (src != INVALID_HANDLE_VALUE) {
        FILETIME created;
        if (GetFileTime(src, &created, nullptr, nullptr)) {
            HANDLE dst = CreateFileW(to.c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING,
                                     FILE_ATTRIBUTE_NORMAL, nullptr);
            if (dst != INVALID_HANDLE_VALUE) {
                SetFileTime(dst, &created, nullptr, nullptr);
                CloseHandle(dst);
            }
        }
        CloseHandle(src);
    }
    copyStreams(from, to);
}

}  // namespace

Error replaceFile(const std::string& scratch, const std::string& target) {
    // One rename that replaces its target: NTFS carries it out as a single
    // step, Wine as a single rename(2), so the name holds the original until
    // it holds the cleaned file. ReplaceFileW is not one step (Wine moves the
    // original aside, deletes it and only then renames; on Windows its
    // ERROR_UNABLE_TO_MOVE_REPLACEMENT leaves the name empty), so what it
    // carried over is put on the scratch file first, while the original is
    // still untouched.
    const std::wstring to = widen(target), from = widen(scratch);
    const DWORD attributes = GetFileAttributesW(to.c_str());
    carryOver(to, from);
    // The attributes the original had (read-only, hidden, system, archive,
    // not indexed), on the file before it takes the name.
    constexpr DWORD kKept = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                            FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
    const bool readOnly = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY);
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        const DWORD a = GetFileAttributesW(from.c_str());
        if (a != INVALID_FILE_ATTRIBUTES && (a & kKept) != (attributes & kKept)) {
            const DWORD want = (a & ~(kKept | FILE_ATTRIBUTE_NORMAL)) | (attributes & kKept);
            SetFileAttributesW(from.c_str(), want ? want : FILE_ATTRIBUTE_NORMAL);
        }
    }
    constexpr DWORD kHow = MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH;
    if (MoveFileExW(from.c_str(), to.c_str(), kHow)) return {};
    DWORD e = GetLastError();
    // A read-only original refuses to be replaced: the mark comes off it for
    // the moment (the scratch file carries it already) and goes back on when
    // the rename fails all the same.
    if (e == ERROR_ACCESS_DENIED && readOnly &&
        SetFileAttributesW(to.c_str(), attributes & ~DWORD(FILE_ATTRIBUTE_READONLY))) {
        if (MoveFileExW(from.c_str(), to.c_str(), kHow)) return {};
        e = GetLastError();
        SetFileAttributesW(to.c_str(), attributes);
    }
    return winError("MoveFileExW", e);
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
    const bool ok =
        GetProcessTimes(h, &created, &exited, &kernel, &user) && GetExitCodeProcess(h, &code) && code == STILL_ACTIVE;
    CloseHandle(h);
    if (ok) start = (static_cast<uint64_t>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
    return ok;
}

}  // namespace brisdal::clean::fsys
