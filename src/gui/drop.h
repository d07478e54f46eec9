#pragma once
// The file-drop hook on the native window. The decisions (when a window
// counts as hooked, the rebuild when someone else swapped the window procedure
// in between, which failure gives which log line, how dropped names are read)
// are written over `dropSys`, the few system calls they make. The Windows side
// fills it with the real calls (drop_windows.cpp); tests with fakes.
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "gui/ui.h"

namespace brisdal::gui {

struct dropSys {
    // GetWindowLongPtrW(hwnd, GWLP_WNDPROC)
    std::function<uintptr_t(uintptr_t hwnd)> getWndProc;
    // SetWindowLongPtrW(hwnd, GWLP_WNDPROC, proc): the procedure replaced, or
    // 0 with the system's error text in `err`.
    std::function<uintptr_t(uintptr_t hwnd, uintptr_t proc, std::string& err)> setWndProc;
    // DragAcceptFiles(hwnd, TRUE)
    std::function<void(uintptr_t hwnd)> acceptFiles;
    // An executable copy of the code, or 0.
    std::function<uintptr_t(const uint8_t* code, size_t n)> placeExecutable;
    // The native entry point of the drop procedure.
    std::function<uintptr_t()> makeCallback;
    // Writes the display line to the log.
    std::function<void()> logDisplay;
    // DragQueryFileW(drop, index, buf, size)
    std::function<uint32_t(uintptr_t drop, uint32_t index, char16_t* buf, uint32_t size)> queryFile;
    // DragFinish(drop)
    std::function<void(uintptr_t drop)> finish;
};

// Process-wide state of the hook; one instance serves the program.
struct dropState {
    std::mutex mu;  // guards dropUI and hookedWindows
    ui* dropUI = nullptr;
    std::map<uintptr_t, uintptr_t> hookedWindows;  // window -> trampoline installed last
    std::once_flag callbackOnce;
    uintptr_t callback = 0;
};

void installDropWith(dropState& st, const dropSys& sys, uintptr_t hwnd, ui& u);
// The dropped names in the system's order; the drop handle is released in
// every case.
std::vector<std::string> dragQueryFilesWith(const dropSys& sys, uintptr_t drop);
// The drop procedure's work: queue the dropped names as one batch. Swallows
// any failure; always gives 0.
intptr_t dropMessage(dropState& st, const dropSys& sys, uint32_t msg, uintptr_t wParam);

// The Windows side (drop_windows.cpp).
void installDrop(uintptr_t hwnd, ui& u);
void logDisplay();

}  // namespace brisdal::gui
