#pragma once
// One frame of the window: header, drop zone, the two picker buttons, the two
// option check boxes, the result list and the footer.
#include <cstdint>

#include "gui/ui.h"
#include "toolkit/window.h"

namespace brisdal::gui {

// The frame's background, which the window also shows before its first frame.
inline constexpr uint32_t backgroundColor = 0xF6F4F1;

// Draws the frame into the current Dear ImGui frame (window thread, between
// the frame's begin and present). Publishes the options for the worker.
void layout(ui& u, toolkit::context& gtx);

}  // namespace brisdal::gui
