#pragma once
// The cleaning pipeline: the one entry both faces call.
#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "core/bytes.h"
#include "core/error.h"
#include "formats/cleaners.h"
#include "pipeline/expand.h"
#include "pipeline/files.h"
#include "pipeline/formats.h"
#include "pipeline/progress.h"
#include "pipeline/report.h"

namespace brisdal::clean {

// Told of each result as soon as it is final (a copy is on disk under its
// name), in the order of the returned list, with how many of `total` results
// are told so far. Called on the thread that called ProcessPaths.
using ResultSink = std::function<void(const Result& r, size_t done, size_t total)>;

// Expands the paths and processes every file, several at once; names,
// results and their order are those of processing one file after another.
std::vector<Result> ProcessPaths(const std::vector<std::string>& paths, bool overwrite, bool checkOnly,
                                 const ResultSink& sink = {});
// The same, telling `progress` how far the batch has got within the files it
// copies in steps (videos), for a progress bar.
std::vector<Result> ProcessPaths(const std::vector<std::string>& paths, bool overwrite, bool checkOnly,
                                 const ResultSink& sink, const ProgressSink& progress);

// Stopping every batch of this process, for Ctrl+C and the window closing:
// from any thread, but not from a signal handler. A batch running then or
// started later begins no further file, removes the scratch files of the
// files it has in flight, tells the results that are final (in order, as
// far as they follow each other) and returns; every file it did not reach
// stays as it is.
void stopBatches();
bool batchesStopped();
// Waits until no batch runs any more (their scratch files removed), at most
// `limit`; false when one still runs then.
bool waitBatchesEnded(std::chrono::milliseconds limit);
// Lets batches run again after stopBatches: the window's next batch after a
// stop, and tests.
void resumeBatches();

// ProcessPaths with the dispatch given: ProcessPaths passes cleanBytes, tests
// a stand-in that makes a cleaner fail unexpectedly.
std::vector<Result> ProcessPathsWith(const std::vector<std::string>& paths, bool overwrite, bool checkOnly,
                                     CleanFn clean, const ResultSink& sink = {});
// One file through the same pipeline, a batch of one.
Result processOne(const std::string& path, bool overwrite, bool checkOnly);
Result processOneWith(const std::string& path, bool overwrite, bool checkOnly, CleanFn clean);

}  // namespace brisdal::clean
