#pragma once
// The cleaning pipeline: the one entry both faces call.
#include <string>
#include <vector>

#include "clean/cleaners.h"
#include "clean/findings.h"
#include "core/bytes.h"
#include "core/error.h"

namespace brisdal::clean {

std::vector<Result> ProcessPaths(const std::vector<std::string>& paths, bool overwrite, bool checkOnly);

// Expansion of the arguments into files to process and items reported at once.
struct Expansion {
    std::vector<std::string> files;
    std::vector<Result> early;
};
Expansion expand(const std::vector<std::string>& paths);
bool isScratchFile(const std::string& path);
Result processOne(const std::string& path, bool overwrite, bool checkOnly);
CleanOutput cleanBytes(const std::string& path, ByteView contents);
// processOne with another dispatch in place of cleanBytes (tests use it to
// make a cleaner fail unexpectedly).
using CleanFn = CleanOutput (*)(const std::string& path, ByteView contents);
Result processOneWith(const std::string& path, bool overwrite, bool checkOnly, CleanFn clean);

// The text from the last "." on, unless a separator follows it; else empty.
std::string extensionOf(const std::string& path);
bool isSupportedExtension(const std::string& path);

// Reading and saving.
inline constexpr uint64_t kMaxFileSize = 268435456;  // 256 MiB, named "256 MB" to users
extern const ErrorKind errReadDenied;
extern const ErrorKind errReadFailed;
extern const ErrorKind errTooLarge;
extern const ErrorKind errReadShort;
extern const ErrorKind errUnsupported;

Error readLimited(const std::string& path, Bytes& out);
Error writeFileSync(const std::string& name, ByteView bytes);
std::string uniqueCleanName(const std::string& path);
Error save(const std::string& path, ByteView cleaned, bool overwrite, std::string& written);

}  // namespace brisdal::clean
