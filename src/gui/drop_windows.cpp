// The drop hook's system side: the Win32 calls behind `dropSys`, the window
// procedure the trampoline leads to, and the display line of the log.
#include <windows.h>

#include <shellapi.h>

#include <cstring>
#include <mutex>

#include "gui/drop.h"
#include "gui/log.h"
#include "platform/dll_windows.h"
#include "platform/wide_windows.h"
#include "toolkit/app.h"

namespace brisdal::gui {

namespace {

// Each function is looked up at run time; a field starts null, and every wrapper in sys() checks
// it, so an unresolved call does nothing or gives 0.
struct dropApi {
    LONG_PTR(WINAPI* getWindowLongPtr)(HWND, int) = nullptr;
    LONG_PTR(WINAPI* setWindowLongPtr)(HWND, int, LONG_PTR) = nullptr;
    void(WINAPI* dragAcceptFiles)(HWND, BOOL) = nullptr;
    UINT(WINAPI* dragQueryFile)(HDROP, UINT, LPWSTR, UINT) = nullptr;
    void(WINAPI* dragFinish)(HDROP) = nullptr;

    dropApi() {
        HMODULE u = systemLibrary(L"user32.dll");
        lookUp(getWindowLongPtr, u, "GetWindowLongPtrW");
        lookUp(setWindowLongPtr, u, "SetWindowLongPtrW");
        HMODULE s = systemLibrary(L"shell32.dll");
        lookUp(dragAcceptFiles, s, "DragAcceptFiles");
        lookUp(dragQueryFile, s, "DragQueryFileW");
        lookUp(dragFinish, s, "DragFinish");
    }
};

// Built on first use; C++ makes this static's initialisation thread-safe.
const dropApi& api() {
    static dropApi a;
    return a;
}

// The system's message with trailing CR, LF and blanks cut off; with no message, e.g. code 1234
// gives "Win32 error 1234".
std::string systemErrorText(DWORD code) {
    wchar_t* buf = nullptr;
    DWORD n =
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
    std::string text;
    if (n && buf) {
        std::wstring w(buf, n);
        while (!w.empty() && (w.back() == L'\r' || w.back() == L'\n' || w.back() == L' ')) w.pop_back();
        text = narrow(w);
    }
    // FORMAT_MESSAGE_ALLOCATE_BUFFER hands out LocalAlloc memory, so LocalFree releases it.
    if (buf) LocalFree(buf);
    if (text.empty()) {
        char num[32];
        std::snprintf(num, sizeof num, "Win32 error %lu", static_cast<unsigned long>(code));
        text = num;
    }
    return text;
}

// The one hook state both installDrop and the window procedure use.
dropState& state() {
    static dropState st;
    return st;
}

LRESULT CALLBACK dropWndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

// Built once; every entry wraps a dropApi pointer or a function of this file.
const dropSys& sys() {
    static const dropSys s = [] {
        dropSys d;
        d.getWndProc = [](uintptr_t h) -> uintptr_t {
            if (!api().getWindowLongPtr) return 0;
            return static_cast<uintptr_t>(api().getWindowLongPtr(reinterpret_cast<HWND>(h), GWLP_WNDPROC));
        };
        d.setWndProc = [](uintptr_t h, uintptr_t proc, std::string& err) -> uintptr_t {
            if (!api().setWindowLongPtr) {
                err = systemErrorText(ERROR_PROC_NOT_FOUND);
                return 0;
            }
            // Cleared first, so the code read after a 0 result belongs to this call and not to an
            // earlier one.
            SetLastError(0);
            LONG_PTR old = api().setWindowLongPtr(reinterpret_cast<HWND>(h), GWLP_WNDPROC, static_cast<LONG_PTR>(proc));
            if (old == 0) err = systemErrorText(GetLastError());
            return static_cast<uintptr_t>(old);
        };
        d.acceptFiles = [](uintptr_t h) {
            if (api().dragAcceptFiles) api().dragAcceptFiles(reinterpret_cast<HWND>(h), TRUE);
        };
        // Pages are filled while writable, then set to execute-read before the address is given
        // out; 0 only when the allocation fails.
        d.placeExecutable = [](const uint8_t* code, size_t n) -> uintptr_t {
            void* mem = VirtualAlloc(nullptr, n, MEM_COMMIT | MEM_RESERVE, PAGE_EXECUTE_READWRITE);
            if (!mem) return 0;
            std::memcpy(mem, code, n);
            DWORD old = 0;
            (void)VirtualProtect(mem, n, PAGE_EXECUTE_READ, &old);
            // Never freed: the trampoline serves as long as the window lives.
            return reinterpret_cast<uintptr_t>(mem);
        };
        // The address the trampoline leads to.
        d.makeCallback = [] { return reinterpret_cast<uintptr_t>(&dropWndProc); };
        d.logDisplay = [] { logDisplay(); };
        // 0 when DragQueryFileW could not be resolved.
        d.queryFile = [](uintptr_t drop, uint32_t index, char16_t* buf, uint32_t size) -> uint32_t {
            if (!api().dragQueryFile) return 0;
            return api().dragQueryFile(reinterpret_cast<HDROP>(drop), index, reinterpret_cast<wchar_t*>(buf), size);
        };
        d.finish = [](uintptr_t drop) {
            if (api().dragFinish) api().dragFinish(reinterpret_cast<HDROP>(drop));
        };
        return d;
    }();
    return s;
}

// Reached only through the trampoline, and only for WM_DROPFILES; runs on the
// thread that dispatches the window's messages.
LRESULT CALLBACK dropWndProc(HWND, UINT msg, WPARAM wParam, LPARAM) {
    // For WM_DROPFILES, wParam carries the drop handle; lParam is not needed.
    return dropMessage(state(), sys(), msg, static_cast<uintptr_t>(wParam));
}

}  // namespace

// Ties the process-wide state and the real system calls to installDropWith.
void installDrop(uintptr_t hwnd, ui& u) { installDropWith(state(), sys(), hwnd, u); }

// One log line such as "display monitors=2 systemDPI=144"; SM_CMONITORS counts the display
// monitors.
void logDisplay() {
    int monitors = GetSystemMetrics(SM_CMONITORS);
    const int dpi = static_cast<int>(toolkit::dpiOf(0));
    Logf("display monitors=%d systemDPI=%d", monitors, dpi);
}

}  // namespace brisdal::gui
