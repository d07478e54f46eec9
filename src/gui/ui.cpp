/*
 * Creates the shared window state and appends result lines to it from any thread, then asks for a
 * new frame.
 */
#include "gui/ui.h"

namespace brisdal::gui {

void ui::invalidate() {
    if (win && win->invalidate) win->invalidate();
}

std::unique_ptr<ui> newUI() {
    auto u = std::make_unique<ui>();
    u->th.bg = toolkit::rgb(0xFFFFFF);  // the panel's colour, shown until the first frame
    return u;
}

void addLine(ui& u, std::string title, std::string detail, lineKind kind) {
    {
        std::lock_guard<std::mutex> lock(u.mu);
        logLine l{std::move(title), std::move(detail), kind};
        // Ids come from the counter under the same lock, so each one is unique.
        l.id = ++u.lineIds;
        u.lines.push_back(std::move(l));
    }
    u.invalidate();
}

}  // namespace brisdal::gui
