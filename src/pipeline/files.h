#pragma once
// Reading a whole file under the size limit, and saving cleaned bytes so that
// no file ever takes a final name half-written and an original is never lost.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/bytes.h"
#include "core/error.h"
#include "core/limits.h"
#include "pipeline/batch_memory.h"
#include "platform/fsys.h"

namespace brisdal::clean {

inline constexpr const char* kScratchSuffix = ".brisdal-tmp";
inline constexpr const char* kBackupSuffix = ".brisdal-bak";

// What a read saw of a file: which file it was and in what state (checked
// again right before the file is replaced), and the file's own path with
// links resolved, the path an overwrite replaces: a link stays a link.
// `named` is set by the caller: for a file found in a folder walk, the folder
// the user named, past which no link is followed, neither when the file is
// read nor when it is checked again (see fsys::ReadFile).
struct ReadState {
    fsys::Stamp stamp;
    std::string own;
    size_t named = 0;
};

Error readLimited(const std::string& path, Bytes& out, ReadState* state = nullptr);
// readLimited into a batch's buffer; on failure the buffer holds nothing.
// `beforeRead`, when given, learns the size once the file is open and
// checked, before any memory is taken for it (a batch waits there for room).
Error readInto(const std::string& path, FileBuffer& buf, const std::function<void(size_t)>& beforeRead = {},
               ReadState* state = nullptr);
// The checks of readLimited on a file opened as `f`, without reading it and
// whatever its size: what a video, which is never read whole, passes.
Error openChecked(fsys::ReadFile& f, const std::string& path, uint64_t& size, ReadState* state = nullptr);
std::string uniqueCleanName(const std::string& path);
// The save of one file in steps, for copies prepared side by side and given
// their final names one after another in the order of the batch:
//
// stage: the cleaned bytes go to a new scratch file beside the file they
// will stand for (`path`, or the file a link leads to when `replacing`),
// under a name no other file has and that tells which run made it, with the
// original's access rights, flushed to disk. The first time a run stages in
// a folder, it removes what runs that are over left there (tidyFolder).
Error stage(const std::string& path, std::span<const ByteView> cleaned, std::string& scratch,
            const ReadState* read = nullptr, bool replacing = false);
inline Error stage(const std::string& path, ByteView cleaned, std::string& scratch, const ReadState* read = nullptr,
                   bool replacing = false) {
    return stage(path, std::span<const ByteView>(&cleaned, 1), scratch, read, replacing);
}
// stage for a file that is the `size` bytes of `from` with `patches` written
// over them (fsys::createCopySync): a video, copied by the system.
Error stageCopy(const std::string& path, fsys::ReadFile& from, uint64_t size, std::span<const fsys::Patch> patches,
                std::string& scratch, const ReadState* read = nullptr, bool replacing = false,
                const std::function<bool()>& stop = {}, const std::function<void(uint64_t)>& copied = {});
// Copy: the staged file takes the next free "_clean" name, never replacing
// one. Overwrite: the staged file takes the original's place in one step,
// only if the original is still the file that was read and has no other
// name (errChangedMeanwhile, errSeveralNames). On failure the scratch file is
// gone and the original is where it was. Either way the folder still needs
// its flush (fsys::syncParentDir of the path written, for an overwrite the
// file's own path).
Error placeCopy(const std::string& path, const std::string& scratch, std::string& written);
Error placeOverwrite(const std::string& path, const std::string& scratch, const ReadState* read = nullptr);

// Clears a folder of what this program left there in runs that are over:
// scratch files whose name shows a process of this machine that has ended,
// and backups of earlier versions whose original is missing (put back) or
// identical to them (removed). Files that cannot be proven the program's own
// stay. Each folder once per process; `folder` may be "" for the current one.
void tidyFolder(const std::string& folder);
// tidyFolder for the folders of paths named by the user: a named folder, and
// the folder holding a named file (so that a photo whose backup is all that
// is left of it is found again).
void tidyNamed(const std::vector<std::string>& paths);

}  // namespace brisdal::clean
