/*
 * Assembles a cleaned file from a CleanOutput, whose own bytes are interleaved with stretches kept
 * from the input. putInput builds that list while a cleaner writes, and piecesOf, joined,
 * sameAsInput and cleanedSize read it back. Each stretch's `at` is an offset into `bytes`: own
 * bytes run up to it, then the stretch follows.
 */
#include "formats/cleaners.h"

#include <algorithm>

namespace brisdal::clean {

std::vector<ByteView> piecesOf(const CleanOutput& out, ByteView in) {
    std::vector<ByteView> pieces;
    pieces.reserve(2 * out.kept.size() + 1);
    const ByteView own(out.bytes);
    size_t at = 0;
    for (const KeptStretch& k : out.kept) {
        if (k.at > at) pieces.push_back(own.subspan(at, k.at - at));
        if (k.size > 0) pieces.push_back(in.subspan(k.from, k.size));
        // Several stretches at the same `at` sit back to back with no own bytes between them.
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
        // A stretch continuing the last kept one in both output and input extends it, even when
        // shorter than keepFrom.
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
