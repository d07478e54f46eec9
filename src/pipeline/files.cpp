#include "pipeline/files.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

#include "core/errors.h"
#include "core/path.h"
#include "formats/cleaners.h"
#include "pipeline/formats.h"
#include "platform/fsys.h"
#include "platform/pages.h"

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

}  // namespace

Error openChecked(fsys::ReadFile& f, const std::string& path, uint64_t& size, ReadState* state) {
    if (f.status() == fsys::OpenStatus::denied) return Error::of(errReadDenied);
    // A link where the walk found a folder: not the file the walk found.
    if (f.status() == fsys::OpenStatus::moved) return Error::of(errChangedMeanwhile);
    if (f.status() == fsys::OpenStatus::special) return Error::of(errUnsupported);
    if (f.status() != fsys::OpenStatus::ok) return Error::of(errReadFailed);
    if (!f.size(size)) return Error::of(errReadFailed);
    if (state) {
        // Taken before the read: a change while reading shows as a change.
        // Without them the file cannot be replaced safely, but still read.
        state->stamp = {};
        state->own.clear();
        if (!f.stamp(state->stamp) || !f.ownPath(path, state->own)) state->stamp.known = false;
    }
    return {};
}

namespace {

// The checks and the read of readLimited; `room(n)` gives the memory for
// exactly n bytes and how much of it is mapped already.
template <class Room>
Error readChecked(const std::string& path, Room room, ReadState* state) {
    fsys::ReadFile f(path, state ? state->named : 0);
    uint64_t size = 0;
    if (f.status() == fsys::OpenStatus::ok && f.size(size) && size > kMaxFileSize) return Error::of(errTooLarge);
    if (Error e = openChecked(f, path, size, state); e.failed()) return e;
    const auto [p, mapped] = room(static_cast<size_t>(size));
    return readAll(f, p, static_cast<size_t>(size), mapped);
}

// Splits at the extension (kept with its letter case).
void splitExt(const std::string& path, std::string& stem, std::string& ext) {
    ext = extensionOf(path);
    stem = path.substr(0, path.size() - ext.size());
}

}  // namespace

Error readInto(const std::string& path, FileBuffer& buf, const std::function<void(size_t)>& beforeRead,
               ReadState* state) {
    Error e = readChecked(
        path,
        [&](size_t n) {
            if (beforeRead) beforeRead(n);
            uint8_t* p = buf.room(n);
            return std::pair(p, buf.mapped());
        },
        state);
    if (e.failed()) buf.room(0);
    return e;
}

Error readLimited(const std::string& path, Bytes& out, ReadState* state) {
    out.clear();
    Bytes buf;
    Error e = readChecked(
        path,
        [&](size_t n) {
            buf.resize(n);
            return std::pair(buf.data(), n);
        },
        state);
    if (e.ok()) out = std::move(buf);
    return e;
}

namespace {

std::string firstCleanName(const std::string& path) {
    std::string stem, ext;
    splitExt(path, stem, ext);
    return stem + "_clean" + ext;
}

}  // namespace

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

namespace {

// This run, as its scratch files' names tell it: a short tag of the machine,
// the process and the process's start.
struct RunTag {
    uint32_t host = 0;
    uint32_t pid = 0;
    uint64_t start = 0;
    bool operator==(const RunTag&) const = default;
};

RunTag thisRun() {
    // Asked again in a forked child, which is a run of its own.
    static std::mutex mu;
    static RunTag tag;
    const uint32_t pid = fsys::processId();
    std::lock_guard<std::mutex> lock(mu);
    if (tag.pid != pid) {
        uint32_t h = 2166136261u;  // FNV-1a, folded to 16 bits
        for (unsigned char c : fsys::hostName()) h = (h ^ c) * 16777619u;
        tag.host = (h ^ (h >> 16)) & 0xFFFF;
        tag.pid = pid;
        tag.start = 0;
        fsys::processStart(pid, tag.start);
    }
    return tag;
}

// A run of this machine is over when its process is gone or the id now
// belongs to a process that started at another time.
bool runOver(const RunTag& t) {
    uint64_t start = 0;
    return t.host == thisRun().host &&
           (!fsys::processStart(t.pid, start) || (start != fsys::kStartUnknown && start != t.start));
}

// A scratch file's name: the name of the file it stands for (so that one
// left by a power cut says whose it was and can be put back), "~", the run
// that made it and a number of that run, all in hex, and the suffix:
// "urlaub.jpg~3fa2-1c2b-9d41e7-1.brisdal-tmp". A name too long for that to
// fit a folder entry keeps its first 40 bytes and a "~" that marks it as cut.
constexpr size_t kMaxEntryName = 255;
constexpr size_t kCutTo = 40;

std::string scratchName(const std::string& base, const RunTag& run, uint64_t n) {
    char tag[80];
    std::snprintf(tag, sizeof tag, "~%x-%x-%llx-%llx", run.host, run.pid, static_cast<unsigned long long>(run.start),
                  static_cast<unsigned long long>(n));
    const size_t rest = std::strlen(tag) + std::strlen(kScratchSuffix);
    if (base.size() + rest <= kMaxEntryName) return base + tag + kScratchSuffix;
    size_t keep = kCutTo;
    while (keep > 0 && (uint8_t(base[keep]) & 0xC0) == 0x80) --keep;  // whole characters
    return base.substr(0, keep) + "~" + tag + kScratchSuffix;
}

// The run a scratch file name tells, if it is one of this program's.
bool runOfScratch(const std::string& name, RunTag& run, std::string& stem) {
    const std::string suffix = kScratchSuffix;
    if (name.size() <= suffix.size() || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
        return false;
    const size_t tilde = name.rfind('~');
    if (tilde == std::string::npos) return false;
    const std::string tag = name.substr(tilde + 1, name.size() - suffix.size() - tilde - 1);
    unsigned host = 0, pid = 0;
    unsigned long long start = 0, n = 0;
    int used = 0;
    if (std::sscanf(tag.c_str(), "%x-%x-%llx-%llx%n", &host, &pid, &start, &n, &used) != 4 ||
        used != static_cast<int>(tag.size()))
        return false;
    // Only the exact form this program writes: no sign, no spaces, no capitals.
    if (tag.find_first_not_of("0123456789abcdef-") != std::string::npos) return false;
    run.host = host;
    run.pid = pid;
    run.start = start;
    stem = name.substr(0, tilde);
    return true;
}

bool sameContents(const std::string& a, const std::string& b) {
    Bytes x, y;
    return readLimited(a, x).ok() && readLimited(b, y).ok() && x == y;
}

// True when `bytes` read as a whole file of the format the name `as` gives:
// the cleaner takes it in from start to end (a file cut short by a kill is
// refused).
bool wholeFile(const std::string& as, const Bytes& bytes) {
    return isSupportedExtension(as) && cleanBytes(as, ByteView(bytes)).err.ok();
}

// A scratch file of a run that is over. While its photo is in place the
// scratch file is a spare (the run ended before or after the rename, or it
// was a copy's) and goes. A photo's name that stands empty (versions that
// replaced in several steps could be stopped in between) gets the scratch
// file back when it is a whole file, never over another file: it may be the
// only copy of the photo. A cut name does not tell whose it was; it goes
// only when a photo of the folder whose name begins as it does is in place
// and its cleaned file is what the scratch file holds.
void tidyScratch(const std::string& at, const std::string& name, const std::string& stem,
                 const std::vector<fsys::Entry>& entries) {
    const std::string scratch = at + name;
    if (!stem.empty() && stem.back() == '~') {
        const std::string start = stem.substr(0, stem.size() - 1);
        Bytes mine;
        if (readLimited(scratch, mine).failed()) return;
        for (const auto& e : entries) {
            if (e.isDir || e.isLink || e.isSpecial || e.name.size() + 1 <= stem.size() ||
                e.name.compare(0, start.size(), start) != 0 || !isSupportedExtension(e.name))
                continue;
            Bytes photo;
            if (readLimited(at + e.name, photo).failed()) continue;
            const CleanOutput c = cleanBytes(e.name, ByteView(photo));
            if (photo == mine || (c.err.ok() && joined(c, ByteView(photo)) == mine)) {
                fsys::removeFile(scratch);
                return;
            }
        }
        return;
    }
    const std::string photo = at + stem;
    if (!isSupportedExtension(photo)) return;
    if (!fsys::definitelyMissing(photo)) {
        if (fsys::statNoFollow(photo).ok) fsys::removeFile(scratch);
        return;
    }
    Bytes bytes;
    if (readLimited(scratch, bytes).failed() || !wholeFile(photo, bytes)) return;
    bool exists = false;
    (void)fsys::renameNoReplace(scratch, photo, exists);
}

void tidyNow(const std::string& folder) {
    const fsys::Listing l = fsys::listDir(folder.empty() ? "." : folder);
    std::string at = folder;
    if (!at.empty() && !isSep(at.back())) at += fsys::separator();
    for (const auto& e : l.entries) {
        if (e.isDir || e.isLink || e.isSpecial) continue;
        RunTag run;
        std::string stem;
        if (runOfScratch(e.name, run, stem)) {
            // A run of another machine sharing the folder cannot be asked.
            if (runOver(run)) tidyScratch(at, e.name, stem, l.entries);
            continue;
        }
        // Earlier versions moved the original aside to this name while they
        // replaced it. Put back when the original's name is empty (never over
        // a file), removed only when it is the original itself.
        const std::string bak = kBackupSuffix;
        if (e.name.size() <= bak.size() || e.name.compare(e.name.size() - bak.size(), bak.size(), bak) != 0) continue;
        const std::string original = at + e.name.substr(0, e.name.size() - bak.size());
        if (!isSupportedExtension(original)) continue;
        if (fsys::definitelyMissing(original)) {
            bool exists = false;
            (void)fsys::renameNoReplace(at + e.name, original, exists);
            continue;
        }
        fsys::FileId a, b;
        const bool linked = fsys::fileId(original, a) && fsys::fileId(at + e.name, b) && a == b;
        if (linked || sameContents(original, at + e.name)) fsys::removeFile(at + e.name);
    }
}

}  // namespace

void tidyFolder(const std::string& folder) {
    static std::mutex mu;
    static std::set<std::string> done;
    {
        std::lock_guard<std::mutex> lock(mu);
        if (!done.insert(folder).second) return;
    }
    tidyNow(folder);
}

void tidyNamed(const std::vector<std::string>& paths) {
    for (const auto& p : paths) {
        const fsys::Info i = fsys::statFollow(p);
        if (i.ok && i.isDir) {
            tidyFolder(p);
        } else {
            tidyFolder(p.substr(0, p.size() - baseName(p).size()));
        }
    }
}

namespace {

// The scratch file beside `path` made by `create` (a createFileSync), under a
// name no other file has.
template <class Create>
Error stageBy(const std::string& path, std::string& scratch, const ReadState* read, bool replacing, Create create) {
    static std::atomic<uint64_t> next{1};
    const std::string& beside = replacing && read && !read->own.empty() ? read->own : path;
    const std::string base = baseName(beside);
    const std::string dir = beside.substr(0, beside.size() - base.size());
    tidyFolder(dir);
    fsys::Rights rights;
    if (read && read->stamp.known) rights.stamp = &read->stamp;
    rights.from = beside;
    rights.replacing = replacing;
    Error last;
    // Creation refuses an existing file, so a taken number only means the
    // next one.
    for (int attempt = 0; attempt < 100; ++attempt) {
        scratch = dir + scratchName(base, thisRun(), next.fetch_add(1));
        bool exists = false;
        last = create(scratch, exists, rights);
        if (last.ok()) return {};
        if (!exists) break;
    }
    scratch.clear();
    return last;
}

}  // namespace

Error stage(const std::string& path, std::span<const ByteView> cleaned, std::string& scratch, const ReadState* read,
            bool replacing) {
    return stageBy(path, scratch, read, replacing, [&](const std::string& name, bool& exists, const fsys::Rights& r) {
        return fsys::createFileSync(name, cleaned, exists, r);
    });
}

Error stageCopy(const std::string& path, fsys::ReadFile& from, uint64_t size, std::span<const fsys::Patch> patches,
                std::string& scratch, const ReadState* read, bool replacing, const std::function<bool()>& stop,
                const std::function<void(uint64_t)>& copied) {
    return stageBy(path, scratch, read, replacing, [&](const std::string& name, bool& exists, const fsys::Rights& r) {
        return fsys::createCopySync(name, from, size, patches, exists, r, stop, copied);
    });
}

Error placeCopy(const std::string& path, const std::string& scratch, std::string& written) {
    // The final rename never replaces a file: the name may have been taken
    // since it was chosen, or every name may be taken ("_clean_neu" is given
    // untested). Then the next free name is tried, a few times. The first
    // name is tried without looking first: the rename looks itself, and in a
    // folder that other files are entering meanwhile each look waits its turn.
    for (int attempt = 0; attempt < 4; ++attempt) {
        std::string target = attempt == 0 ? firstCleanName(path) : uniqueCleanName(path);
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

Error placeOverwrite(const std::string& path, const std::string& scratch, const ReadState* read) {
    ReadState asNow;
    if (!read) {
        asNow.own = path;
        fsys::stampOf(path, asNow.stamp);
        read = &asNow;
    }
    // Only the file that was read is replaced, and only while it has no
    // other name. Nothing between this check and the replacement waits for
    // anything, so the moment another program could slip in is short.
    const std::string& target = read->own.empty() ? path : read->own;
    fsys::Stamp now;
    const bool changed = !fsys::stampOf(target, now, target == path ? read->named : 0) || !now.sameAs(read->stamp);
    Error e;
    if (read->stamp.links > 1 || now.links > 1) {
        e = Error::of(errSeveralNames);
    } else if (changed) {
        e = Error::of(errChangedMeanwhile);
    } else {
        e = fsys::replaceFile(scratch, target);
    }
    if (e.ok()) return {};
    fsys::removeFile(scratch);
    return e;
}

}  // namespace brisdal::clean
