#pragma once
// Reading a whole file under the size limit, and saving cleaned bytes so that
// no file ever takes a final name half-written and an original is never lost.
#include <cstdint>
#include <functional>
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
// `beforeRead`, when given, learns the size once the file is open and
// checked, before any memory is taken for it (a batch waits there for room).
Error readInto(const std::string& path, FileBuffer& buf, const std::function<void(size_t)>& beforeRead = {});
Error writeFileSync(const std::string& name, ByteView bytes);
std::string uniqueCleanName(const std::string& path);
// The whole save of one file: scratch file named after the target, flushed,
// renamed, folder flushed. The cleaned file is given as pieces written one
// after another (see piecesOf), or as one block.
Error save(const std::string& path, std::span<const ByteView> cleaned, bool overwrite, std::string& written);
inline Error save(const std::string& path, ByteView cleaned, bool overwrite, std::string& written) {
    return save(path, std::span<const ByteView>(&cleaned, 1), overwrite, written);
}

// The save in steps, for copies prepared side by side and given their final
// names one after another in the order of the batch:
//
// stage: the cleaned bytes go to a new scratch file beside `path`, under a
// name no other file has (several copies of one folder are written at once,
// and their final names are chosen only later), flushed to disk.
Error stage(const std::string& path, std::span<const ByteView> cleaned, std::string& scratch);
inline Error stage(const std::string& path, ByteView cleaned, std::string& scratch) {
    return stage(path, std::span<const ByteView>(&cleaned, 1), scratch);
}
// Copy: the staged file takes the next free "_clean" name, never replacing
// one. Overwrite: the original moves to its backup name and the staged file
// takes its place. On failure the scratch file is gone and the original is
// where it was. Either way the folder still needs its flush (fsys), and after
// that, when overwriting, the backup is removed (dropBackup).
Error placeCopy(const std::string& path, const std::string& scratch, std::string& written);
Error placeOverwrite(const std::string& path, const std::string& scratch);
void dropBackup(const std::string& path);

}  // namespace brisdal::clean
