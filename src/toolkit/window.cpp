/*
 * Names each event kind for traces and starts a frame's layout: it resets the ops, runs the
 * frame's begin, and copies the frame's size and scales.
 */
#include "toolkit/window.h"

namespace brisdal::toolkit {

const char* eventTypeName(const event& e) {
    // The indices follow the variant's order in window.h; reordering it breaks these names.
    switch (e.index()) {
        case 1:
            return "toolkit.frameEvent";
        case 2:
            return "toolkit.destroyEvent";
        case 3:
            return "toolkit.nativeWindowEvent";
        default:
            return "toolkit.noEvent";
    }
}

}  // namespace brisdal::toolkit

namespace brisdal::toolkit {

context layoutContext(ops& o, const frameEvent& e) {
    o.reset();
    if (e.begin) e.begin(o);
    context c;
    c.width = e.width;
    c.height = e.height;
    c.pxPerDp = e.pxPerDp;
    c.pxPerSp = e.pxPerSp;
    return c;
}

}  // namespace brisdal::toolkit
