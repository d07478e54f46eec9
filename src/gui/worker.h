#pragma once
// The worker that takes path batches off `jobs` one at a time, runs the
// cleaning pipeline on them and turns every result into a line of the window's
// result list.
#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "gui/ui.h"
#include "pipeline/process.h"
#include "pipeline/report.h"

namespace brisdal::gui {

// The result list keeps the newest lines only; the window copies the whole
// list once per frame, so this bounds that copy.
inline constexpr size_t maxLines = 400;
// Refusals and failures stay in the list beyond that; a batch with more of
// them than this loses its oldest ones still.
inline constexpr size_t hardMaxLines = 10 * maxLines;

using pipelineFn = std::vector<clean::Result> (*)(const std::vector<std::string>& paths, bool overwrite, bool checkOnly,
                                                  const clean::ResultSink& sink, const clean::ProgressSink& progress);

// What the worker uses of the world. The window wires the real pipeline and
// crash report; tests put in stubs.
struct workerHooks {
    pipelineFn pipeline = nullptr;  // empty: clean::ProcessPaths
    // Records a crash (log entry with stack, message box) and returns once the
    // user has closed the box. Empty: only the log entry.
    std::function<void(const std::string& failure)> reportPanic;
    // Runs the worker's body under the thread's crash guard, calling onCrash
    // with a description of any failure that leaves it. Empty: a plain catch
    // of C++ exceptions.
    std::function<void(const std::function<void()>& body, const std::function<void(const std::string&)>& onCrash)>
        guard;
};

// The list line for one result: base name as title, the message as detail,
// the kind from the action word.
logLine lineFrom(const clean::Result& r);

// One pass of the worker: busy on, pipeline with the options of this moment,
// each line appended as its result arrives and the list trimmed to maxLines,
// the progress counted, the batch's summary line, busy off.
void runBatch(ui& u, const std::vector<std::string>& batch, const workerHooks& hooks);

// The worker loop. Never returns on its own; after a crash it shows the crash
// line, starts a fresh worker so later batches are still processed, and ends.
void worker(ui& u, workerHooks hooks);

// The user stops the running batch (the button, Esc): it starts no further
// file, removes the scratch files of those in flight and ends with its
// summary; batches queued after it still run. Nothing when idle.
void cancelBatch(ui& u);
// The window is going: the running batch stops as for cancelBatch, and none
// starts any more.
void quitWork();

// The window is gone: the running batch, if any, starts no further file and
// removes the scratch files of those in flight. Returns once that is done,
// or after `limit` (a file on a drive that no longer answers), so that the
// process can end.
void stopWork(std::chrono::milliseconds limit);

// Runs `worker` on a new, detached thread.
void startWorker(ui& u, workerHooks hooks);

}  // namespace brisdal::gui
