/*
 * Connects the process to a console and writes UTF-8 text to it as UTF-16. attachConsole fills the
 * shared handles gOut and gErr, which writeConsole reads, so nothing is printed until
 * attachConsole has succeeded.
 */
#include "platform/console_windows.h"
#include <windows.h>

#include "platform/dll_windows.h"
#include "platform/wide_windows.h"

namespace brisdal::app {
namespace {

// Both stay INVALID_HANDLE_VALUE when attachConsole fails, and writeConsole then drops all text
// silently.
HANDLE gOut = INVALID_HANDLE_VALUE;
HANDLE gErr = INVALID_HANDLE_VALUE;

}  // namespace

void attachConsole() {
    BOOL(WINAPI * attach)(DWORD) = nullptr;
    BOOL(WINAPI * alloc)() = nullptr;
    BOOL(WINAPI * setStd)(DWORD, HANDLE) = nullptr;
    HMODULE k = systemLibrary(L"kernel32.dll");
    // If any of the three functions cannot be found, return early and leave both handles invalid.
    if (!lookUp(attach, k, "AttachConsole") || !lookUp(alloc, k, "AllocConsole") || !lookUp(setStd, k, "SetStdHandle"))
        return;

    // A new console is allocated only when there is no parent console to attach to.
    if (!attach(ATTACH_PARENT_PROCESS)) alloc();
    HANDLE h = CreateFileW(L"CONOUT$", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return;
    gOut = h;
    gErr = h;
    setStd(STD_OUTPUT_HANDLE, h);
    setStd(STD_ERROR_HANDLE, h);
}

void writeConsole(bool toError, std::string_view utf8) {
    HANDLE h = toError ? gErr : gOut;
    if (h == INVALID_HANDLE_VALUE || utf8.empty()) return;
    std::wstring w = widen(utf8);
    // The console's wide output shows umlauts and the dash whatever its code
    // page; a handle that is no console gets UTF-8 bytes instead.
    size_t done = 0;
    while (done < w.size()) {
        // Writes at most 8192 UTF-16 units per call; for example, 20000 units go out as 8192, 8192
        // and 3616.
        DWORD chunk = static_cast<DWORD>(std::min<size_t>(w.size() - done, 8192));
        DWORD wrote = 0;
        if (!WriteConsoleW(h, w.data() + done, chunk, &wrote, nullptr) || wrote == 0) {
            DWORD ignored = 0;
            WriteFile(h, utf8.data(), static_cast<DWORD>(utf8.size()), &ignored, nullptr);
            return;
        }
        done += wrote;
    }
}

}  // namespace brisdal::app
