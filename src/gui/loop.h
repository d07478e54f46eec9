#pragma once
// The window thread's event loop: frames drawn on demand, the drop hook
// installed when the native window appears, the stall watchdog beside it.
#include <cstdint>
#include <functional>
#include <string>

#include "core/error.h"
#include "gui/ui.h"
#include "toolkit/window.h"

namespace brisdal::gui {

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

}  // namespace brisdal::gui
