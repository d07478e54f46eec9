// The window face: start-up on the main thread, the window thread with its
// event loop, and the exits.
#include <windows.h>

#include <thread>

#include "clean/process.h"
#include "gui/drop.h"
#include "gui/gui.h"
#include "gui/layout.h"
#include "gui/log.h"
#include "gui/loop.h"
#include "gui/panic.h"
#include "gui/ui.h"
#include "gui/worker.h"
#include "toolkit/app.h"
#include "toolkit/logfile.h"

namespace brisdal::gui {

namespace {

// The window's worker with the real pipeline and the crash report of this
// program: a crash shows the box, then the error line, then a new worker.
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

void windowThread(ui& u, const std::vector<std::string>& paths) {
    nameThread("window");
    guarded(
        [&] {
            toolkit::windowOptions opts;
            opts.title = windowTitle;
            opts.width = 520;
            opts.height = 700;
            opts.minWidth = 420;
            opts.minHeight = 560;
            opts.background = backgroundColor;
            opts.closing = clean::stopBatches;
            u.win = toolkit::NewWindow(opts, u.th);
            startWindowWorker(u);
            if (!paths.empty()) {
                Logf("startup queue %d path(s)", static_cast<int>(paths.size()));
                u.jobs.push(paths);
            }
            Logf("event loop starting");
            loopHooks hooks;
            hooks.layout = layout;
            hooks.installDrop = installDrop;
            hooks.stacks = allStacks;
            Error err = loop(u, *u.win, hooks);
            // A batch still at work leaves no scratch file behind.
            stopWork(std::chrono::seconds(30));
            if (err.failed()) {
                Logf("event loop ended: %s", err.text().c_str());
                ExitProcess(1);
            }
            Logf("event loop ended");
            ExitProcess(0);
        },
        panicExit);
    ExitProcess(1);
}

}  // namespace

void Run(const std::vector<std::string>& args) {
    nameThread("main");
    guarded(
        [&] {
            Logf("%s", startupLine(args.size(), toolkit::logfile::env("BRISDAL_RENDER")).c_str());
            ui* u = newUI().release();  // lives until the process ends
            std::thread([u, args] { windowThread(*u, args); }).detach();
            toolkit::Main();
        },
        panicExit);
    ExitProcess(1);
}

}  // namespace brisdal::gui
