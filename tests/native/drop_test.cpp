// The drop hook's installation and the reading of dropped names, over a fake
// window system.
#include "gui/drop.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

#include <gtest/gtest.h>

#include "gui/wndtramp.h"
#include "log_fixture.h"

namespace fs = std::filesystem;
namespace g = brisdal::gui;

namespace {

// The window value's hex digits are what the log lines print after hwnd=, as in hwnd=5a0c2e.
constexpr uintptr_t kWindow = 0x5a0c2e;
constexpr uintptr_t kToolkitProc = 0x7ff612340000;
constexpr uintptr_t kCallback = 0x7ff6aaaa0000;

// One window whose procedure slot the fake calls read and write.
struct fakeSystem {
    // getWndProc reads this slot and setWndProc overwrites it, so a test can also set it directly
    // to act as another party changing the procedure.
    uintptr_t proc = kToolkitProc;
    // Each successful placement adds 0x1000 before returning, so the first trampoline lands at
    // 0x11000 and the second at 0x12000, the addresses the tests check.
    uintptr_t nextPlace = 0x10000;
    bool placeFails = false;
    int placeFailsFrom = -1;  // the n-th placement (from 0) and later fail
    bool setFails = false;
    int setFailsFrom = -1;
    uintptr_t swapOnSet = 0;  // someone else installs this just before our first write
    // Call counters for each fake, checked to show what the installer did or skipped.
    int accepts = 0, displays = 0, callbacksMade = 0, placements = 0, sets = 0;
    std::vector<std::vector<uint8_t>> placed;

    // The dropped names; an empty entry is one the system reports with length 0.
    std::vector<std::u16string> dropped;
    int finishes = 0;
    bool queryThrows = false;

    // The lambdas capture this, so the fakeSystem must outlive every dropSys it hands out and must
    // not move; the tests keep both as locals in one scope.
    g::dropSys sys() {
        g::dropSys s;
        s.getWndProc = [this](uintptr_t) { return proc; };
        s.setWndProc = [this](uintptr_t, uintptr_t p, std::string& err) -> uintptr_t {
            // Every call is counted, failing ones included, so setFailsFrom = 1 lets the first
            // write through and fails the second.
            int n = sets++;
            if (setFails || (setFailsFrom >= 0 && n >= setFailsFrom)) {
                err = "Zugriff verweigert.";
                return 0;
            }
            // The swap happens only on the first write that passes the failure check, and is then
            // cleared, so the old procedure returned differs from what getWndProc gave; later
            // writes behave normally.
            if (swapOnSet) {
                proc = swapOnSet;
                swapOnSet = 0;
            }
            uintptr_t old = proc;
            proc = p;
            return old;
        };
        s.acceptFiles = [this](uintptr_t) { ++accepts; };
        s.placeExecutable = [this](const uint8_t* c, size_t n) -> uintptr_t {
            // Failed placements are counted too, so placeFailsFrom = 1 lets the first trampoline
            // be placed and fails the rebuild.
            int k = placements++;
            if (placeFails || (placeFailsFrom >= 0 && k >= placeFailsFrom)) return 0;
            placed.emplace_back(c, c + n);
            return nextPlace += 0x1000;
        };
        s.makeCallback = [this] {
            ++callbacksMade;
            return kCallback;
        };
        s.logDisplay = [this] { ++displays; };
        s.queryFile = [this](uintptr_t, uint32_t i, char16_t* buf, uint32_t size) -> uint32_t {
            if (queryThrows) throw std::runtime_error("bad drop");
            // Index 0xFFFFFFFF asks for the number of names, and a null buffer asks for one name's
            // length without copying.
            if (i == 0xFFFFFFFFu) return static_cast<uint32_t>(dropped.size());
            const auto& name = dropped.at(i);
            if (!buf) return static_cast<uint32_t>(name.size());
            // The system writes at most size-1 units and a terminating null.
            size_t n = std::min<size_t>(name.size(), size - 1);
            std::copy(name.begin(), name.begin() + n, buf);
            buf[n] = 0;
            return static_cast<uint32_t>(n);
        };
        s.finish = [this](uintptr_t) { ++finishes; };
        return s;
    }
};

// The loop starts at off+7 and shifts each lower byte in, so the 8 bytes are read little-endian;
// at() throws if the code is shorter than off+8.
uint64_t addressAt(const std::vector<uint8_t>& code, size_t off) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | code.at(off + i);
    return v;
}

class DropTest : public LocalAppDataTest {
protected:
    std::vector<std::string> log() { return logLines(); }
};

TEST_F(DropTest, InstallsOnceAndRenewsAcceptOnRepeat) {
    fakeSystem f;
    g::dropSys sys = f.sys();
    g::dropState st;
    auto u = g::newUI();

    // With nothing hooked yet, one trampoline is placed and written as the window procedure, drops
    // are accepted, and the display hook runs once.
    g::installDropWith(st, sys, kWindow, *u);
    ASSERT_EQ(f.placed.size(), 1u);
    EXPECT_EQ(f.proc, 0x11000u) << "the trampoline is the window procedure now";
    // The placed trampoline holds the callback's address at byte 10 and the procedure it chains to
    // at byte 22.
    EXPECT_EQ(addressAt(f.placed[0], 10), kCallback);
    EXPECT_EQ(addressAt(f.placed[0], 22), kToolkitProc);
    EXPECT_EQ(f.accepts, 1);
    EXPECT_EQ(f.displays, 1);
    EXPECT_EQ(st.dropUI, u.get());

    // On a window whose procedure is still our trampoline, a repeat call only renews the accept;
    // it logs the begin line but not the installed line.
    g::installDropWith(st, sys, kWindow, *u);
    EXPECT_EQ(f.placed.size(), 1u) << "no second trampoline for a hooked window";
    EXPECT_EQ(f.accepts, 2);
    EXPECT_EQ(f.displays, 1);
    EXPECT_EQ(f.callbacksMade, 1);
    EXPECT_EQ(log(), (std::vector<std::string>{"drop hook: begin hwnd=5a0c2e", "drop hook installed hwnd=5a0c2e",
                                               "drop hook: begin hwnd=5a0c2e"}));
}

TEST_F(DropTest, ProcedureChangedByOthersGetsANewTrampolineInFront) {
    fakeSystem f;
    g::dropSys sys = f.sys();
    g::dropState st;
    auto u = g::newUI();
    g::installDropWith(st, sys, kWindow, *u);
    uintptr_t ours = f.proc;
    // Changing the procedure behind the installer makes the stored trampoline stale, so the next
    // install must build one that chains to the newcomer.
    f.proc = 0x7ff6bbbb0000;  // a subclass installed after us
    g::installDropWith(st, sys, kWindow, *u);
    ASSERT_EQ(f.placed.size(), 2u);
    EXPECT_EQ(addressAt(f.placed[1], 22), 0x7ff6bbbb0000u);
    EXPECT_NE(f.proc, ours);
    EXPECT_EQ(st.hookedWindows[kWindow], f.proc);
}

TEST_F(DropTest, SwapBetweenReadAndWriteIsChainedToTheReplacedProcedure) {
    fakeSystem f;
    f.swapOnSet = 0x7ff6cccc0000;
    g::dropSys sys = f.sys();
    g::dropState st;
    auto u = g::newUI();
    // The first write returns the swapped-in procedure instead of kToolkitProc, so a second
    // trampoline at 0x12000 is built to chain to it and written again; drops are accepted only
    // once, after that.
    g::installDropWith(st, sys, kWindow, *u);
    ASSERT_EQ(f.placed.size(), 2u);
    EXPECT_EQ(addressAt(f.placed[1], 22), 0x7ff6cccc0000u) << "the second trampoline leads to what was replaced";
    EXPECT_EQ(f.proc, 0x12000u);
    EXPECT_EQ(st.hookedWindows[kWindow], 0x12000u);
    EXPECT_EQ(f.accepts, 1);
}

TEST_F(DropTest, EachFailureIsOneLogLineAndNoDropsAccepted) {
    struct row {
        const char* name;
        void (*arrange)(fakeSystem&);
        const char* line;
        bool hooked;  // the first trampoline stays installed
    } rows[] = {
        {"no window procedure", [](fakeSystem& f) { f.proc = 0; }, "drop hook: window procedure missing hwnd=5a0c2e",
         false},
        {"no executable memory", [](fakeSystem& f) { f.placeFails = true; }, "drop hook: could not allocate trampoline",
         false},
        {"the write fails", [](fakeSystem& f) { f.setFails = true; },
         "drop hook: SetWindowLongPtr failed: Zugriff verweigert.", false},
        {"the rebuild finds no memory",
         [](fakeSystem& f) {
             // The swap forces a rebuild and the second placement fails, so the first trampoline
             // stays as the procedure but the window is not recorded.
             f.swapOnSet = 0x7ff6cccc0000;
             f.placeFailsFrom = 1;
         },
         "drop hook: could not rebuild trampoline", true},
        {"the second write fails",
         [](fakeSystem& f) {
             // Here the rebuild is placed but the second write is refused, which again leaves the
             // first trampoline in place.
             f.swapOnSet = 0x7ff6cccc0000;
             f.setFailsFrom = 1;
         },
         "drop hook: could not replace window procedure", true},
    };
    for (const auto& r : rows) {
        // Each row expects exactly its own two log lines, so the data left by the previous row is
        // removed first.
        fs::remove_all(dir / "Brisdal");
        fakeSystem f;
        r.arrange(f);
        g::dropSys sys = f.sys();
        g::dropState st;
        auto u = g::newUI();
        g::installDropWith(st, sys, kWindow, *u);
        EXPECT_EQ(log(), (std::vector<std::string>{"drop hook: begin hwnd=5a0c2e", r.line})) << r.name;
        EXPECT_EQ(f.accepts, 0) << r.name;
        EXPECT_EQ(f.displays, 0) << r.name;
        // No row records the window as hooked, even the rows whose first trampoline is still
        // installed.
        EXPECT_TRUE(st.hookedWindows.empty()) << r.name;
        if (r.hooked) {
            EXPECT_EQ(f.proc, 0x11000u) << r.name;
        }
    }
}

TEST_F(DropTest, DroppedNamesBecomeOneBatchInSystemOrder) {
    fakeSystem f;
    f.dropped = {u"C:\\Bilder\\Größe.jpg", u"", u"C:\\Bilder\\Ordner mit Ümlaut", u"D:\\b.heic"};
    g::dropSys sys = f.sys();
    g::dropState st;
    auto u = g::newUI();

    // Before any window is hooked there is nobody to hand the drop to.
    EXPECT_EQ(g::dropMessage(st, sys, g::wmDropFiles, 0x99), 0);
    EXPECT_EQ(f.finishes, 1);
    EXPECT_TRUE(u->jobs.q.empty());

    g::installDropWith(st, sys, kWindow, *u);
    EXPECT_EQ(g::dropMessage(st, sys, g::wmDropFiles, 0x99), 0);
    EXPECT_EQ(f.finishes, 2);
    ASSERT_EQ(u->jobs.q.size(), 1u);
    // The non-ASCII letters must survive the conversion from the system's UTF-16 names.
    EXPECT_EQ(u->jobs.q.front(),
              (std::vector<std::string>{"C:\\Bilder\\Größe.jpg", "C:\\Bilder\\Ordner mit Ümlaut", "D:\\b.heic"}))
        << "the name of length 0 is skipped, the rest keep their order";

    // A drop whose only name has length 0 is finished but adds no empty batch.
    f.dropped = {u""};
    g::dropMessage(st, sys, g::wmDropFiles, 0x99);
    EXPECT_EQ(u->jobs.q.size(), 1u) << "a drop without names queues nothing";
    EXPECT_EQ(f.finishes, 3);

    // queryFile now throws on its first call, before the count of names is even known.
    f.queryThrows = true;
    EXPECT_EQ(g::dropMessage(st, sys, g::wmDropFiles, 0x99), 0) << "a failure is swallowed";
    EXPECT_EQ(f.finishes, 4) << "the drop is released anyway";
    EXPECT_EQ(u->jobs.q.size(), 1u);
}

}  // namespace
