#pragma once
// The arguments of a run turned into the files to process, in order, and the
// items reported at once (missing paths, unsupported files, empty or
// unreadable folders).
#include <functional>
#include <string>
#include <vector>

#include "pipeline/report.h"

namespace brisdal::clean {

struct Expansion {
    std::vector<std::string> files;
    // For each file, how much of its path the user named: the folder a walk
    // started from, or 0 for a file named itself (see fsys::ReadFile).
    std::vector<size_t> named;
    std::vector<Result> early;
    bool cutShort = false;  // a stop ended a folder walk early
};
// Asked between the entries of a folder walk: true ends the walk.
using StopFn = std::function<bool()>;
// Folders are walked depth-first, entries in UTF-8 byte order; a link to a
// folder is walked when it is named itself, links inside are never
// followed; the program's own scratch and backup files, pipes, sockets and
// devices are left out. Pipes, sockets and devices named directly are
// reported as unsupported.
Expansion expand(const std::vector<std::string>& paths, const StopFn& stopped = {});
bool isScratchFile(const std::string& path);

}  // namespace brisdal::clean
