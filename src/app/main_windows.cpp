// Brisdal.exe: picks its face from the arguments once. Any argument that is
// "/?" or begins with "-" selects the command-line face; otherwise every
// argument is a start-up path for the window.
#include <windows.h>

#include <chrono>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "cli/cmdline.h"
#include "gui/gui.h"
#include "pipeline/process.h"
#include "platform/console_windows.h"
#include "platform/wide_windows.h"

// The arguments come from the UTF-16 command line; the C runtime must not
// expand wildcards in them.
extern "C" {
int _dowildcard = 0;
}

namespace {

// Ctrl+C and Ctrl+Break stop the batch rather than the process: no new file
// is started, the scratch files of the files in flight are removed, the
// results that are final are printed and the exit code is 1. The system
// calls this on a thread of its own. Closing the console (or the session
// ending) ends the process as soon as this returns, and after a few seconds
// in any case, so then it waits for the scratch files to be gone first.
BOOL WINAPI onConsoleControl(DWORD event) {
    brisdal::clean::stopBatches();
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) return TRUE;
    brisdal::clean::waitBatchesEnded(std::chrono::milliseconds(4000));
    return TRUE;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    // DLLs that are loaded later come from the system directory only.
    SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);

    std::vector<std::string> args = brisdal::cli::splitCommandLine(brisdal::narrow(GetCommandLineW()));
    if (!args.empty()) args.erase(args.begin());

    for (const auto& a : args) {
        if (!brisdal::cli::selectsCommandLine(a)) continue;
        brisdal::app::attachConsole();
        SetConsoleCtrlHandler(onConsoleControl, TRUE);
        int code = brisdal::cli::Run(
            args, [](std::string_view s) { brisdal::app::writeConsole(false, s); },
            [](std::string_view s) { brisdal::app::writeConsole(true, s); });
        ExitProcess(static_cast<UINT>(code));
    }
    brisdal::gui::Run(args);
}
