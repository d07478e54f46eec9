#pragma once
// The fixed errors of the pipeline, the cleaners and the file-system seam.
// Each is one shared value that callers compare by identity; its name is what
// the diagnostic log records, and the sentence the user reads is looked up
// by it in texts/sentences.h.
#include "core/error.h"

namespace brisdal::clean {

// The cleaners'.
extern const ErrorKind errTruncated;
extern const ErrorKind errNotJPEG;
extern const ErrorKind errNotPNG;
extern const ErrorKind errNotWebP;
extern const ErrorKind errNotHEIF;
extern const ErrorKind errHEIFUnsafe;
extern const ErrorKind errNotMovie;

// Reading a file.
extern const ErrorKind errReadDenied;
extern const ErrorKind errReadFailed;
extern const ErrorKind errTooLarge;
extern const ErrorKind errReadShort;
extern const ErrorKind errUnsupported;

// Replacing a file.
extern const ErrorKind errChangedMeanwhile;
extern const ErrorKind errSeveralNames;

// Saving a copy: its "_clean" name is longer than the file system allows.
// Given by the file-system seam like errNoRoom.
extern const ErrorKind errNameTooLong;

// Writing a file: the volume (or the user's share of it) has no room left.
// Given by the file-system seam, wrapped with the call that met it.
extern const ErrorKind errNoRoom;

}  // namespace brisdal::clean
