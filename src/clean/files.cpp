#include "clean/files.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>

#include "clean/errors.h"
#include "clean/fsys.h"
#include "clean/process.h"
#include "core/path.h"

namespace brisdal::clean {

namespace {

// The checks and the read of readLimited; `room(n)` gives the memory for
// exactly n bytes.
template <class Room>
Error readChecked(const std::string& path, Room room) {
    fsys::ReadFile f(path);
    if (f.status() == fsys::OpenStatus::denied) return Error::of(errReadDenied);
    if (f.status() == fsys::OpenStatus::special) return Error::of(errUnsupported);
    if (f.status() != fsys::OpenStatus::ok) return Error::of(errReadFailed);
    uint64_t size = 0;
    if (!f.size(size)) return Error::of(errReadFailed);
    if (size > kMaxFileSize) return Error::of(errTooLarge);
    uint8_t* p = room(static_cast<size_t>(size));
    size_t got = 0;
    while (got < size) {
        int64_t n = f.read(p + got, static_cast<size_t>(size) - got);
        if (n <= 0) return Error::of(errReadShort);
        got += static_cast<size_t>(n);
    }
    return {};
}

// Splits at the extension (kept with its letter case).
void splitExt(const std::string& path, std::string& stem, std::string& ext) {
    ext = extensionOf(path);
    stem = path.substr(0, path.size() - ext.size());
}

}  // namespace

Error readInto(const std::string& path, FileBuffer& buf, const std::function<void(size_t)>& beforeRead) {
    Error e = readChecked(path, [&](size_t n) {
        if (beforeRead) beforeRead(n);
        return buf.room(n);
    });
    if (e.failed()) buf.room(0);
    return e;
}

Error readLimited(const std::string& path, Bytes& out) {
    out.clear();
    Bytes buf;
    Error e = readChecked(path, [&](size_t n) {
        buf.resize(n);
        return buf.data();
    });
    if (e.ok()) out = std::move(buf);
    return e;
}

Error writeFileSync(const std::string& name, ByteView bytes) {
    return fsys::writeFileSync(name, std::span<const ByteView>(&bytes, 1));
}

std::string uniqueCleanName(const std::string& path) {
    std::string stem, ext;
    splitExt(path, stem, ext);
    std::string c = stem + "_clean" + ext;
    if (fsys::definitelyMissing(c)) return c;
    for (int n = 2; n < 10000; ++n) {
        c = stem + "_clean_" + std::to_string(n) + ext;
        if (fsys::definitelyMissing(c)) return c;
    }
    return stem + "_clean_neu" + ext;
}

Error save(const std::string& path, std::span<const ByteView> cleaned, bool overwrite, std::string& written) {
    if (!overwrite) {
        // The final rename never replaces a file: the name may have been taken
        // since it was chosen, or every name may be taken ("_clean_neu" is
        // given untested). Then the next free name is tried, a few times.
        for (int attempt = 0; attempt < 3; ++attempt) {
            std::string target = uniqueCleanName(path);
            std::string scratch = target + kScratchSuffix;
            if (Error e = fsys::writeFileSync(scratch, cleaned); e.failed()) return e;
            bool exists = false;
            Error e = fsys::renameNoReplace(scratch, target, exists);
            if (e.ok()) {
                fsys::syncParentDir(target);
                written = target;
                return {};
            }
            fsys::removeFile(scratch);
            if (!exists) return e;
        }
        return Error::msg("every name for the copy is taken");
    }
    const std::string scratch = path + kScratchSuffix;
    if (Error e = fsys::writeFileSync(scratch, cleaned); e.failed()) return e;
    if (Error e = placeOverwrite(path, scratch); e.failed()) return e;
    fsys::syncParentDir(path);
    dropBackup(path);
    written = path;
    return {};
}

Error stage(const std::string& path, std::span<const ByteView> cleaned, std::string& scratch) {
    // The name keeps the start of the input's (so a scratch file left by a
    // power cut says whose it was) and adds a number of this run; creation
    // refuses an existing file, so a taken number only means the next one.
    static std::atomic<uint64_t> next{static_cast<uint64_t>(
        std::chrono::steady_clock::now().time_since_epoch().count() & 0xFFFFFFFFu)};
    std::string base = baseName(path);
    size_t keep = std::min<size_t>(base.size(), 40);
    while (keep > 0 && keep < base.size() && (uint8_t(base[keep]) & 0xC0) == 0x80) --keep;  // whole characters
    const std::string dir = path.substr(0, path.size() - base.size());
    Error last;
    for (int attempt = 0; attempt < 100; ++attempt) {
        char tag[24];
        std::snprintf(tag, sizeof tag, "~%llx", static_cast<unsigned long long>(next.fetch_add(1)));
        scratch = dir + base.substr(0, keep) + tag + kScratchSuffix;
        bool exists = false;
        last = fsys::createFileSync(scratch, cleaned, exists);
        if (last.ok()) return {};
        if (!exists) break;
    }
    scratch.clear();
    return last;
}

Error placeCopy(const std::string& path, const std::string& scratch, std::string& written) {
    // The final rename never replaces a file: the name may have been taken
    // since it was chosen, or every name may be taken ("_clean_neu" is given
    // untested). Then the next free name is tried, a few times.
    for (int attempt = 0; attempt < 3; ++attempt) {
        std::string target = uniqueCleanName(path);
        bool exists = false;
        Error e = fsys::renameNoReplace(scratch, target, exists);
        if (e.ok()) {
            written = target;
            return {};
        }
        if (!exists) {
            fsys::removeFile(scratch);
            return e;
        }
    }
    fsys::removeFile(scratch);
    return Error::msg("every name for the copy is taken");
}

Error placeOverwrite(const std::string& path, const std::string& scratch) {
    const std::string backup = path + kBackupSuffix;
    fsys::removeFile(backup);
    if (Error e = fsys::renameReplace(path, backup); e.failed()) {
        fsys::removeFile(scratch);
        return e;
    }
    if (Error e = fsys::renameReplace(scratch, path); e.failed()) {
        (void)fsys::renameReplace(backup, path);
        fsys::removeFile(scratch);
        return e;
    }
    return {};
}

void dropBackup(const std::string& path) { fsys::removeFile(path + kBackupSuffix); }

}  // namespace brisdal::clean
