#pragma once
// The format cleaner contract: the whole file in, the cleaned file, what it
// held and an error out. Cleaners never touch the file system, keep no state
// and take no locks. On failure `bytes` is empty and `found` all clear.
#include <algorithm>
#include <string>
#include <vector>

#include "core/bytes.h"
#include "core/error.h"
#include "core/errors.h"
#include "formats/findings.h"

namespace brisdal::clean {

// A stretch of the input that the cleaned file holds unchanged, standing in
// the output right in front of bytes[at] (or at the end when at is the size).
struct KeptStretch {
    size_t at = 0;
    size_t from = 0;  // in the input
    size_t size = 0;
};

struct CleanOutput {
    // What the cleaner wrote; with `kept` empty, the whole cleaned file.
    Bytes bytes;
    // Stretches of the input the cleaned file holds between those bytes, in
    // order. Only a cleaner asked to keep stretches gives any: the bulk of a
    // photo, its coded picture, is then written straight from the input, and
    // a copy of it never has to be made (see piecesOf).
    std::vector<KeptStretch> kept;
    findings found;
    Error err;
};

// The cleaned file from start to end, as views into `bytes` and into `in`.
std::vector<ByteView> piecesOf(const CleanOutput& out, ByteView in);
// The cleaned file in one block.
Bytes joined(const CleanOutput& out, ByteView in);
// Its length.
size_t cleanedSize(const CleanOutput& out);
// True when the cleaned file holds exactly the bytes of `in`.
bool sameAsInput(const CleanOutput& out, ByteView in);

// From this length on, a stretch of the input costs less to write as a piece
// of its own than to copy: what the pipeline asks the cleaners to keep.
inline constexpr size_t kKeepFrom = size_t{64} << 10;

// The room a cleaner reserves for the `copied` bytes it would write when
// copying everything: all of them, or, when it may keep stretches, no more
// than the headers usually take (the block grows when they take more).
inline size_t ownBytesRoom(size_t copied, size_t keepFrom) {
    return keepFrom > 0 ? std::min(copied, size_t{256} << 10) : copied;
}

// Puts in[from, from + size) next in the output: copied into `bytes`, or
// kept when at least `keepFrom` long (0: never) or when it continues the
// stretch kept last.
void putInput(CleanOutput& out, ByteView in, size_t from, size_t size, size_t keepFrom);

// `room` is memory for the cleaned copy, handed in by the caller: a batch
// passes the block of the previous file's copy, whose pages are already
// mapped. The cleaner writes into it when it is large enough and lets it go
// before making a new one when not; its contents are never read.
// With `keepFrom` above 0, stretches of the input at least that long that the
// cleaned file holds unchanged may come back as `kept` instead of being
// copied into `bytes`; the input must then outlive the output. The cleaned
// file is the same.
CleanOutput cleanJPEG(ByteView in, Bytes room = {}, size_t keepFrom = 0);
CleanOutput cleanPNG(ByteView in, Bytes room = {}, size_t keepFrom = 0);
CleanOutput cleanWebP(ByteView in, Bytes room = {}, size_t keepFrom = 0);
CleanOutput cleanHEIF(ByteView in, Bytes room = {}, size_t keepFrom = 0);

// A failed CleanOutput carrying `e`.
inline CleanOutput cleanFailure(Error e) {
    CleanOutput o;
    o.err = std::move(e);
    return o;
}

}  // namespace brisdal::clean
