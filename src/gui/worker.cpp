#include "gui/worker.h"

#include <algorithm>
#include <exception>
#include <thread>
#include <utility>

#include "core/path.h"
#include "core/text.h"
#include "gui/lines.h"
#include "gui/log.h"
#include "pipeline/process.h"
#include "texts/sentences.h"

namespace brisdal::gui {

logLine lineFrom(const clean::Result& r) {
    logLine l;
    l.kind = kindOf(r.Action);
    // One line each, whatever a name holds.
    l.title = oneLine(clean::shownName(r.Input));
    l.detail = oneLine(r.Message);
    l.path = r.Input;
    l.reveal = r.Action == clean::Outcome::cleaned && !r.Output.empty() ? r.Output : r.Input;
    return l;
}

namespace {

// A file that was skipped or failed leaves its name and the reason in the
// diagnostic log, so that a report of "it did not work" can be followed up;
// what was found in the file stays out of it.
void logOutcome(const clean::Result& r) {
    if (r.Action != clean::Outcome::failed && r.Action != clean::Outcome::skipped) return;
    const std::string& why = r.Detail.empty() ? r.Message : r.Detail;
    Logf("%s %s: %s", std::string(clean::actionWord(r.Action)).c_str(), quote(baseName(r.Input)).c_str(),
         quote(why).c_str());
}

// Appends under the lock the caller holds.
void appendTrimmed(ui& u, logLine l) {
    l.id = ++u.lineIds;
    u.lines.push_back(std::move(l));
    trimLines(u.lines, maxLines, hardMaxLines, u.busy ? u.batches : 0);
}

// The stop of the window's own batches shares the pipeline's one stop flag
// with the window's end. A stopped batch is let go again before the next
// one begins, but not once the window is ending: then nothing may start.
std::mutex quitMu;
bool quitting = false;

void allowBatches() {
    std::lock_guard<std::mutex> lock(quitMu);
    if (!quitting) clean::resumeBatches();
}

}  // namespace

void runBatch(ui& u, const std::vector<std::string>& batch, const workerHooks& hooks) {
    Logf("processing %d path(s) on worker", static_cast<int>(batch.size()));
    allowBatches();
    uint64_t serial;
    {
        std::lock_guard<std::mutex> lock(u.mu);
        u.busy = true;
        u.done = u.total = 0;
        u.files = 0;
        serial = ++u.batches;
    }
    u.invalidate();

    // The options of the moment the batch starts, not of when it was queued.
    optSnap o = u.opt.load();
    pipelineFn pipeline = hooks.pipeline ? hooks.pipeline : static_cast<pipelineFn>(clean::ProcessPaths);
    size_t shown = 0, total = 0;
    batchTally tally;
    auto toLine = [&](const clean::Result& r) {
        logOutcome(r);
        tally.add(r.Action);
        logLine l = lineFrom(r);
        l.root = rootOf(r.Input, batch);
        l.batch = serial;
        return l;
    };
    auto sink = [&](const clean::Result& r, size_t done, size_t all) {
        logLine l = toLine(r);
        total = all;
        {
            std::lock_guard<std::mutex> lock(u.mu);
            appendTrimmed(u, std::move(l));
            u.done = done;
            u.total = all;
        }
        ++shown;
        u.invalidate();
    };
    // The bar moves while a long video is copied; the count stays a count of
    // results.
    auto progress = [&](double files) {
        {
            std::lock_guard<std::mutex> lock(u.mu);
            u.files = std::max(u.files, files);
        }
        u.invalidate();
    };
    std::vector<clean::Result> results = pipeline(batch, o.overwrite && !o.check, o.check, sink, progress);

    // Results the pipeline returned without telling them.
    std::vector<logLine> rest;
    for (size_t i = shown; i < results.size(); ++i) rest.push_back(toLine(results[i]));
    bool stopped = clean::batchesStopped() && (total == 0 || tally.results() < total);
    if (stopped)
        Logf("batch stopped after %d of %d result(s)", static_cast<int>(tally.results()), static_cast<int>(total));
    logLine sum = summaryLine(tally, stopped, total, tally.skipped + tally.failed > 0 ? LogPath() : std::string());
    sum.batch = serial;
    {
        std::lock_guard<std::mutex> lock(u.mu);
        for (auto& l : rest) appendTrimmed(u, std::move(l));
        appendTrimmed(u, std::move(sum));
        u.busy = false;
        u.done = u.total = 0;
        u.files = 0;
    }
    u.invalidate();
}

void cancelBatch(ui& u) {
    {
        std::lock_guard<std::mutex> lock(u.mu);
        if (!u.busy) return;
    }
    Logf("batch stop asked for");
    std::lock_guard<std::mutex> lock(quitMu);
    clean::stopBatches();
}

void quitWork() {
    std::lock_guard<std::mutex> lock(quitMu);
    quitting = true;
    clean::stopBatches();
}

namespace {

void crashed(ui& u, const workerHooks& hooks, const std::string& failure) {
    if (hooks.reportPanic) {
        hooks.reportPanic(failure);
    } else {
        Logf("panic: %s", failure.c_str());
    }
    {
        std::lock_guard<std::mutex> lock(u.mu);
        u.busy = false;
        logLine l{text::crashTitle, text::crashDetail, lineKind::failed};
        l.id = ++u.lineIds;
        u.lines.push_back(std::move(l));
    }
    u.invalidate();
}

}  // namespace

void worker(ui& u, workerHooks hooks) {
    bool crashedNow = false;
    auto body = [&] {
        Logf("worker ready");
        for (;;) {
            runBatch(u, u.jobs.pop(), hooks);
        }
    };
    auto onCrash = [&](const std::string& failure) {
        crashedNow = true;
        try {
            crashed(u, hooks, failure);
        } catch (...) {
            // Nothing more can be reported; the replacement worker still starts.
        }
    };
    if (hooks.guard) {
        hooks.guard(body, onCrash);
    } else {
        try {
            body();
        } catch (const std::exception& e) {
            onCrash(e.what());
        } catch (...) {
            onCrash("unknown failure");
        }
    }
    if (!crashedNow) return;
    // Without a replacement the batches queued from now on would wait for
    // ever while the window keeps accepting them.
    try {
        startWorker(u, std::move(hooks));
    } catch (...) {
        Logf("worker could not be restarted");
    }
}

void stopWork(std::chrono::milliseconds limit) {
    quitWork();
    if (clean::waitBatchesEnded(limit)) return;
    Logf("batch still running after %lld ms", static_cast<long long>(limit.count()));
}

void startWorker(ui& u, workerHooks hooks) {
    std::thread([&u, h = std::move(hooks)]() mutable { worker(u, std::move(h)); }).detach();
}

}  // namespace brisdal::gui
