#pragma once
// The cleaning pipeline: the one entry both faces call.
#include <string>
#include <vector>

#include "clean/cleaners.h"
#include "clean/expand.h"
#include "clean/files.h"
#include "clean/report.h"
#include "core/bytes.h"
#include "core/error.h"

namespace brisdal::clean {

std::vector<Result> ProcessPaths(const std::vector<std::string>& paths, bool overwrite, bool checkOnly);

Result processOne(const std::string& path, bool overwrite, bool checkOnly);
// The cleaner chosen by the extension; `room` as for the cleaners.
CleanOutput cleanBytes(const std::string& path, ByteView contents, Bytes room = {});
// processOne with another dispatch in place of cleanBytes (tests use it to
// make a cleaner fail unexpectedly).
using CleanFn = CleanOutput (*)(const std::string& path, ByteView contents, Bytes room);
Result processOneWith(const std::string& path, bool overwrite, bool checkOnly, CleanFn clean);

// The text from the last "." on, unless a separator follows it; else empty.
std::string extensionOf(const std::string& path);
bool isSupportedExtension(const std::string& path);

}  // namespace brisdal::clean
