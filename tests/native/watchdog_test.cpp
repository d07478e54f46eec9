// The loop beat and the stall watchdog.
#include "gui/watchdog.h"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
namespace g = brisdal::gui;

namespace {

// The rows require a stall only in phase "frame", compared case-sensitively, with a nonzero beat
// time and more than three seconds elapsed: t0 + 3s gives exactly 3s, not a stall, while 3s + 1ns
// is one.
TEST(FrameStalled, OnlyAFrameOverThreeSeconds) {
    g::monoTime t0 = g::monoClock::now();
    struct row {
        const char* name;
        const char* phase;
        g::monoTime at;
        g::monoTime now;
        bool want;
    } rows[] = {
        {"ten seconds in frame", "frame", t0, t0 + 10s, true},
        {"exactly three seconds is not yet a stall", "frame", t0, t0 + 3s, false},
        {"one nanosecond past three seconds", "frame", t0, t0 + 3s + 1ns, true},
        {"idle for hours", "idle", t0, t0 + 5h, false},
        {"never set", "", g::monoTime{}, t0 + 10s, false},
        {"frame with the zero time", "frame", g::monoTime{}, t0 + 10s, false},
        {"phase compared exactly", "Frame", t0, t0 + 10s, false},
    };
    for (const row& r : rows) EXPECT_EQ(g::frameStalled(r.phase, r.at, r.now), r.want) << r.name;
}

// A fresh beat snapshots as the empty phase with the zero time. After set, the stored time is no
// earlier than a reading taken just before the call.
TEST(LoopBeat, SnapshotIsTheLastSetPair) {
    g::loopBeat b;
    auto [p0, t0] = b.snapshot();
    EXPECT_EQ(p0, "");
    EXPECT_EQ(t0, g::monoTime{});
    g::monoTime before = g::monoClock::now();
    b.set("frame");
    auto [p1, t1] = b.snapshot();
    EXPECT_EQ(p1, "frame");
    EXPECT_GE(t1, before);
}

// Drives the watchdog with a fast real tick and a clock the test moves.
struct watchRig {
    g::loopBeat beat;
    g::doneSignal done;
    std::atomic<int64_t> fakeNs{0};  // offset added to the beat's real time
    // Counts calls to the now hook, so waitTicks can follow the watchdog's progress instead of
    // guessing from wall time.
    std::atomic<int> ticks{0};
    std::vector<std::string> records;
    std::mutex mu;
    std::thread th;

    void start() {
        g::watchHooks h;
        h.period = 2ms;
        // The fake offset moves each reading forward, so the test can simulate a long hang without
        // sleeping for seconds.
        h.now = [this] {
            ++ticks;
            return g::monoClock::now() + std::chrono::nanoseconds(fakeNs.load());
        };
        // Returns 100 bytes more than the limit, so the test can tell that the record is cut to
        // stallTraceLimit.
        h.stacks = [](size_t limit) { return std::string(limit + 100, 's'); };
        h.log = [this](const std::string& m) {
            std::lock_guard<std::mutex> l(mu);
            records.push_back(m);
        };
        // The hooks capture this, so the rig must outlive the thread; the destructor guarantees
        // that by closing done and joining.
        th = std::thread([this, h] { g::watchLoop(done, beat, h); });
    }
    void waitTicks(int n) {
        // Spins until n more clock reads have happened, with no timeout.
        int until = ticks.load() + n;
        while (ticks.load() < until) std::this_thread::sleep_for(1ms);
    }
    size_t count() {
        std::lock_guard<std::mutex> l(mu);
        return records.size();
    }
    ~watchRig() {
        // Closing done first lets watchLoop return; otherwise join would block.
        done.close();
        if (th.joinable()) th.join();
    }
};

TEST(WatchLoop, OneRecordPerStallWithCutTraces) {
    watchRig rig;
    rig.start();
    rig.beat.set("idle");
    // Even ten hours is no stall outside "frame".
    rig.fakeNs = std::chrono::nanoseconds(10h).count();  // idle for hours: nothing
    rig.waitTicks(5);
    EXPECT_EQ(rig.count(), 0u);

    rig.fakeNs = 0;
    rig.beat.set("frame");
    rig.waitTicks(5);
    EXPECT_EQ(rig.count(), 0u) << "a fresh frame is no stall";
    rig.fakeNs = std::chrono::nanoseconds(10s).count();  // the same frame hangs
    rig.waitTicks(10);
    // Ten ticks all see the same stalled frame.
    ASSERT_EQ(rig.count(), 1u) << "one record however many ticks see the same stall";
    const std::string head = "watchdog: draw did not finish for more than 3s\n";
    EXPECT_EQ(rig.records[0].substr(0, head.size()), head);
    // The trace is cut to exactly stallTraceLimit bytes, although stacks returned 100 more.
    EXPECT_EQ(rig.records[0].size(), head.size() + g::stallTraceLimit);

    // A completed frame, seen by a tick, then a second hang: a second record.
    rig.fakeNs = 0;
    rig.beat.set("idle");
    // The idle phase has to be seen by ticks, so the next frame counts as a new stall; 4s exceeds
    // the 3s limit.
    rig.waitTicks(3);
    rig.beat.set("frame");
    rig.fakeNs = std::chrono::nanoseconds(4s).count();
    rig.waitTicks(5);
    EXPECT_EQ(rig.count(), 2u);
}

TEST(WatchLoop, EndsWhenDoneIsClosed) {
    g::loopBeat beat;
    g::doneSignal done;
    g::watchHooks h;  // real one-second period
    std::thread th([&] { g::watchLoop(done, beat, h); });
    auto t0 = g::monoClock::now();
    done.close();
    th.join();
    // A 900ms bound lies below the one-second period, so passing shows that close wakes the loop.
    EXPECT_LT(g::monoClock::now() - t0, 900ms) << "the loop ends at once, not at the next tick";
}

}  // namespace
