// The window's worker with the real pipeline and the crash report of this
// program: a crash shows the box, then the error line, then a new worker.
#include "clean/process.h"
#include "gui/panic.h"
#include "gui/queue.h"

namespace brisdal::gui {

void startWindowWorker(ui& u) {
    workerHooks h;
    h.pipeline = clean::ProcessPaths;
    h.reportPanic = [](const std::string& failure) { ReportPanic(failure); };
    h.guard = [](const std::function<void()>& body, const std::function<void(const std::string&)>& onCrash) {
        nameThread("worker");
        guarded(body, onCrash);
    };
    startWorker(u, std::move(h));
}

}  // namespace brisdal::gui
