#include "clean/process.h"

#include <algorithm>
#include <exception>
#include <set>

#include "clean/bigbuf.h"
#include "clean/fsys.h"
#include "core/text.h"

namespace brisdal::clean {

const ErrorKind errReadDenied{"keine Leseberechtigung, Datei nicht verändert"};
const ErrorKind errReadFailed{"Datei konnte nicht gelesen werden, nicht verändert"};
const ErrorKind errTooLarge{"Datei ist größer als 256 MB und wurde nicht angefasst"};
const ErrorKind errReadShort{"Datei konnte nicht vollständig gelesen werden, nicht verändert"};
const ErrorKind errUnsupported{"dieses Format wird nicht unterstützt und wurde nicht verändert"};

namespace {

constexpr const char* kMsgNotFound = "Datei wurde nicht gefunden und nicht verändert";
constexpr const char* kMsgNoImages = "keine JPEG-, PNG-, WebP- oder HEIC-Bilder in diesem Ordner";
constexpr const char* kMsgFolderUnreadable = "Ordner konnte nicht gelesen werden";
constexpr const char* kMsgNotSaved = "Konnte nicht gespeichert werden, Original bleibt unverändert";
constexpr const char* kMsgUnexpected = "Unerwarteter Fehler, Datei nicht verändert";

constexpr const char* kScratchSuffix = ".brisdal-tmp";
constexpr const char* kBackupSuffix = ".brisdal-bak";

using Cleaner = CleanOutput (*)(ByteView);

// The one dispatch table; the content of a file never picks its cleaner.
struct Format {
    const char* ext;
    Cleaner clean;
};
constexpr Format kFormats[] = {
    {".jpg", cleanJPEG},  {".jpeg", cleanJPEG}, {".jpe", cleanJPEG},  {".jfif", cleanJPEG}, {".png", cleanPNG},
    {".webp", cleanWebP}, {".heic", cleanHEIF}, {".heif", cleanHEIF}, {".avif", cleanHEIF},
};

Cleaner cleanerFor(const std::string& path) {
    std::string ext = simpleLower(extensionOf(path));
    for (const auto& f : kFormats) {
        if (ext == f.ext) return f.clean;
    }
    return nullptr;
}

bool isSep(char c) { return c == '\\' || c == '/'; }

Result early(const std::string& input, const char* action, const char* message) {
    Result r;
    r.Input = input;
    r.Action = action;
    r.Message = message;
    return r;
}

std::string trimQuotes(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && (s[b] == '"' || s[b] == '\'')) ++b;
    while (e > b && (s[e - 1] == '"' || s[e - 1] == '\'')) --e;
    return s.substr(b, e - b);
}

std::string joinPath(const std::string& dir, const std::string& name) {
    if (!dir.empty() && isSep(dir.back())) return dir + name;
    return dir + fsys::separator() + name;
}

// Depth-first, entries in UTF-8 byte order, links never followed. Gives the
// number of files collected below `dir`.
size_t walk(const std::string& dir, Expansion& ex) {
    fsys::Info self = fsys::statNoFollow(dir);
    if (!self.ok) {
        ex.early.push_back(early(dir, kActionFailed, kMsgFolderUnreadable));
        return 0;
    }
    if (self.isLink || !self.isDir) return 0;
    fsys::Listing l = fsys::listDir(dir);
    if (!l.ok) ex.early.push_back(early(dir, kActionFailed, kMsgFolderUnreadable));
    std::sort(l.entries.begin(), l.entries.end(),
              [](const fsys::Entry& a, const fsys::Entry& b) {
                  return std::lexicographical_compare(
                      a.name.begin(), a.name.end(), b.name.begin(), b.name.end(),
                      [](char x, char y) { return uint8_t(x) < uint8_t(y); });
              });
    size_t n = 0;
    for (const auto& e : l.entries) {
        if (e.isLink) continue;
        std::string p = joinPath(dir, e.name);
        if (e.isDir) {
            n += walk(p, ex);
        } else if (isSupportedExtension(e.name) && !isScratchFile(e.name)) {
            ex.files.push_back(std::move(p));
            ++n;
        }
    }
    return n;
}

// The checks and the read of readLimited; `room(n)` gives the memory for
// exactly n bytes.
template <class Room>
Error readChecked(const std::string& path, Room room) {
    fsys::ReadFile f(path);
    if (f.status() == fsys::OpenStatus::denied) return Error::of(errReadDenied);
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

// readLimited into the batch's buffer; on failure the buffer holds nothing.
Error readInto(const std::string& path, FileBuffer& buf) {
    Error e = readChecked(path, [&](size_t n) { return buf.room(n); });
    if (e.failed()) buf.room(0);
    return e;
}

Result processInto(const std::string& path, bool overwrite, bool checkOnly, CleanFn clean, BatchMemory& mem);

// Splits at the extension (kept with its letter case).
void splitExt(const std::string& path, std::string& stem, std::string& ext) {
    ext = extensionOf(path);
    stem = path.substr(0, path.size() - ext.size());
}

}  // namespace

std::string extensionOf(const std::string& path) {
    size_t dot = path.find_last_of('.');
    if (dot == std::string::npos) return {};
    for (size_t i = dot + 1; i < path.size(); ++i) {
        if (isSep(path[i])) return {};
    }
    return path.substr(dot);
}

bool isSupportedExtension(const std::string& path) { return cleanerFor(path) != nullptr; }

bool isScratchFile(const std::string& path) {
    std::string b = simpleLower(baseName(path));
    auto ends = [&](const char* suf) {
        std::string s = suf;
        return b.size() >= s.size() && b.compare(b.size() - s.size(), s.size(), s) == 0;
    };
    return ends(kScratchSuffix) || ends(kBackupSuffix);
}

Expansion expand(const std::vector<std::string>& paths) {
    Expansion ex;
    for (const auto& arg : paths) {
        std::string p = trimQuotes(arg);
        if (p.empty()) continue;
        fsys::Info info = fsys::statFollow(p);
        if (!info.ok) {
            ex.early.push_back(early(p, kActionFailed, kMsgNotFound));
            continue;
        }
        if (info.isDir) {
            if (walk(p, ex) == 0) ex.early.push_back(early(p, kActionSkipped, kMsgNoImages));
            continue;
        }
        if (isSupportedExtension(p)) {
            ex.files.push_back(p);
        } else {
            ex.early.push_back(early(p, kActionSkipped, errUnsupported.text.data()));
        }
    }
    return ex;
}

CleanOutput cleanBytes(const std::string& path, ByteView contents) {
    Cleaner c = cleanerFor(path);
    if (!c) return cleanFailure(Error::of(errUnsupported));
    return c(contents);
}

Result processOne(const std::string& path, bool overwrite, bool checkOnly) {
    return processOneWith(path, overwrite, checkOnly, cleanBytes);
}

Result processOneWith(const std::string& path, bool overwrite, bool checkOnly, CleanFn clean) {
    BatchMemory mem;
    return processInto(path, overwrite, checkOnly, clean, mem);
}

namespace {

// The copy's memory goes back to the batch on every way out.
struct GiveBack {
    BatchMemory& mem;
    Bytes& bytes;
    ~GiveBack() { mem.giveBack(std::move(bytes)); }
};

Result processInto(const std::string& path, bool overwrite, bool checkOnly, CleanFn clean, BatchMemory& mem) {
    Result r;
    r.Input = path;
    try {
        FileBuffer& buf = mem.input();
        if (Error e = readInto(path, buf); e.failed()) {
            r.Action = kActionFailed;
            r.Message = e.text();
            return r;
        }
        CleanOutput out = clean(path, buf.view());
        GiveBack back{mem, out.bytes};
        if (out.err.failed()) {
            if (out.err.is(errHEIFUnsafe)) {
                r.Action = kActionSkipped;
                r.Message = std::string(errHEIFUnsafe.text);
            } else {
                r.Action = kActionFailed;
                r.Message = out.err.text();
            }
            return r;
        }
        r.Removed = out.found.labels();
        if (checkOnly) {
            r.Action = kActionChecked;
            r.Message = describe("", false, out.found);
            return r;
        }
        std::string written;
        if (Error e = save(path, out.bytes, overwrite, written); e.failed()) {
            r.Action = kActionFailed;
            r.Message = kMsgNotSaved;
            return r;
        }
        r.Action = kActionCleaned;
        r.Output = written;
        r.Message = describe(written, overwrite, out.found);
        return r;
    } catch (...) {
        Result u;
        u.Input = path;
        u.Action = kActionFailed;
        u.Message = kMsgUnexpected;
        return u;
    }
}

}  // namespace

std::vector<Result> ProcessPaths(const std::vector<std::string>& paths, bool overwrite, bool checkOnly) {
    if (checkOnly) overwrite = false;
    Expansion ex = expand(paths);
    std::vector<Result> results = std::move(ex.early);
    std::set<std::string> seen;
    // One file in memory at a time, in memory reused from file to file: the
    // peak stays that of the largest file and its copy, and no file pays
    // again for pages an earlier one touched.
    BatchMemory mem;
    for (const auto& f : ex.files) {
        std::string abs;
        if (fsys::absolutePath(f, abs)) {
            if (!seen.insert(abs).second) continue;
        }
        results.push_back(processInto(f, overwrite, checkOnly, cleanBytes, mem));
    }
    return results;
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

Error writeFileSync(const std::string& name, ByteView bytes) { return fsys::writeFileSync(name, bytes); }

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

Error save(const std::string& path, ByteView cleaned, bool overwrite, std::string& written) {
    if (!overwrite) {
        // The final rename never replaces a file: the name may have been taken
        // since it was chosen, or every name may be taken ("_clean_neu" is
        // given untested). Then the next free name is tried, a few times.
        for (int attempt = 0; attempt < 3; ++attempt) {
            std::string target = uniqueCleanName(path);
            std::string scratch = target + kScratchSuffix;
            if (Error e = writeFileSync(scratch, cleaned); e.failed()) return e;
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
    const std::string backup = path + kBackupSuffix;
    if (Error e = writeFileSync(scratch, cleaned); e.failed()) return e;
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
    fsys::syncParentDir(path);
    fsys::removeFile(backup);
    written = path;
    return {};
}

}  // namespace brisdal::clean
