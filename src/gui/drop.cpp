/*
 * Lets a window accept dropped files by replacing its window procedure with a trampoline, and
 * turns each drop into a job listing the dropped paths. installDropWith records the UI in the
 * shared dropState, creates the callback once, and encodes a trampoline that leads on to the
 * window's current procedure. It places the trampoline in executable memory, installs it, and
 * remembers it per window, so that a later call on a still-hooked window only re-enables file
 * acceptance. dropMessage reads the paths with dragQueryFilesWith and pushes them to the recorded
 * UI's job queue. Every system call goes through dropSys, and the fields of dropState shared by
 * these steps are read and written under st.mu.
 */
#include "gui/drop.h"

#include "core/text.h"
#include "gui/log.h"
#include "gui/wndtramp.h"

namespace brisdal::gui {

namespace {
// Widens a handle for the %llx format in Logf.
unsigned long long hx(uintptr_t v) { return static_cast<unsigned long long>(v); }
}  // namespace

void installDropWith(dropState& st, const dropSys& sys, uintptr_t hwnd, ui& u) {
    Logf("drop hook: begin hwnd=%llx", hx(hwnd));
    {
        std::lock_guard<std::mutex> lock(st.mu);
        // Each call replaces the UI that receives drops, under the lock because dropMessage reads
        // it.
        st.dropUI = &u;
    }
    // One callback per dropState, shared by the trampolines of every window hooked through it.
    std::call_once(st.callbackOnce, [&] { st.callback = sys.makeCallback(); });

    uintptr_t current = sys.getWndProc(hwnd);
    bool hooked;
    {
        std::lock_guard<std::mutex> lock(st.mu);
        auto it = st.hookedWindows.find(hwnd);
        // A window counts as hooked only while its recorded trampoline is still its procedure. If
        // anything has replaced it since, a new trampoline is built.
        hooked = it != st.hookedWindows.end() && it->second != 0 && it->second == current;
    }
    if (hooked) {
        sys.acceptFiles(hwnd);
        return;
    }
    if (current == 0) {
        Logf("drop hook: window procedure missing hwnd=%llx", hx(hwnd));
        return;
    }

    auto code = encodeDropTrampoline(current, st.callback);
    uintptr_t tramp = sys.placeExecutable(code.data(), code.size());
    if (tramp == 0) {
        Logf("drop hook: could not allocate trampoline");
        return;
    }
    std::string err;
    uintptr_t replaced = sys.setWndProc(hwnd, tramp, err);
    if (replaced == 0) {
        Logf("drop hook: SetWindowLongPtr failed: %s", err.c_str());
        return;
    }
    if (replaced != current) {
        // Someone swapped the procedure between the read and the write; the
        // first trampoline would skip theirs, so lead to what was replaced.
        auto again = encodeDropTrampoline(replaced, st.callback);
        uintptr_t second = sys.placeExecutable(again.data(), again.size());
        if (second == 0) {
            Logf("drop hook: could not rebuild trampoline");
            return;
        }
        std::string err2;
        if (sys.setWndProc(hwnd, second, err2) == 0) {
            Logf("drop hook: could not replace window procedure");
            return;
        }
        tramp = second;
    }
    {
        std::lock_guard<std::mutex> lock(st.mu);
        // Records the trampoline now installed, which the hooked check above compares against.
        st.hookedWindows[hwnd] = tramp;
    }
    sys.acceptFiles(hwnd);
    Logf("drop hook installed hwnd=%llx", hx(hwnd));
    sys.logDisplay();
}

std::vector<std::string> dragQueryFilesWith(const dropSys& sys, uintptr_t drop) {
    std::vector<std::string> out;
    try {
        // The call with index 0xFFFFFFFF and no buffer yields the file count that bounds the loop.
        uint32_t count = sys.queryFile(drop, 0xFFFFFFFFu, nullptr, 0);
        for (uint32_t i = 0; i < count; ++i) {
            uint32_t n = sys.queryFile(drop, i, nullptr, 0);
            if (n == 0) continue;
            // n is taken as the name length without its terminator, so one more slot is allocated,
            // and the name is cut at the first zero.
            std::u16string buf(static_cast<size_t>(n) + 1, u'\0');
            sys.queryFile(drop, i, buf.data(), n + 1);
            size_t end = buf.find(u'\0');
            if (end != std::u16string::npos) buf.resize(end);
            if (!buf.empty()) out.push_back(utf16To8(buf));
        }
    } catch (...) {
        // finish runs once on each way out, before rethrowing or before returning.
        sys.finish(drop);
        throw;
    }
    sys.finish(drop);
    return out;
}

intptr_t dropMessage(dropState& st, const dropSys& sys, uint32_t msg, uintptr_t wParam) {
    try {
        // Every other message is ignored, and 0 is returned whatever happened.
        if (msg == wmDropFiles) {
            std::vector<std::string> paths = dragQueryFilesWith(sys, wParam);
            ui* u;
            {
                std::lock_guard<std::mutex> lock(st.mu);
                u = st.dropUI;
            }
            // With no UI recorded, or no usable paths, the drop is dropped.
            if (u && !paths.empty()) u->jobs.push(paths);
        }
    } catch (...) {
        // A failure here must not travel into the system's message dispatch;
        // the drop is lost and the window goes on.
    }
    return 0;
}

}  // namespace brisdal::gui
