#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "clean/fsys.h"

namespace brisdal::clean::fsys {
namespace {

Error sysError(const char* what, int e) {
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
    return errno == ENOENT;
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

ReadFile::ReadFile(const std::string& path) {
    // Without O_NONBLOCK, opening a FIFO waits for a writer, possibly for
    // ever; with it, no open waits. O_NOCTTY keeps a terminal from becoming
    // this process's controlling one.
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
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

int64_t ReadFile::read(uint8_t* p, size_t n) {
    for (;;) {
        ssize_t r = ::read(static_cast<int>(handle_), p, n);
        if (r < 0 && errno == EINTR) continue;
        return r;
    }
}

namespace {

// Write-back of a large file is started chunk by chunk while the rest is
// still being written, so the flush at the end waits for the last chunks
// only instead of the whole file: writing and the disk's work overlap.
constexpr size_t kWriteBackChunk = size_t{8} << 20;

// Writes all, flushes, closes; removes the file again on failure.
Error finishSynced(int fd, const std::string& name, std::span<const ByteView> pieces) {
    Error first;
    size_t done = 0, started = 0;  // in the file
    for (const ByteView bytes : pieces) {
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
    exists = false;
    int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
        exists = errno == EEXIST;
        return sysError("open", errno);
    }
    return finishSynced(fd, name, bytes);
}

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
