/*
 * Picks a cleaner from a path's extension, reads the file into batch memory, runs the cleaner and
 * turns the outcome into a Result, saving the cleaned bytes unless only checking. ProcessPaths
 * expands the given paths, skips repeats of the same absolute path, and sends each file through
 * processInto with one shared BatchMemory. processInto lends that memory's input buffer and spare
 * output room to the cleaner, and takes the room back afterwards.
 */
#include "clean/process.h"

#include <set>

#include "clean/batch_memory.h"
#include "clean/fsys.h"
#include "core/path.h"
#include "core/text.h"

namespace brisdal::clean {

namespace {

// Shown when saving fails, in place of the save error's own text.
constexpr const char* kMsgNotSaved = "Konnte nicht gespeichert werden, Original bleibt unverändert";
constexpr const char* kMsgUnexpected = "Unerwarteter Fehler, Datei nicht verändert";

using Cleaner = CleanOutput (*)(ByteView, Bytes);

// The one dispatch table; the content of a file never picks its cleaner.
struct Format {
    const char* ext;
    Cleaner clean;
};
constexpr Format kFormats[] = {
    {".jpg", cleanJPEG},  {".jpeg", cleanJPEG}, {".jpe", cleanJPEG},  {".jfif", cleanJPEG}, {".png", cleanPNG},
    {".webp", cleanWebP}, {".heic", cleanHEIF}, {".heif", cleanHEIF}, {".avif", cleanHEIF},
};

// The match ignores case: "photo.JPG" lowers to ".jpg" and finds cleanJPEG. An unknown extension
// gives nullptr, which cleanBytes turns into errUnsupported and isSupportedExtension into false.
Cleaner cleanerFor(const std::string& path) {
    std::string ext = simpleLower(extensionOf(path));
    for (const auto& f : kFormats) {
        if (ext == f.ext) return f.clean;
    }
    return nullptr;
}

Result processInto(const std::string& path, bool overwrite, bool checkOnly, CleanFn clean, BatchMemory& mem);

}  // namespace

// The suffix keeps its dot. A dot followed by a separator belongs to a directory name, so "a.b/c"
// yields an empty extension, as does a path with no dot.
std::string extensionOf(const std::string& path) {
    size_t dot = path.find_last_of('.');
    if (dot == std::string::npos) return {};
    for (size_t i = dot + 1; i < path.size(); ++i) {
        if (isSep(path[i])) return {};
    }
    return path.substr(dot);
}

bool isSupportedExtension(const std::string& path) { return cleanerFor(path) != nullptr; }

CleanOutput cleanBytes(const std::string& path, ByteView contents, Bytes room) {
    Cleaner c = cleanerFor(path);
    if (!c) return cleanFailure(Error::of(errUnsupported));
    return c(contents, std::move(room));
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
    // Any exception yields a new Result holding only the input path, so fields set before the
    // throw are not reported.
    try {
        FileBuffer& buf = mem.input();
        if (Error e = readInto(path, buf); e.failed()) {
            r.Action = kActionFailed;
            r.Message = e.text();
            return r;
        }
        CleanOutput out = clean(path, buf.view(), mem.take());
        // Declared right after the cleaner runs, so out.bytes goes back to the batch on every
        // return below, and also when an exception unwinds.
        GiveBack back{mem, out.bytes};
        if (out.err.failed()) {
            // An errHEIFUnsafe file is reported as skipped with that error's fixed text; every
            // other cleaner error is reported as failed.
            if (out.err.is(errHEIFUnsafe)) {
                r.Action = kActionSkipped;
                r.Message = std::string(errHEIFUnsafe.text);
            } else {
                r.Action = kActionFailed;
                r.Message = out.err.text();
            }
            return r;
        }
        r.Removed = labels(out.found);
        // Check-only stops before save, so describe gets an empty output path.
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
    // A check never writes, so it never overwrites.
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
        // Repeats are dropped without a result. A path whose absolute form cannot be resolved is
        // never checked for repeats and is processed each time it appears.
        if (fsys::absolutePath(f, abs)) {
            if (!seen.insert(abs).second) continue;
        }
        results.push_back(processInto(f, overwrite, checkOnly, cleanBytes, mem));
    }
    return results;
}

}  // namespace brisdal::clean
