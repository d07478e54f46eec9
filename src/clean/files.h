#pragma once
// Reading a whole file under the size limit, and saving cleaned bytes so that
// no file ever takes a final name half-written and an original is never lost.
#include <cstdint>
#include <string>

#include "clean/batch_memory.h"
#include "core/bytes.h"
#include "core/error.h"

namespace brisdal::clean {

inline constexpr uint64_t kMaxFileSize = 268435456;  // 256 MiB, named "256 MB" to users
inline constexpr const char* kScratchSuffix = ".brisdal-tmp";
inline constexpr const char* kBackupSuffix = ".brisdal-bak";

Error readLimited(const std::string& path, Bytes& out);
// readLimited into a batch's buffer; on failure the buffer holds nothing.
Error readInto(const std::string& path, FileBuffer& buf);
Error writeFileSync(const std::string& name, ByteView bytes);
std::string uniqueCleanName(const std::string& path);
Error save(const std::string& path, ByteView cleaned, bool overwrite, std::string& written);

}  // namespace brisdal::clean
