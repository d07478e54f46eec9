#pragma once
// The extension table: which cleaner a file gets. It is decided by the
// extension alone; the content of a file never picks its cleaner.
#include <string>

#include "core/bytes.h"
#include "formats/cleaners.h"

namespace brisdal::clean {

// The text from the last "." on, unless a separator follows it; else empty.
std::string extensionOf(const std::string& path);
bool isSupportedExtension(const std::string& path);
// A video: cleaned by patches over a copy, never read whole (movie.h).
bool isMovie(const std::string& path);
// The cleaner chosen by the extension; `room` and `keepFrom` as for the
// cleaners.
CleanOutput cleanBytes(const std::string& path, ByteView contents, Bytes room = {}, size_t keepFrom = 0);
// A stand-in for cleanBytes (tests use one to make a cleaner fail unexpectedly).
using CleanFn = CleanOutput (*)(const std::string& path, ByteView contents, Bytes room, size_t keepFrom);

// Every extension of the table as a file dialog's pattern:
// "*.jpg;*.jpeg;…", in the table's order.
std::string extensionPattern();

}  // namespace brisdal::clean
