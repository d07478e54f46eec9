#pragma once
// Phone and camera videos: ISO base media files (MP4, M4V, 3GP, 3G2) and
// QuickTime movies (MOV).
//
// A video is far too large to hold in memory, and its samples are the one
// thing that must not change. So the cleaner reads only the headers of the
// top-level boxes and the boxes it edits (the movie box "moov" whole, up to
// kMovieBoxCap), and gives back what to write over a copy of the file:
// patches at fixed offsets. Nothing moves. A box that goes becomes a "free"
// box of its size with zeros inside; a field that goes is zeroed where it
// lies; the samples of a timed metadata track are zeroed in the media data.
// Every chunk offset of the tracks that stay therefore still points at the
// same bytes, and those bytes are the input's own.
#include <cstdint>
#include <functional>
#include <vector>

#include "core/bytes.h"
#include "core/error.h"
#include "formats/cleaners.h"
#include "formats/findings.h"

namespace brisdal::clean {

// The most the cleaner holds of a box it reads whole: a "moov" (or another
// box it must read) beyond it is refused (errNotMovie). A two-hour film has
// a "moov" of a few megabytes.
inline constexpr uint64_t kMovieBoxCap = uint64_t{64} << 20;

// Where the file's bytes come from: fills p with the n bytes at `at`; false
// when the file does not hold them (any more).
using movieSource = std::function<bool(uint64_t at, uint8_t* p, size_t n)>;

// One change over the copy: `bytes` written at `at`, or, with `bytes`
// empty, `zeros` zero bytes from `at` on.
struct moviePatch {
    uint64_t at = 0;
    Bytes bytes;
    uint64_t zeros = 0;
    uint64_t size() const { return bytes.empty() ? zeros : bytes.size(); }
};

struct moviePlan {
    std::vector<moviePatch> patches;  // in file order, none sharing a byte
    findings found;
    Error err;  // errNotMovie, errTruncated or errReadShort; patches then empty
};

// Plans the cleaning of the `size` bytes that `read` gives. `beforeHold`,
// when given, learns how many bytes the plan is about to read into memory
// (the "moov"), before it does.
moviePlan planMovie(const movieSource& read, uint64_t size, const std::function<void(uint64_t)>& beforeHold = {});

// The plan laid over the input in memory, as the other cleaners give their
// output: for tests, for fuzzing and for the file contract. The pipeline
// never reads a video whole; it copies the file and writes the patches.
CleanOutput cleanMovie(ByteView in, Bytes room = {}, size_t keepFrom = 0);

}  // namespace brisdal::clean
