#include "clean/files.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <utility>

#include "clean/errors.h"
#include "clean/fsys.h"
#include "clean/pages.h"
#include "clean/process.h"
#include "core/path.h"

namespace brisdal::clean {

namespace {

// A large read goes in steps of this size, while a helper thread maps the
// fresh memory ahead of it (pages.h): from kMapAheadFrom of fresh memory on.
constexpr size_t kReadStep = size_t{8} << 20;
constexpr size_t kMapAheadFrom = size_t{16} << 20;

// Reads exactly n bytes into p, of which the first `mapped` have memory.
Error readAll(fsys::ReadFile& f, uint8_t* p, size_t n, size_t mapped) {
    std::atomic<size_t> readTo{0};  // where the read has got to
    std::jthread helper;            // stopped and joined on every way out
    if (n > mapped && n - mapped >= kMapAheadFrom) {
        try {
            helper = std::jthread([&](std::stop_token stop) {
                // Never behind the read: pages it has reached are mapped.
                for (size_t at = mapped; !stop.stop_requested();) {
                    at = std::max(at, readTo.load(std::memory_order_relaxed));
                    if (at >= n) break;
                    const size_t step = std::min(kReadStep, n - at);
                    mapPages(p + at, step);
                    at += step;
                }
            });
        } catch (...) {
            // Without the thread the read maps the pages as it goes.
        }
    }
    for (size_t got = 0; got < n;) {
        int64_t r = f.read(p + got, std::min(kReadStep, n - got));
        if (r <= 0) return Error::of(errReadShort);
        got += static_cast<size_t>(r);
        readTo.store(got, std::memory_order_relaxed);
    }
    return {};
}

// The checks and the read of readLimited; `room(n)` gives the memory for
// exactly n bytes and how much of it is mapped already.
template <class Room>
Error readChecked(const std::string& path, Room room) {
    fsys::ReadFile f(path);
    if (f.status() == fsys::OpenStatus::denied) return Error::of(errReadDenied);
    if (f.status() == fsys::OpenStatus::special) return Error::of(errUnsupported);
    if (f.status() != fsys::OpenStatus::ok) return Error::of(errReadFailed);
    uint64_t size = 0;
    if (!f.size(size)) return Error::of(errReadFailed);
    if (size > kMaxFileSize) return Error::of(errTooLarge);
    const auto [p, mapped] = room(static_cast<size_t>(size));
    return readAll(f, p, static_cast<size_t>(size), mapped);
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
        uint8_t* p = buf.room(n);
        return std::pair(p, buf.mapped());
    });
    if (e.failed()) buf.room(0);
    return e;
}

Error readLimited(const std::string& path, Bytes& out) {
    out.clear();
    Bytes buf;
    Error e = readChecked(path, [&](size_t n) {
        buf.resize(n);
        return std::pair(buf.data(), n);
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
