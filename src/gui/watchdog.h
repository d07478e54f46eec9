#pragma once
// The event loop's heartbeat and the stall watchdog that reads it.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

namespace brisdal::gui {

using monoClock = std::chrono::steady_clock;
using monoTime = monoClock::time_point;

// What the event loop is doing ("idle" or "frame") and since when. `at` stays
// the zero time until the first set.
struct loopBeat {
    std::mutex mu;
    std::string phase;
    monoTime at{};

    void set(std::string_view p);
    std::pair<std::string, monoTime> snapshot();
};

inline constexpr auto stallLimit = std::chrono::seconds(3);
inline constexpr size_t stallTraceLimit = 524288;

// A frame (its set-up, layout or present) has been drawing for more than
// three seconds.
bool frameStalled(std::string_view phase, monoTime at, monoTime now);

// Closed once, by the event loop when it ends; wakes the watchdog at once.
struct doneSignal {
    std::mutex mu;
    std::condition_variable cv;
    bool closed = false;

    void close();
    // Waits until `deadline` or until closed; true when closed.
    bool waitUntil(monoTime deadline);
};

// What the watchdog uses of the world; tests replace the clock, the period and
// the outputs.
struct watchHooks {
    std::chrono::nanoseconds period = std::chrono::seconds(1);
    std::function<monoTime()> now;                    // default: the monotonic clock
    std::function<std::string(size_t limit)> stacks;  // every thread's stack, cut at limit
    std::function<void(const std::string&)> log;      // default: Logf
};

// Ticks once per period until `done` is closed; logs one record per stalled
// frame, with the stacks of all threads.
void watchLoop(doneSignal& done, loopBeat& beat, const watchHooks& hooks = {});

}  // namespace brisdal::gui
