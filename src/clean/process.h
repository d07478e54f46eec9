#pragma once
// The cleaning pipeline: the one entry both faces call.
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "clean/cleaners.h"
#include "clean/expand.h"
#include "clean/files.h"
#include "clean/report.h"
#include "core/bytes.h"
#include "core/error.h"

namespace brisdal::clean {

// Told of each result as soon as it is final (a copy is on disk under its
// name), in the order of the returned list, with how many of `total` results
// are told so far. Called on the thread that called ProcessPaths.
using ResultSink = std::function<void(const Result& r, size_t done, size_t total)>;

// Expands the paths and processes every file, several at once; names,
// results and their order are those of processing one file after another.
std::vector<Result> ProcessPaths(const std::vector<std::string>& paths, bool overwrite, bool checkOnly,
                                 const ResultSink& sink = {});

Result processOne(const std::string& path, bool overwrite, bool checkOnly);
// processOne with another dispatch in place of cleanBytes (tests use it to
// make a cleaner fail unexpectedly).
Result processOneWith(const std::string& path, bool overwrite, bool checkOnly, CleanFn clean);
// ProcessPaths with another dispatch in place of cleanBytes.
std::vector<Result> ProcessPathsWith(const std::vector<std::string>& paths, bool overwrite, bool checkOnly,
                                     CleanFn clean, const ResultSink& sink = {});

}  // namespace brisdal::clean
