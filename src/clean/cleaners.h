#pragma once
// The format cleaner contract: the whole file in, the cleaned file, what it
// held and an error out. Cleaners never touch the file system, keep no state
// and take no locks. On failure `bytes` is empty and `found` all clear.
#include "clean/errors.h"
#include "clean/findings.h"
#include "core/bytes.h"
#include "core/error.h"

namespace brisdal::clean {

struct CleanOutput {
    Bytes bytes;
    findings found;
    Error err;
};

// `room` is memory for the cleaned copy, handed in by the caller: a batch
// passes the block of the previous file's copy, whose pages are already
// mapped. The cleaner writes into it when it is large enough and lets it go
// before making a new one when not; its contents are never read.
CleanOutput cleanJPEG(ByteView in, Bytes room = {});
CleanOutput cleanPNG(ByteView in, Bytes room = {});
CleanOutput cleanWebP(ByteView in, Bytes room = {});
CleanOutput cleanHEIF(ByteView in, Bytes room = {});

// A failed CleanOutput carrying `e`.
inline CleanOutput cleanFailure(Error e) {
    CleanOutput o;
    o.err = std::move(e);
    return o;
}

}  // namespace brisdal::clean
