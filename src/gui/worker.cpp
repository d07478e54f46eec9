#include "gui/worker.h"

#include <exception>
#include <thread>
#include <utility>

#include "clean/process.h"
#include "core/path.h"
#include "core/text.h"
#include "gui/log.h"

namespace brisdal::gui {

logLine lineFrom(const clean::Result& r) {
    logLine l;
    switch (r.Action) {
        case clean::Outcome::failed: l.kind = "err"; break;
        case clean::Outcome::checked: l.kind = "info"; break;
        case clean::Outcome::skipped: l.kind = "warn"; break;
        case clean::Outcome::cleaned: l.kind = "ok"; break;
    }
    l.title = baseName(r.Input);
    if (l.title.empty() || l.title == ".") l.title = r.Input;
    // One line each, whatever a name holds.
    l.title = oneLine(l.title);
    l.detail = oneLine(r.Message);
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
    u.lines.push_back(std::move(l));
    if (u.lines.size() > maxLines) {
        u.lines.erase(u.lines.begin(), u.lines.end() - static_cast<std::ptrdiff_t>(maxLines));
    }
}

}  // namespace

void runBatch(ui& u, const std::vector<std::string>& batch, const workerHooks& hooks) {
    Logf("processing %d path(s) on worker", static_cast<int>(batch.size()));
    {
        std::lock_guard<std::mutex> lock(u.mu);
        u.busy = true;
        u.done = u.total = 0;
    }
    u.invalidate();

    // The options of the moment the batch starts, not of when it was queued.
    optSnap o = u.opt.load();
    pipelineFn pipeline = hooks.pipeline ? hooks.pipeline : clean::ProcessPaths;
    size_t shown = 0;
    auto sink = [&](const clean::Result& r, size_t done, size_t total) {
        logOutcome(r);
        logLine l = lineFrom(r);
        {
            std::lock_guard<std::mutex> lock(u.mu);
            appendTrimmed(u, std::move(l));
            u.done = done;
            u.total = total;
        }
        ++shown;
        u.invalidate();
    };
    std::vector<clean::Result> results = pipeline(batch, o.overwrite && !o.check, o.check, sink);

    // Results the pipeline returned without telling them.
    std::vector<logLine> rest;
    for (size_t i = shown; i < results.size(); ++i) {
        logOutcome(results[i]);
        rest.push_back(lineFrom(results[i]));
    }
    {
        std::lock_guard<std::mutex> lock(u.mu);
        for (auto& l : rest) appendTrimmed(u, std::move(l));
        u.busy = false;
        u.done = u.total = 0;
    }
    u.invalidate();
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
        u.lines.push_back(logLine{crashTitle, crashDetail, "err"});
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
    clean::stopBatches();
    if (clean::waitBatchesEnded(limit)) return;
    Logf("batch still running after %lld ms", static_cast<long long>(limit.count()));
}

void startWorker(ui& u, workerHooks hooks) {
    std::thread([&u, h = std::move(hooks)]() mutable { worker(u, std::move(h)); }).detach();
}

}  // namespace brisdal::gui
