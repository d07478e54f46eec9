#pragma once
// The window's state, shared by the event loop, the layout, the worker and
// the drop hook, and the event loop itself.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/error.h"
#include "gui/beat.h"
#include "toolkit/window.h"

namespace brisdal::gui {

// Name and version: the window's title and the head of the start-up record.
inline constexpr const char* windowTitle = "Brisdal 1.1.2";

// The two check boxes as the worker reads them once per batch.
struct optSnap {
    bool overwrite = false;
    bool check = false;
};

// One line of the result list.
struct logLine {
    std::string title;
    std::string detail;
    std::string kind;  // "ok", "warn", "err" or "info"
};

// Batches of paths waiting for the worker, oldest first.
struct pathQueue {
    std::mutex mu;
    std::condition_variable cond;
    std::deque<std::vector<std::string>> q;

    void push(const std::vector<std::string>& paths);
    // Waits while empty; the flag is always true.
    std::pair<std::vector<std::string>, bool> pop();
};

struct ui {
    toolkit::Window* win = nullptr;  // set once by the window thread before the worker starts
    toolkit::theme th;
    toolkit::clickable filesBtn;
    toolkit::clickable dirBtn;
    toolkit::boolState overwrite;
    toolkit::boolState checkOnly;
    toolkit::listState list;
    std::atomic<optSnap> opt{optSnap{}};
    std::mutex mu;  // guards lines and busy
    std::vector<logLine> lines;
    bool busy = false;
    pathQueue jobs;
    loopBeat beat;

    // Asks for a new frame once the window exists; from any thread.
    void invalidate();
};

std::unique_ptr<ui> newUI();

// What the event loop calls out to. `layout` draws one frame; `installDrop`
// hooks the native window for file drops; `stacks` captures every thread's
// stack for the watchdog. Empty functions are skipped.
struct loopHooks {
    std::function<void(ui&, toolkit::context&)> layout;
    std::function<void(uintptr_t hwnd, ui&)> installDrop;
    std::function<std::string(size_t limit)> stacks;
};

// Runs the window's events until it is destroyed; gives the destroy event's error.
Error loop(ui& u, toolkit::Window& w, const loopHooks& hooks);
// The native-window event with a handle installs the drop hook; everything
// else is ignored.
void handlePlatform(ui& u, const toolkit::event& e, const loopHooks& hooks);

// The start-up record: version, system, architecture, path count and the
// render setting, quoted and escaped.
std::string startupLine(size_t pathCount, std::string_view render);
// Double-quoted with backslash escapes for quotes, backslashes and control
// characters; other bytes as they are.
std::string quote(std::string_view s);

}  // namespace brisdal::gui
