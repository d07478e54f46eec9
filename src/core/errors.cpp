/*
 * Defines the single shared instance of each fixed error kind, so Error::is compares addresses
 * against these very objects; each name is the short English text the log records when an error
 * carries no wrapped detail of its own.
 */
#include "core/errors.h"

namespace brisdal::clean {

const ErrorKind errTruncated{"truncated"};
const ErrorKind errNotJPEG{"not a JPEG file"};
const ErrorKind errNotPNG{"not a PNG file"};
const ErrorKind errNotWebP{"not a WebP file"};
const ErrorKind errNotHEIF{"not a HEIF file"};
const ErrorKind errHEIFUnsafe{"HEIF not safe to clean"};
const ErrorKind errNotMovie{"not a movie file"};

const ErrorKind errReadDenied{"read denied"};
const ErrorKind errReadFailed{"read failed"};
const ErrorKind errTooLarge{"larger than 256 MB"};
const ErrorKind errReadShort{"read short"};
const ErrorKind errUnsupported{"format not supported"};

const ErrorKind errChangedMeanwhile{"changed since it was read"};
const ErrorKind errSeveralNames{"several names (hard links)"};

const ErrorKind errNameTooLong{"name of the copy too long"};

const ErrorKind errNoRoom{"no room left on the volume"};

}  // namespace brisdal::clean
