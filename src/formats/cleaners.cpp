#include "formats/cleaners.h"

#include <algorithm>

#include "formats/movie/movie.h"
#include "core/path.h"
#include "core/text.h"

namespace brisdal::clean {

namespace {

using Cleaner = CleanOutput (*)(ByteView, Bytes, size_t);

// The one dispatch table; the content of a file never picks its cleaner.
struct Format {
    const char* ext;
    Cleaner clean;
};
constexpr Format kFormats[] = {
    {".jpg", cleanJPEG},  {".jpeg", cleanJPEG}, {".jpe", cleanJPEG},  {".jfif", cleanJPEG}, {".png", cleanPNG},
    {".webp", cleanWebP}, {".heic", cleanHEIF}, {".heif", cleanHEIF}, {".avif", cleanHEIF},
    {".mov", cleanMovie}, {".mp4", cleanMovie},  {".m4v", cleanMovie}, {".3gp", cleanMovie}, {".3g2", cleanMovie},
};

const Format* formatFor(const std::string& path) {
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
    for (size_t i = dot + 1; i < path.size(); ++i) {
        if (isSep(path[i])) return {};
    }
    return path.substr(dot);
}

bool isSupportedExtension(const std::string& path) { return formatFor(path) != nullptr; }

bool isMovie(const std::string& path) {
    const Format* f = formatFor(path);
    return f && f->clean == cleanMovie;
}

CleanOutput cleanBytes(const std::string& path, ByteView contents, Bytes room, size_t keepFrom) {
    const Format* f = formatFor(path);
    if (!f) return cleanFailure(Error::of(errUnsupported));
    return f->clean(contents, std::move(room), keepFrom);
}


std::vector<ByteView> piecesOf(const CleanOutput& out, ByteView in) {
    std::vector<ByteView> pieces;
    pieces.reserve(2 * out.kept.size() + 1);
    const ByteView own(out.bytes);
    size_t at = 0;
    for (const KeptStretch& k : out.kept) {
        if (k.at > at) pieces.push_back(own.subspan(at, k.at - at));
        if (k.size > 0) pieces.push_back(in.subspan(k.from, k.size));
        at = k.at;
    }
    if (own.size() > at) pieces.push_back(own.subspan(at));
    return pieces;
}

Bytes joined(const CleanOutput& out, ByteView in) {
    Bytes b;
    b.reserve(cleanedSize(out));
    for (ByteView p : piecesOf(out, in)) append(b, p);
    return b;
}

void putInput(CleanOutput& out, ByteView in, size_t from, size_t size, size_t keepFrom) {
    if (size == 0) return;
    if (keepFrom > 0 && !out.kept.empty()) {
        KeptStretch& last = out.kept.back();
        if (last.at == out.bytes.size() && last.from + last.size == from) {
            last.size += size;
            return;
        }
    }
    if (keepFrom > 0 && size >= keepFrom) {
        out.kept.push_back({out.bytes.size(), from, size});
        return;
    }
    append(out.bytes, in.subspan(from, size));
}

bool sameAsInput(const CleanOutput& out, ByteView in) {
    if (cleanedSize(out) != in.size()) return false;
    size_t at = 0;
    for (ByteView p : piecesOf(out, in)) {
        // A kept stretch standing where it came from needs no comparing.
        if (p.data() != in.data() + at && !std::equal(p.begin(), p.end(), in.begin() + ptrdiff_t(at))) return false;
        at += p.size();
    }
    return true;
}

size_t cleanedSize(const CleanOutput& out) {
    size_t n = out.bytes.size();
    for (const KeptStretch& k : out.kept) n += k.size;
    return n;
}

}  // namespace brisdal::clean
