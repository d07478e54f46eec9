// The window face: start-up on the main thread, the window thread with its
// event loop, and the exits.
#include <windows.h>

#include <thread>

#include "gui/drop.h"
#include "gui/gui.h"
#include "gui/handover.h"
#include "gui/layout.h"
#include "gui/log.h"
#include "gui/loop.h"
#include "gui/panic.h"
#include "gui/shell.h"
#include "gui/ui.h"
#include "gui/worker.h"
#include "pipeline/process.h"
#include "platform/logfile.h"
#include "platform/wide_windows.h"
#include "toolkit/app.h"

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

// Paths handed over by a second start: one batch, and the window to the
// front. On the main thread, inside the sender's SendMessage.
bool takeHandOver(ui& u, uintptr_t hwnd, uint64_t tag, const void* data, size_t size) {
    if (tag != handOverTag) return false;
    std::vector<std::string> paths = decodeHandOver(data, size);
    Logf("handed over %d path(s)", static_cast<int>(paths.size()));
    if (!paths.empty()) u.jobs.push(paths);
    HWND h = reinterpret_cast<HWND>(hwnd);
    if (IsIconic(h)) ShowWindow(h, SW_RESTORE);
    SetForegroundWindow(h);
    return true;
}

// A window of this session is open already (or opening): it gets the paths.
// False when none answers within a few seconds; then this start opens a
// window of its own rather than lose them.
bool handOver(const std::vector<std::string>& paths) {
    HWND w = nullptr;
    for (int i = 0; i < 100 && !w; ++i) {
        w = FindWindowW(toolkit::nativeWindowClass, widen(windowTitle).c_str());
        if (!w) Sleep(100);
    }
    if (!w) return false;
    DWORD pid = 0;
    GetWindowThreadProcessId(w, &pid);
    AllowSetForegroundWindow(pid);
    std::u16string data = encodeHandOver(paths);
    COPYDATASTRUCT cd{};
    cd.dwData = static_cast<ULONG_PTR>(handOverTag);
    cd.cbData = static_cast<DWORD>(data.size() * sizeof(char16_t));
    cd.lpData = data.data();
    DWORD_PTR answer = 0;
    LRESULT sent =
        SendMessageTimeoutW(w, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&cd), SMTO_ABORTIFHUNG, 10000, &answer);
    return sent != 0 && answer == TRUE;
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
            opts.closing = quitWork;
            opts.copyData = [&u](uintptr_t h, uint64_t tag, const void* data, size_t size) {
                return takeHandOver(u, h, tag, data, size);
            };
            renewSendTo();
            u.sendTo.value = sendToPresent();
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
            // Held until the process ends: while it is, a further start of
            // this session hands its paths over instead of opening a window.
            HANDLE one = CreateMutexW(nullptr, FALSE, L"Local\\Brisdal.Window");
            if (one && GetLastError() == ERROR_ALREADY_EXISTS) {
                if (handOver(args)) {
                    Logf("start handed %d path(s) to the open window", static_cast<int>(args.size()));
                    ExitProcess(0);
                }
                Logf("no open window answered; opening one");
            }
            Logf("%s", startupLine(args.size(), toolkit::logfile::env("BRISDAL_RENDER")).c_str());
            ui* u = newUI().release();  // lives until the process ends
            std::thread([u, args] { windowThread(*u, args); }).detach();
            toolkit::Main();
        },
        panicExit);
    ExitProcess(1);
}

}  // namespace brisdal::gui
