/*
 * Picks a cleaner from a path's extension alone, compared in lower case against one table.
 * formatFor scans kFormats in order and returns the matching entry or null; the other functions
 * build on it: cleanBytes hands the contents, room and keepFrom to that entry's cleaner, and
 * reports errUnsupported when no entry matches.
 */
#include "pipeline/formats.h"

#include "core/errors.h"
#include "core/path.h"
#include "core/text.h"
#include "formats/movie/movie.h"

namespace brisdal::clean {

namespace {

using Cleaner = CleanOutput (*)(ByteView, Bytes, size_t);

// The one dispatch table, one extension a line; the file dialog's filter is
// made from it too.
struct Format {
    const char* ext;
    Cleaner clean;
};
constexpr Format kFormats[] = {
    {".jpg", cleanJPEG},  {".jpeg", cleanJPEG}, {".jpe", cleanJPEG},  {".jfif", cleanJPEG}, {".png", cleanPNG},
    {".webp", cleanWebP}, {".heic", cleanHEIF}, {".heif", cleanHEIF}, {".avif", cleanHEIF}, {".mov", cleanMovie},
    {".mp4", cleanMovie}, {".m4v", cleanMovie}, {".3gp", cleanMovie}, {".3g2", cleanMovie},
};

const Format* formatFor(const std::string& path) {
    // Lowered first, so "IMG.JPG" gives ".jpg" and gets cleanJPEG; a path without an extension
    // gives "", which matches no entry.
    std::string ext = simpleLower(extensionOf(path));
    for (const auto& f : kFormats) {
        if (ext == f.ext) return &f;
    }
    return nullptr;
}

}  // namespace

std::string extensionOf(const std::string& path) {
    size_t dot = path.find_last_of('.');
    if (dot == std::string::npos) return {};
    // In "a.b/c" the last dot belongs to a folder name, so the result is empty.
    for (size_t i = dot + 1; i < path.size(); ++i) {
        if (isSep(path[i])) return {};
    }
    return path.substr(dot);
}

bool isSupportedExtension(const std::string& path) { return formatFor(path) != nullptr; }

bool isMovie(const std::string& path) {
    const Format* f = formatFor(path);
    // Compares the cleaner itself, so every extension mapped to cleanMovie counts as a video.
    return f && f->clean == cleanMovie;
}

CleanOutput cleanBytes(const std::string& path, ByteView contents, Bytes room, size_t keepFrom) {
    const Format* f = formatFor(path);
    if (!f) return cleanFailure(Error::of(errUnsupported));
    return f->clean(contents, std::move(room), keepFrom);
}

std::string extensionPattern() {
    std::string p;
    for (const auto& f : kFormats) {
        // Joined with ';' and no trailing separator, e.g. "*.jpg;*.jpeg".
        if (!p.empty()) p += ';';
        p += '*';
        p += f.ext;
    }
    return p;
}

}  // namespace brisdal::clean
