#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <sys/stat.h>

#include "core/errors.h"
#include "platform/fsys.h"

namespace brisdal::clean::fsys {
namespace {

// A lack of room keeps its identity (errNoRoom): the batch tries such a file
// again once the room the others take is free.
Error sysError(const char* what, int e) {
    if (e == ENOSPC || e == EDQUOT) return Error::wrap(Error::of(errNoRoom), std::string(what) + ": %w");
    if (e == ENAMETOOLONG) return Error::wrap(Error::of(errNameTooLong), std::string(what) + ": %w");
    return Error::msg(std::string(what) + ": " + strerror(e));
}

}  // namespace

char separator() { return '/'; }

Info statFollow(const std::string& path) {
    struct stat st;
    Info i;
    if (path.find('\0') != std::string::npos || stat(path.c_str(), &st) != 0) return i;
    i.ok = true;
    i.isDir = S_ISDIR(st.st_mode);
    i.isSpecial = !S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode);
    return i;
}

Info statNoFollow(const std::string& path) {
    struct stat st;
    Info i;
    if (path.find('\0') != std::string::npos || lstat(path.c_str(), &st) != 0) return i;
    i.ok = true;
    i.isDir = S_ISDIR(st.st_mode);
    i.isLink = S_ISLNK(st.st_mode);
    i.isSpecial = !S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode);
    return i;
}

bool definitelyMissing(const std::string& path) {
    struct stat st;
    if (lstat(path.c_str(), &st) == 0) return false;
    // A name longer than the file system allows cannot be there either.
    return errno == ENOENT || errno == ENAMETOOLONG;
}

Listing listDir(const std::string& path) {
    Listing l;
    DIR* d = opendir(path.c_str());
    if (!d) return l;
    l.ok = true;
    for (;;) {
        errno = 0;
        struct dirent* e = readdir(d);
        if (!e) {
            if (errno != 0) l.ok = false;
            break;
        }
        std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        Entry en;
        en.name = name;
        unsigned char t = e->d_type;
        if (t == DT_UNKNOWN) {
            // Some file systems leave the type out of the listing.
            const Info i = statNoFollow(path + "/" + name);
            en.isDir = i.isDir;
            en.isLink = i.isLink;
            en.isSpecial = i.isSpecial;
        } else {
            en.isDir = t == DT_DIR;
            en.isLink = t == DT_LNK;
            en.isSpecial = t != DT_DIR && t != DT_LNK && t != DT_REG;
        }
        l.entries.push_back(std::move(en));
    }
    closedir(d);
    return l;
}

bool absolutePath(const std::string& path, std::string& out) {
    std::error_code ec;
    auto p = std::filesystem::absolute(std::filesystem::path(path), ec);
    if (ec) return false;
    out = p.lexically_normal().string();
    return true;
}

namespace {

// The folder holding a walked file, opened folder by folder from the one the
// user named, none of them through a link; `last` is the file's name in it.
// -1 with errno set when a step fails: ELOOP or ENOTDIR when a link (or a
// file) stands where the walk found a folder.
int openWay(const std::string& path, size_t named, std::string& last) {
    if (path.find('\0') != std::string::npos || named == 0 || named >= path.size()) {
        errno = EINVAL;
        return -1;
    }
    const std::string top = path.substr(0, named);
    int dir = open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return -1;
    size_t at = named;
    for (;;) {
        while (at < path.size() && path[at] == '/') ++at;
        const size_t end = path.find('/', at);
        if (end == std::string::npos) break;
        const std::string name = path.substr(at, end - at);
        const int next = openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        const int e = errno;
        close(dir);
        if (next < 0) {
            errno = e;
            return -1;
        }
        dir = next;
        at = end;
    }
    last = path.substr(at);
    return dir;
}

bool linkOnTheWay(int e) { return e == ELOOP || e == ENOTDIR; }

}  // namespace

ReadFile::ReadFile(const std::string& path, size_t named) {
    // Without O_NONBLOCK, opening a FIFO waits for a writer, possibly for
    // ever; with it, no open waits. O_NOCTTY keeps a terminal from becoming
    // this process's controlling one.
    constexpr int kFlags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
    int fd = -1;
    if (named == 0) {
        fd = open(path.c_str(), kFlags);
    } else {
        std::string last;
        const int dir = openWay(path, named, last);
        if (dir >= 0) {
            fd = openat(dir, last.c_str(), kFlags | O_NOFOLLOW);
            const int e = errno;
            close(dir);
            errno = e;
        }
        if (fd < 0 && linkOnTheWay(errno)) {
            status_ = OpenStatus::moved;
            return;
        }
    }
    if (fd < 0) {
        // ENXIO: a socket, or a device without its hardware.
        status_ = (errno == EACCES || errno == EPERM) ? OpenStatus::denied
                  : errno == ENXIO                    ? OpenStatus::special
                                                      : OpenStatus::failed;
        return;
    }
    struct stat st;
    const bool known = fstat(fd, &st) == 0;
    if (!known || !S_ISREG(st.st_mode)) {
        // A folder opens for reading on POSIX but is not a file to read.
        status_ = known && !S_ISDIR(st.st_mode) ? OpenStatus::special : OpenStatus::failed;
        close(fd);
        return;
    }
    // Reads of a regular file never wait for another process; the flag only
    // goes so that nothing below has to expect EAGAIN.
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        close(fd);
        return;
    }
    handle_ = fd;
    status_ = OpenStatus::ok;
}

ReadFile::~ReadFile() {
    if (handle_ >= 0) close(static_cast<int>(handle_));
}

bool ReadFile::size(uint64_t& out) {
    struct stat st;
    if (fstat(static_cast<int>(handle_), &st) != 0) return false;
    out = static_cast<uint64_t>(st.st_size);
    return true;
}

namespace {

void fill(const struct stat& st, Stamp& out) {
    out.id.volume = static_cast<uint64_t>(st.st_dev);
    out.id.index = static_cast<uint64_t>(st.st_ino);
    out.size = static_cast<uint64_t>(st.st_size);
    out.modified = int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec;
    out.changed = int64_t{st.st_ctim.tv_sec} * 1000000000 + st.st_ctim.tv_nsec;
    out.links = static_cast<uint32_t>(st.st_nlink);
    out.mode = st.st_mode & 07777;
    out.owner = st.st_uid;
    out.group = st.st_gid;
    out.known = true;
}

}  // namespace

bool ReadFile::stamp(Stamp& out) {
    struct stat st;
    if (fstat(static_cast<int>(handle_), &st) != 0) return false;
    fill(st, out);
    return true;
}

bool ReadFile::ownPath(const std::string& opened, std::string& out) {
    struct stat st;
    if (lstat(opened.c_str(), &st) != 0) return false;
    if (!S_ISLNK(st.st_mode)) {
        out = opened;
        return true;
    }
    char* real = realpath(opened.c_str(), nullptr);
    if (!real) return false;
    out = real;
    free(real);
    return true;
}

bool stampOf(const std::string& path, Stamp& out, size_t named) {
    struct stat st;
    if (path.find('\0') != std::string::npos) return false;
    if (named == 0) {
        if (lstat(path.c_str(), &st) != 0) return false;
    } else {
        std::string last;
        const int dir = openWay(path, named, last);
        if (dir < 0) return false;
        const int r = fstatat(dir, last.c_str(), &st, AT_SYMLINK_NOFOLLOW);
        close(dir);
        if (r != 0) return false;
    }
    if (!S_ISREG(st.st_mode)) return false;
    fill(st, out);
    return true;
}

int64_t ReadFile::read(uint8_t* p, size_t n) {
    for (;;) {
        ssize_t r = ::read(static_cast<int>(handle_), p, n);
        if (r < 0 && errno == EINTR) continue;
        return r;
    }
}

bool ReadFile::readAt(uint64_t at, uint8_t* p, size_t n) {
    for (size_t got = 0; got < n;) {
        ssize_t r = pread(static_cast<int>(handle_), p + got, n - got, static_cast<off_t>(at + got));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        got += static_cast<size_t>(r);
    }
    return true;
}

namespace {

// Write-back of a large file is started chunk by chunk while the rest is
// still being written, so the flush at the end waits for the last chunks
// only instead of the whole file: writing and the disk's work overlap.
constexpr size_t kWriteBackChunk = size_t{8} << 20;

// Gives a new file the rights of the one it stands for. Owner and group go
// first: changing them clears the set-id bits that the mode then sets again.
// A process may not give a file away (EPERM): it then stays the caller's,
// with the original's mode.
Error applyRights(int fd, const Rights& r) {
    if (!r.stamp) return {};
    if (r.replacing && fchown(fd, r.stamp->owner, r.stamp->group) != 0 && errno != EPERM) {
        // A group the process is not in may still be refused alone.
        if (fchown(fd, static_cast<uid_t>(-1), r.stamp->group) != 0 && errno != EPERM) return sysError("fchown", errno);
    }
    const mode_t mode = r.replacing ? r.stamp->mode : r.stamp->mode & 0777;
    if (fchmod(fd, mode) != 0) return sysError("fchmod", errno);
    return {};
}

// Writes all, flushes, closes; removes the file again on failure.
Error finishSynced(int fd, const std::string& name, std::span<const ByteView> pieces, const Rights* rights = nullptr) {
    Error first;
    if (rights) first = applyRights(fd, *rights);
    size_t done = 0, started = 0;  // in the file
    for (const ByteView bytes : first.ok() ? pieces : std::span<const ByteView>()) {
        for (size_t at = 0; at < bytes.size();) {
            const size_t want = std::min(bytes.size() - at, kWriteBackChunk - (done - started));
            ssize_t w = write(fd, bytes.data() + at, want);
            if (w < 0) {
                if (errno == EINTR) continue;
                first = sysError("write", errno);
                break;
            }
            at += static_cast<size_t>(w);
            done += static_cast<size_t>(w);
            if (done - started == kWriteBackChunk) {
                // Only a hint: where it is refused, the flush below does it all.
                (void)sync_file_range(fd, static_cast<off_t>(started), static_cast<off_t>(kWriteBackChunk),
                                      SYNC_FILE_RANGE_WRITE);
                started = done;
            }
        }
        if (first.failed()) break;
    }
    if (fsync(fd) != 0 && first.ok()) first = sysError("fsync", errno);
    if (close(fd) != 0 && first.ok()) first = sysError("close", errno);
    if (first.failed()) unlink(name.c_str());
    return first;
}

}  // namespace

Error writeFileSync(const std::string& name, std::span<const ByteView> bytes) {
    int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return sysError("open", errno);
    return finishSynced(fd, name, bytes);
}

Error createFileSync(const std::string& name, std::span<const ByteView> bytes, bool& exists) {
    return createFileSync(name, bytes, exists, Rights{});
}

Error createFileSync(const std::string& name, std::span<const ByteView> bytes, bool& exists, const Rights& rights) {
    exists = false;
    int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, rights.stamp ? 0600 : 0644);
    if (fd < 0) {
        exists = errno == EEXIST;
        return sysError("open", errno);
    }
    return finishSynced(fd, name, bytes, &rights);
}

namespace {

// A copy goes in steps of this size, each handed to the disk while the next
// is made, as a large write is (kWriteBackChunk).
constexpr uint64_t kCopyStep = uint64_t{64} << 20;
constexpr size_t kCopyBlock = size_t{8} << 20;

Error shrank() { return Error::wrap(Error::of(errReadShort), "copy: %w (the file shrank)"); }

// Copies the first `size` bytes of `from` to the start of `to`: by the
// system, or where it cannot (another file system, an old kernel) in large
// reads and writes.
Error copyAll(int from, int to, uint64_t size, const std::function<bool()>& stop,
              const std::function<void(uint64_t)>& copied) {
    off_t in = 0, out = 0;
    bool bySystem = true;
    Bytes block;
    while (static_cast<uint64_t>(in) < size) {
        if (stop && stop()) return Error::msg("copy: stopped");
        const uint64_t want = std::min(kCopyStep, size - static_cast<uint64_t>(in));
        const off_t stepStart = out;
        if (bySystem) {
            ssize_t n = copy_file_range(from, &in, to, &out, static_cast<size_t>(want), 0);
            if (n == 0) return shrank();
            if (n < 0) {
                if (errno == EINTR) continue;
                if (errno != EXDEV && errno != ENOSYS && errno != EOPNOTSUPP && errno != EINVAL && errno != EPERM)
                    return sysError("copy_file_range", errno);
                bySystem = false;
                continue;
            }
        } else {
            if (block.empty()) block.resize(kCopyBlock);
            for (uint64_t left = want; left > 0;) {
                ssize_t r = pread(from, block.data(), static_cast<size_t>(std::min<uint64_t>(left, block.size())), in);
                if (r < 0 && errno == EINTR) continue;
                if (r < 0) return sysError("read", errno);
                if (r == 0) return shrank();
                for (ssize_t done = 0; done < r;) {
                    ssize_t w = pwrite(to, block.data() + done, static_cast<size_t>(r - done), out);
                    if (w < 0 && errno == EINTR) continue;
                    if (w < 0) return sysError("write", errno);
                    done += w;
                    out += w;
                }
                in += r;
                left -= static_cast<uint64_t>(r);
            }
        }
        // Only a hint: where it is refused, the flush at the end does it all.
        (void)sync_file_range(to, stepStart, out - stepStart, SYNC_FILE_RANGE_WRITE);
        if (copied) copied(static_cast<uint64_t>(out));
    }
    return {};
}

Error writePatches(int fd, std::span<const Patch> patches) {
    static const uint8_t kZeros[64 << 10] = {};
    for (const Patch& p : patches) {
        const bool zeros = p.bytes.empty();
        const uint64_t n = zeros ? p.zeros : p.bytes.size();
        for (uint64_t done = 0; done < n;) {
            const uint8_t* src = zeros ? kZeros : p.bytes.data() + done;
            const size_t want = static_cast<size_t>(std::min<uint64_t>(n - done, zeros ? sizeof kZeros : n - done));
            ssize_t w = pwrite(fd, src, want, static_cast<off_t>(p.at + done));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) return sysError("write", w < 0 ? errno : EIO);
            done += static_cast<uint64_t>(w);
        }
    }
    return {};
}

}  // namespace

Error createCopySync(const std::string& name, ReadFile& from, uint64_t size, std::span<const Patch> patches,
                     bool& exists, const Rights& rights, const std::function<bool()>& stop,
                     const std::function<void(uint64_t)>& copied) {
    exists = false;
    int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, rights.stamp ? 0600 : 0644);
    if (fd < 0) {
        exists = errno == EEXIST;
        return sysError("open", errno);
    }
    const int src = static_cast<int>(from.native());
    Error first = applyRights(fd, rights);
    if (first.ok()) first = copyAll(src, fd, size, stop, copied);
    if (first.ok()) first = writePatches(fd, patches);
    // What was copied is what was read only while the file is no shorter.
    struct stat st;
    if (first.ok() && (fstat(src, &st) != 0 || static_cast<uint64_t>(st.st_size) < size)) first = shrank();
    if (fsync(fd) != 0 && first.ok()) first = sysError("fsync", errno);
    if (close(fd) != 0 && first.ok()) first = sysError("close", errno);
    if (first.failed()) unlink(name.c_str());
    return first;
}

Error replaceFile(const std::string& scratch, const std::string& target) {
    // rename() swaps the name over to the new file in one step; the old file
    // goes with its last name.
    if (rename(scratch.c_str(), target.c_str()) != 0) return sysError("rename", errno);
    return {};
}

// Field 22 of /proc/<pid>/stat: when the process started, in clock ticks
// since boot. The name of the command (field 2) may hold spaces and
// parentheses, so the fields are counted from its last ")".
bool processStart(uint32_t pid, uint64_t& out) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(f)), {});
    const size_t close = text.rfind(')');
    if (pid == 0 || close == std::string::npos) return false;
    std::istringstream rest(text.substr(close + 1));
    std::string field;
    for (int n = 3; n <= 22; ++n) {
        if (!(rest >> field)) return false;
    }
    out = std::strtoull(field.c_str(), nullptr, 10);
    return true;
}

std::string hostName() {
    char host[256] = {};
    gethostname(host, sizeof host - 1);
    return host;
}

uint32_t processId() { return static_cast<uint32_t>(getpid()); }

bool fileId(const std::string& path, FileId& out) {
    struct stat st;
    if (path.find('\0') != std::string::npos || stat(path.c_str(), &st) != 0) return false;
    out.volume = static_cast<uint64_t>(st.st_dev);
    out.index = static_cast<uint64_t>(st.st_ino);
    return true;
}

Error renameReplace(const std::string& from, const std::string& to) {
    if (rename(from.c_str(), to.c_str()) != 0) return sysError("rename", errno);
    return {};
}

Error renameNoReplace(const std::string& from, const std::string& to, bool& exists) {
    exists = false;
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
    int e = errno;
    if (e == EEXIST) {
        exists = true;
        return sysError("rename", e);
    }
    if (e != EINVAL && e != ENOSYS && e != ENOTSUP) return sysError("rename", e);
    // File systems without RENAME_NOREPLACE: a hard link also refuses an
    // existing target.
    if (link(from.c_str(), to.c_str()) != 0) {
        e = errno;
        exists = e == EEXIST;
        return sysError("link", e);
    }
    unlink(from.c_str());
    return {};
}

bool removeFile(const std::string& path) { return unlink(path.c_str()) == 0; }

void syncParentDir(const std::string& path) {
    std::string dir = std::filesystem::path(path).parent_path().string();
    if (dir.empty()) dir = ".";
    int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    fsync(fd);
    close(fd);
}

}  // namespace brisdal::clean::fsys
