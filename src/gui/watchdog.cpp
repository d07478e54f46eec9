/*
 * The event loop stamps its phase and time into a shared beat; a watchdog thread samples it once
 * per period and logs stacks once whenever a frame phase outlasts the stall limit.
 */
#include "gui/watchdog.h"

#include "gui/log.h"

namespace brisdal::gui {

void loopBeat::set(std::string_view p) {
    monoTime t = monoClock::now();
    std::lock_guard<std::mutex> lock(mu);
    phase.assign(p);
    at = t;
}

std::pair<std::string, monoTime> loopBeat::snapshot() {
    std::lock_guard<std::mutex> lock(mu);
    return {phase, at};
}

bool frameStalled(std::string_view phase, monoTime at, monoTime now) {
    // The zero time means no phase was ever set, so an unset beat never counts as stalled.
    return phase == "frame" && at != monoTime{} && now - at > stallLimit;
}

void doneSignal::close() {
    {
        std::lock_guard<std::mutex> lock(mu);
        closed = true;
    }
    cv.notify_all();
}

bool doneSignal::waitUntil(monoTime deadline) {
    std::unique_lock<std::mutex> lock(mu);
    return cv.wait_until(lock, deadline, [this] { return closed; });
}

void watchLoop(doneSignal& done, loopBeat& beat, const watchHooks& hooks) {
    auto now = [&] { return hooks.now ? hooks.now() : monoClock::now(); };
    bool reported = false;
    // Ticks are scheduled on the real clock; the stall test uses the hook's.
    monoTime next = monoClock::now() + hooks.period;
    for (;;) {
        if (done.waitUntil(next)) return;
        // Late wake-ups (a suspended machine) drop ticks instead of bunching them.
        next += hooks.period;
        // With a 1 s period and a wake-up at 6 s instead of 1 s, next becomes 7 s rather than 2 s.
        if (monoTime real = monoClock::now(); next < real) next = real + hooks.period;
        monoTime tick = now();
        auto [phase, at] = beat.snapshot();
        if (!frameStalled(phase, at, tick)) {
            // A tick without a stall rearms the report, so the next stalled frame is logged again.
            reported = false;
            continue;
        }
        if (reported) continue;
        std::string stacks = hooks.stacks ? hooks.stacks(stallTraceLimit) : std::string("(no stack traces)");
        // The hook may return more than asked, so the text is cut here too.
        if (stacks.size() > stallTraceLimit) stacks.resize(stallTraceLimit);
        std::string msg = "watchdog: draw did not finish for more than 3s\n" + stacks;
        if (hooks.log)
            hooks.log(msg);
        else
            Logf("%s", msg.c_str());
        reported = true;
    }
}

}  // namespace brisdal::gui
