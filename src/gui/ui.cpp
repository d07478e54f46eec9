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

void addLine(ui& u, std::string title, std::string detail, std::string kind) {
    {
        std::lock_guard<std::mutex> lock(u.mu);
        u.lines.push_back(logLine{std::move(title), std::move(detail), std::move(kind)});
    }
    u.invalidate();
}

}  // namespace brisdal::gui
