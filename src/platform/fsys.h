#pragma once
// The file-system seam of the pipeline: the few operations it needs, with a
// POSIX implementation (fsys_posix.cpp) and a Win32 one (fsys_windows.cpp).
// Paths are UTF-8 everywhere; the Windows side converts to UTF-16.
#include <cstdint>
#include <functional>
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
    bool ok = false;  // the path could be examined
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

// A file found in a folder walk is opened the way the walk went: the first
// `named` bytes of its path are the folder the user named (a link there is
// followed, the user chose it); from there on every folder and the file
// itself are opened without following a link, so that a folder swapped for a
// link since the walk leads nowhere else. 0: the whole path was named.
//
// Reading, closed by the destructor on every way out. Opening never waits:
// anything but a regular file is given back as `special` before a byte is
// read (a folder as `failed`); a link met on the way of a walked file gives
// `moved`.
enum class OpenStatus { ok, denied, failed, special, moved };
struct Stamp;
class ReadFile {
public:
    explicit ReadFile(const std::string& path, size_t named = 0);
    ~ReadFile();
    ReadFile(const ReadFile&) = delete;
    ReadFile& operator=(const ReadFile&) = delete;
    OpenStatus status() const { return status_; }
    bool size(uint64_t& out);
    // The identity and state of the open file (see Stamp).
    bool stamp(Stamp& out);
    // The path of the open file itself, links resolved: the name to replace.
    bool ownPath(const std::string& opened, std::string& out);
    // Reads up to n bytes; gives the count, 0 at the end, -1 on failure.
    int64_t read(uint8_t* p, size_t n);
    // Reads exactly n bytes at `at`, wherever the reading has got to; false
    // when the file holds fewer there or a read fails.
    bool readAt(uint64_t at, uint8_t* p, size_t n);
    // The system's handle, for copying the file without reading it here.
    intptr_t native() const { return handle_; }

private:
    OpenStatus status_ = OpenStatus::failed;
    intptr_t handle_ = -1;
};

// What a file was when it was read: which file (FileId), its size,
// modification and change time (the change time moves with every write and
// every change of its record, also one that sets the modification time back),
// how many names it has, and the access rights a file
// made to stand in for it takes over.
struct FileId {
    uint64_t volume = 0;
    uint64_t index = 0;
    bool operator==(const FileId&) const = default;
};
struct Stamp {
    FileId id;
    uint64_t size = 0;
    int64_t modified = 0;  // in the system's own unit
    int64_t changed = 0;   // likewise
    uint32_t links = 1;
    uint32_t mode = 0600;  // POSIX permission bits
    uint32_t owner = 0, group = 0;
    bool known = false;
    // The same file in the same state; the number of names is not compared.
    bool sameAs(const Stamp& o) const {
        return known && o.known && id == o.id && size == o.size && modified == o.modified && changed == o.changed;
    }
};
// The state of the file a path names now, without following a link at the
// end (the path is the file's own), nor one on the way past `named` (see
// ReadFile): false then, as for a missing file.
bool stampOf(const std::string& path, Stamp& out, size_t named = 0);

// Create-or-truncate, write the pieces one after another, flush to stable
// storage, close; removes the file again when any of the three failed.
Error writeFileSync(const std::string& name, std::span<const ByteView> pieces);
// writeFileSync for a name that must be new: an existing file is never
// opened, and `exists` tells that case apart.
Error createFileSync(const std::string& name, std::span<const ByteView> pieces, bool& exists);
// The access rights a new file takes from the file it is made from. The file
// is created readable and writable by its owner only and gets them before
// its flush, so it is never readable by more than the original for a moment.
// `from` is the original's path; `replacing` when the new file takes the
// original's place (it then also takes owner and group where the process may
// set them; on Windows the replacement carries them over itself).
struct Rights {
    const Stamp* stamp = nullptr;
    std::string from;
    bool replacing = false;
};
Error createFileSync(const std::string& name, std::span<const ByteView> pieces, bool& exists, const Rights& rights);

// One change over a copied file: `bytes` written at `at`, or, with `bytes`
// empty, `zeros` zero bytes from `at` on.
struct Patch {
    uint64_t at = 0;
    ByteView bytes;
    uint64_t zeros = 0;
};
// createFileSync for a copy of the first `size` bytes of the open file
// `from` with `patches` (in file order, apart, inside the size) written over
// it. The copy is the system's (on Linux it shares the blocks where the file
// system can), or made in large reads and writes; the file's bytes never pass
// through memory whole. A file that holds fewer bytes than `size` by now
// fails the copy (errReadShort). `stop`, when given, is asked between steps
// of the copy; when it says so, the copy fails and the file is removed.
// `copied`, when given, is told after each step how many bytes are copied.
Error createCopySync(const std::string& name, ReadFile& from, uint64_t size, std::span<const Patch> patches,
                     bool& exists, const Rights& rights, const std::function<bool()>& stop = {},
                     const std::function<void(uint64_t)>& copied = {});

// Puts `scratch` in the place of `target` in one step: the name never stands
// empty, whatever moment the process or the machine stops. On failure the
// scratch file stays for the caller.
Error replaceFile(const std::string& scratch, const std::string& target);

// What tells a run apart from every other, for the names of its scratch
// files: the machine's name, the process id, and when a process started (in
// the system's own unit; false when no process of that id is running).
std::string hostName();
uint32_t processId();
bool processStart(uint32_t pid, uint64_t& start);
// The start of a process that runs but may not be asked.
inline constexpr uint64_t kStartUnknown = ~uint64_t{0};

// Two paths with the same FileId (links, other letter case on Windows) are
// one file.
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
