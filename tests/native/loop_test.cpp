// The window's event loop over a scripted window: trace lines, beat phases,
// destroy handling and the native-window hook.
#include "gui/loop.h"

#include <unistd.h>

#include <deque>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "gui/log.h"
#include "gui/ui.h"
#include "log_fixture.h"

namespace fs = std::filesystem;
namespace g = brisdal::gui;
namespace tk = brisdal::toolkit;

namespace {

// Each test compares the log the loop wrote, line by line and in order; lines() simply hands back
// the fixture's logLines().
class LoopTest : public LocalAppDataTest {
protected:
    std::vector<std::string> lines() { return logLines(); }
};

// A window that plays back a list of events, then a destroy event.
struct script {
    std::deque<tk::event> events;
    // Error carried by the final destroy event and returned by loop; left default-constructed it
    // is ok, as the first test expects.
    brisdal::Error end;
    std::vector<std::string> seen;  // what begin and present saw of the beat
    // Must be set before any frame's begin or present runs, since those callbacks dereference it
    // to read the beat phase.
    g::ui* u = nullptr;

    tk::Window window() {
        tk::Window w;
        // Captures this, so the script must outlive the returned Window and stay where it is.
        w.nextEvent = [this]() -> tk::event {
            // Once the queue is empty, every call yields a destroy event, so each script ends the
            // loop.
            if (events.empty()) return tk::destroyEvent{end};
            tk::event e = std::move(events.front());
            events.pop_front();
            return e;
        };
        return w;
    }
    tk::frameEvent frame(int w, int h) {
        tk::frameEvent f;
        f.width = w;
        f.height = h;
        // Records the beat phase at the moment begin runs; the tests expect "frame" here, so the
        // loop must set the beat before beginning the frame.
        f.begin = [this](tk::ops&) { seen.push_back("begin " + u->beat.snapshot().first); };
        f.present = [this](tk::ops&) { seen.push_back("present " + u->beat.snapshot().first); };
        return f;
    }
};

TEST_F(LoopTest, FirstFrameTracesInOrderAndNormalClose) {
    auto u = g::newUI();
    script s;
    s.u = u.get();
    // A native window handle of zero must not reach installDrop.
    s.events.push_back(tk::nativeWindowEvent{0});
    s.events.push_back(s.frame(1040, 1400));
    tk::Window w = s.window();
    int layouts = 0;
    std::vector<uintptr_t> hooked;
    g::loopHooks h;
    h.layout = [&](g::ui&, tk::context& c) {
        ++layouts;
        EXPECT_EQ(c.width, 1040);
        // Layout runs inside the frame phase, not before it.
        EXPECT_EQ(u->beat.snapshot().first, "frame") << "the watchdog sees layout as part of the frame";
    };
    h.installDrop = [&](uintptr_t hwnd, g::ui&) { hooked.push_back(hwnd); };
    brisdal::Error e = g::loop(*u, w, h);
    EXPECT_TRUE(e.ok());
    EXPECT_EQ(layouts, 1);
    EXPECT_TRUE(hooked.empty()) << "a zero handle installs nothing";
    // Beginning the first frame makes the device and the font atlas: a hang
    // there must show on the beat as one in present does.
    EXPECT_EQ(s.seen, (std::vector<std::string>{"begin frame", "present frame"}));
    // After the frame, the beat returns to idle.
    EXPECT_EQ(u->beat.snapshot().first, "idle");
    EXPECT_EQ(lines(), (std::vector<std::string>{
                           "trace event toolkit.nativeWindowEvent",
                           "trace event toolkit.frameEvent",
                           "trace frame 1 size=1040x1400 layout begin",
                           "trace frame 1 layout done, present begin",
                           "trace frame 1 present end",
                           "trace event toolkit.destroyEvent",
                           "window destroyed err=<none>",
                       }));
}

// Each traced frame costs four steps: its event line, layout begin, present begin and present end.
// So 25 frames fill the forty steps after ten (10 × 4 = 40), and nothing more is traced. The
// native window event still installs its hook, and the destroy line is logged regardless.
TEST_F(LoopTest, TraceStopsAfterFortyStepsForGood) {
    auto u = g::newUI();
    script s;
    s.u = u.get();
    for (int i = 0; i < 25; ++i) s.events.push_back(s.frame(10, 10));
    s.events.push_back(tk::nativeWindowEvent{0x77});
    s.end = brisdal::Error::msg("NewContext: failed to create a GPU device, tried: a, b");
    tk::Window w = s.window();
    std::vector<uintptr_t> hooked;
    g::loopHooks h;
    h.installDrop = [&](uintptr_t hwnd, g::ui&) { hooked.push_back(hwnd); };
    brisdal::Error e = g::loop(*u, w, h);
    EXPECT_EQ(e.text(), "NewContext: failed to create a GPU device, tried: a, b");
    EXPECT_EQ(hooked, std::vector<uintptr_t>{0x77});
    std::vector<std::string> got = lines();
    ASSERT_EQ(got.size(), 41u) << "ten frames fill the forty trace steps; then only the destroy line";
    EXPECT_EQ(got[36], "trace event toolkit.frameEvent");
    EXPECT_EQ(got[39], "trace frame 10 present end");
    // The untraced destroy event writes no trace line, only this message, ending with the error
    // text.
    EXPECT_EQ(got[40], "window destroyed err=NewContext: failed to create a GPU device, tried: a, b");
}

TEST(StartupLine, RenderSettingQuotedAndEscaped) {
    // The render setting is always wrapped in quotes, even when it is empty.
    EXPECT_EQ(g::startupLine(0, ""), "Brisdal " BRISDAL_VERSION " start os=windows arch=amd64 args=0 render=\"\"");
    EXPECT_EQ(g::startupLine(3, "gpu"),
              "Brisdal " BRISDAL_VERSION " start os=windows arch=amd64 args=3 render=\"gpu\"");
    // Quotes, backslashes and newlines are escaped, and control byte 0x01 becomes \x01, while
    // non-ASCII letters such as ü pass through unchanged.
    EXPECT_EQ(g::quote("a\"b\\c\nd\x01 ü"), "\"a\\\"b\\\\c\\nd\\x01 ü\"");
}

TEST(NewUI, StartsQuietWithThePalette) {
    auto u = g::newUI();
    EXPECT_EQ(u->win, nullptr);
    // win is null here, so invalidate must not touch a window.
    u->invalidate();  // no window yet: nothing happens
    g::optSnap o = u->opt.load();
    EXPECT_FALSE(o.overwrite);
    EXPECT_FALSE(o.check);
    EXPECT_FALSE(u->busy);
    EXPECT_TRUE(u->lines.empty());
    EXPECT_EQ(u->th.bg.g, 0xFF);
}

TEST(PathQueue, BatchesComeOutInOrder) {
    g::pathQueue q;
    std::vector<std::string> a{"a.jpg", "b.png"};
    q.push(a);
    // push keeps its own copy, so clearing the caller's vector leaves the queued batch intact.
    a.clear();  // the caller may reuse its list
    q.push({"dir"});
    // Batches pop first in, first out, each as a whole.
    EXPECT_EQ(q.pop(), (std::vector<std::string>{"a.jpg", "b.png"}));
    EXPECT_EQ(q.pop(), std::vector<std::string>{"dir"});
}

}  // namespace
