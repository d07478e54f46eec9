// Brisdal.exe: picks its face from the arguments once. Any argument that is
// "/?" or begins with "-" selects the command-line face; otherwise every
// argument is a start-up path for the window.
#include <windows.h>

#include <string>
#include <vector>

#include "app/console_windows.h"
#include "cli/cli.h"
#include "cli/cmdline.h"
#include "core/wide_windows.h"
#include "gui/gui.h"

// The arguments come from the UTF-16 command line; the C runtime must not
// expand wildcards in them.
extern "C" {
int _dowildcard = 0;
}

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    // DLLs that are loaded later come from the system directory only.
    SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);

    std::vector<std::string> args = brisdal::cli::splitCommandLine(brisdal::narrow(GetCommandLineW()));
    if (!args.empty()) args.erase(args.begin());

    for (const auto& a : args) {
        if (!brisdal::cli::selectsCommandLine(a)) continue;
        brisdal::app::attachConsole();
        int code = brisdal::cli::Run(
            args, [](std::string_view s) { brisdal::app::writeConsole(false, s); },
            [](std::string_view s) { brisdal::app::writeConsole(true, s); });
        ExitProcess(static_cast<UINT>(code));
    }
    brisdal::gui::Run(args);
}
