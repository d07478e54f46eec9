#pragma once
// The format cleaner contract: the whole file in, the cleaned file, what it
// held and an error out. Cleaners never touch the file system, keep no state
// and take no locks. On failure `bytes` is empty and `found` all clear.
#include "clean/findings.h"
#include "core/bytes.h"
#include "core/error.h"

namespace brisdal::clean {

struct CleanOutput {
    Bytes bytes;
    findings found;
    Error err;
};

// Fixed errors shared by the cleaners and the pipeline.
extern const ErrorKind errTruncated;  // "Datei ist unvollständig und wurde nicht angefasst"
extern const ErrorKind errNotJPEG;
extern const ErrorKind errNotPNG;
extern const ErrorKind errNotWebP;
extern const ErrorKind errNotHEIF;
extern const ErrorKind errHEIFUnsafe;

CleanOutput cleanJPEG(ByteView in);
CleanOutput cleanPNG(ByteView in);
CleanOutput cleanWebP(ByteView in);
CleanOutput cleanHEIF(ByteView in);

// A failed CleanOutput carrying `e`.
inline CleanOutput cleanFailure(Error e) {
    CleanOutput o;
    o.err = std::move(e);
    return o;
}

}  // namespace brisdal::clean
