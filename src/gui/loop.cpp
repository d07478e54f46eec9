#include "gui/loop.h"

#include <thread>

#include "gui/log.h"

namespace brisdal::gui {

void handlePlatform(ui& u, const toolkit::event& e, const loopHooks& hooks) {
    if (const auto* nw = std::get_if<toolkit::nativeWindowEvent>(&e)) {
        if (nw->hwnd != 0 && hooks.installDrop) hooks.installDrop(nw->hwnd, u);
    }
}

namespace {

constexpr int traceLimit = 40;

// The first forty steps of the loop go to the log; after that it is silent.
struct tracer {
    int count = 0;
    template <typename... A>
    void step(const char* fmt, A... args) {
        if (++count > traceLimit) return;
        std::string f = std::string("trace ") + fmt;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
        Logf(f.c_str(), args...);
#pragma GCC diagnostic pop
    }
};

// Closes the watchdog's signal and waits for it on every way out of the loop.
struct watchdog {
    doneSignal done;
    std::thread th;
    watchdog(loopBeat& beat, const loopHooks& hooks) {
        watchHooks wh;
        wh.stacks = hooks.stacks;
        th = std::thread([this, &beat, wh] { watchLoop(done, beat, wh); });
    }
    ~watchdog() {
        done.close();
        if (th.joinable()) th.join();
    }
};

}  // namespace

Error loop(ui& u, toolkit::Window& w, const loopHooks& hooks) {
    toolkit::ops o;
    watchdog dog(u.beat, hooks);
    tracer trace;
    int frames = 0;
    for (;;) {
        u.beat.set("idle");
        toolkit::event e = w.nextEvent();
        trace.step("event %s", toolkit::eventTypeName(e));
        if (auto* fe = std::get_if<toolkit::frameEvent>(&e)) {
            ++frames;
            // The watchdog watches the whole frame: beginning one can take
            // as long as presenting it, the first one most of all, which
            // creates the device, swap chain, shaders and font atlas.
            u.beat.set("frame");
            trace.step("frame %d size=%dx%d layout begin", frames, fe->width, fe->height);
            toolkit::context gtx = toolkit::layoutContext(o, *fe);
            if (hooks.layout) hooks.layout(u, gtx);
            trace.step("frame %d layout done, present begin", frames);
            if (fe->present) fe->present(o);
            u.beat.set("idle");
            trace.step("frame %d present end", frames);
        } else if (auto* de = std::get_if<toolkit::destroyEvent>(&e)) {
            Logf("window destroyed err=%s", vtext(de->err).c_str());
            return de->err;
        } else {
            handlePlatform(u, e, hooks);
        }
    }
}

}  // namespace brisdal::gui
