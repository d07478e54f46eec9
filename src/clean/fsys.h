#pragma once
// The file-system seam of the pipeline: the few operations it needs, with a
// POSIX implementation (fsys_posix.cpp) and a Win32 one (fsys_windows.cpp).
// Paths are UTF-8 everywhere; the Windows side converts to UTF-16.
#include <cstdint>
#include <string>
#include <vector>

#include "core/bytes.h"
#include "core/error.h"

namespace brisdal::clean::fsys {

// The separator used to join a folder and an entry name.
char separator();

// Only regular files and folders are ever read. A pipe, socket or device (on
// Windows also a reserved device name such as CON.jpg) is "special": opening
// one can wait for another process or talk to hardware.
struct Info {
    bool ok = false;      // the path could be examined
    bool isDir = false;
    bool isLink = false;  // only from statNoFollow
    bool isSpecial = false;
};
Info statFollow(const std::string& path);
Info statNoFollow(const std::string& path);

// True only when the path certainly does not exist; any other answer
// (exists, access denied, ...) counts as taken.
bool definitelyMissing(const std::string& path);

struct Entry {
    std::string name;
    bool isDir = false;
    bool isLink = false;
    bool isSpecial = false;
};
// Lists a folder (without "." and ".."), in no particular order. `ok` is
// false when the folder could not be opened or listing stopped early; the
// entries read before the problem are still given.
struct Listing {
    bool ok = false;
    std::vector<Entry> entries;
};
Listing listDir(const std::string& path);

// Absolute, normalised form of a path; false when it cannot be formed.
bool absolutePath(const std::string& path, std::string& out);

// Reading, closed by the destructor on every way out. Opening never waits:
// anything but a regular file is given back as `special` before a byte is
// read (a folder as `failed`).
enum class OpenStatus { ok, denied, failed, special };
class ReadFile {
public:
    explicit ReadFile(const std::string& path);
    ~ReadFile();
    ReadFile(const ReadFile&) = delete;
    ReadFile& operator=(const ReadFile&) = delete;
    OpenStatus status() const { return status_; }
    bool size(uint64_t& out);
    // Reads up to n bytes; gives the count, 0 at the end, -1 on failure.
    int64_t read(uint8_t* p, size_t n);

private:
    OpenStatus status_ = OpenStatus::failed;
    intptr_t handle_ = -1;
};

// Create-or-truncate, write the pieces one after another, flush to stable
// storage, close; removes the file again when any of the three failed.
Error writeFileSync(const std::string& name, std::span<const ByteView> pieces);
// writeFileSync for a name that must be new: an existing file is never
// opened, and `exists` tells that case apart.
Error createFileSync(const std::string& name, std::span<const ByteView> pieces, bool& exists);

// What makes a file itself, whatever path names it: two paths with the same
// identity (links, other letter case on Windows) are one file.
struct FileId {
    uint64_t volume = 0;
    uint64_t index = 0;
    bool operator==(const FileId&) const = default;
};
// The identity of the file a path names, links followed; false when it
// cannot be examined.
bool fileId(const std::string& path, FileId& out);

// Rename that replaces an existing target.
Error renameReplace(const std::string& from, const std::string& to);
// Rename that refuses an existing target; `exists` tells that case apart.
Error renameNoReplace(const std::string& from, const std::string& to, bool& exists);
// Removes a file, also one marked read-only.
bool removeFile(const std::string& path);
// Makes a rename in the folder of `path` durable (a no-op where the system
// does that itself).
void syncParentDir(const std::string& path);

}  // namespace brisdal::clean::fsys
