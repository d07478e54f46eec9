#pragma once
// One frame of the window: header, drop zone, the two picker buttons, the two
// option check boxes, the result list and the footer.
#include "gui/ui.h"
#include "toolkit/window.h"

namespace brisdal::gui {

// Draws the frame into the current Dear ImGui frame (window thread, between
// the frame's begin and present). Publishes the options for the worker.
void layout(ui& u, toolkit::context& gtx);

}  // namespace brisdal::gui
