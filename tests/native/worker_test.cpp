// The worker and its result lines, over a stub pipeline.
#include "gui/worker.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <stdexcept>

#include <gtest/gtest.h>

#include "gui/lines.h"
#include "gui/pickers.h"
#include "texts/sentences.h"

namespace fs = std::filesystem;
namespace g = brisdal::gui;
namespace tk = brisdal::toolkit;
using brisdal::clean::Outcome;
using brisdal::clean::Result;
using namespace std::chrono_literals;

namespace {

Result res(std::string input, Outcome action, std::string message = "m") {
    Result r;
    r.Input = std::move(input);
    r.Action = action;
    r.Message = std::move(message);
    return r;
}

TEST(LineFrom, KindTitleAndDetail) {
    struct row {
        const char* name;
        Result in;
        const char* title;
        g::lineKind kind;
    } rows[] = {
        {"cleaned file is ok, title is the base name", res("C:\\Bilder\\urlaub.jpg", Outcome::cleaned), "urlaub.jpg",
         g::lineKind::cleaned},
        {"checked is info", res("C:\\a\\b.png", Outcome::checked), "b.png", g::lineKind::checked},
        {"skipped is warn", res("x/y/z.txt", Outcome::skipped), "z.txt", g::lineKind::skipped},
        {"failure is err", res("D:/f.webp", Outcome::failed), "f.webp", g::lineKind::failed},
        {"empty input gives an empty title", res("", Outcome::failed), "", g::lineKind::failed},
        {"trailing separators are ignored", res("C:\\Bilder\\Urlaub\\\\", Outcome::skipped), "Urlaub",
         g::lineKind::skipped},
        {"a share prefix is no title", res("\\\\server\\share\\bild.heic", Outcome::cleaned), "bild.heic",
         g::lineKind::cleaned},
        {"a dot alone shows the whole input", res(".", Outcome::failed), ".", g::lineKind::failed},
    };
    for (const auto& r : rows) {
        g::logLine l = g::lineFrom(r.in);
        EXPECT_EQ(l.title, r.title) << r.name;
        EXPECT_EQ(l.kind, r.kind) << r.name;
        EXPECT_EQ(l.detail, r.in.Message) << r.name;
    }
    // A line feed in a name leaves the window's line one line, title and
    // detail alike.
    g::logLine l = g::lineFrom(res("C:\\Bilder\\a\nb.jpg", Outcome::cleaned, "Gespeichert als a\nb_clean.jpg"));
    EXPECT_EQ(l.title, "a\\nb.jpg");
    EXPECT_EQ(l.detail, "Gespeichert als a\\nb_clean.jpg");
}

// Explorer is shown the written copy of a cleaned file, the original of
// any other; the line keeps the full path and the dropped path holding it.
TEST(LineFrom, WhatExplorerShowsAndWhereTheFileCameFrom) {
    Result cleaned = res("C:\\Fotos\\A\\x.jpg", Outcome::cleaned);
    cleaned.Output = "C:\\Fotos\\A\\x_clean.jpg";
    Result checked = res("C:\\Fotos\\A\\y.jpg", Outcome::checked);
    Result failed = res("C:\\Fotos\\A\\z.jpg", Outcome::failed);
    EXPECT_EQ(g::lineFrom(cleaned).reveal, "C:\\Fotos\\A\\x_clean.jpg");
    EXPECT_EQ(g::lineFrom(checked).reveal, "C:\\Fotos\\A\\y.jpg");
    EXPECT_EQ(g::lineFrom(failed).reveal, "C:\\Fotos\\A\\z.jpg");
    EXPECT_EQ(g::lineFrom(cleaned).path, "C:\\Fotos\\A\\x.jpg");
}

// The pipeline stub: records each call and answers with the lines the test
// set up, or throws. Plain function pointer, so the state is global.
struct stubState {
    std::mutex mu;
    std::condition_variable cv;
    struct call {
        std::vector<std::string> paths;
        bool overwrite, check;
        bool busyDuring;
    };
    std::vector<call> calls;
    int resultsPerCall = 1;
    int throwOnCall = -1;    // index of the call that throws
    bool holdFirst = false;  // the first call waits until released
    bool released = false;
    int untold = 0;  // results returned at the end without being told
    // What the window held right after each result was told.
    struct seen {
        size_t lines, done, total;
        bool busy;
        std::string lastDetail;
    };
    std::vector<seen> afterTold;
    g::ui* u = nullptr;
};
stubState* stub = nullptr;
// Worker threads outlive their test; what they use stays reachable from here
// to the end of the process (the list itself is never destroyed).
std::vector<void*>& keptAlive() {
    static auto* kept = new std::vector<void*>;
    return *kept;
}

std::vector<Result> stubPipeline(const std::vector<std::string>& paths, bool overwrite, bool check,
                                 const brisdal::clean::ResultSink& sink, const brisdal::clean::ProgressSink&) {
    bool busy;
    {
        std::lock_guard<std::mutex> l(stub->u->mu);
        busy = stub->u->busy;
    }
    std::unique_lock<std::mutex> lock(stub->mu);
    size_t index = stub->calls.size();
    stub->calls.push_back({paths, overwrite, check, busy});
    stub->cv.notify_all();
    if (index == 0 && stub->holdFirst) stub->cv.wait(lock, [] { return stub->released; });
    if (static_cast<int>(index) == stub->throwOnCall) throw std::out_of_range("index 7 out of range");
    std::vector<Result> out;
    const size_t total = static_cast<size_t>(stub->resultsPerCall);
    for (int i = 0; i < stub->resultsPerCall; ++i) {
        out.push_back(res(paths.empty() ? "" : paths[0], Outcome::cleaned, "call " + std::to_string(index)));
        if (i >= stub->resultsPerCall - stub->untold) continue;
        lock.unlock();
        sink(out.back(), out.size(), total);
        {
            std::lock_guard<std::mutex> l(stub->u->mu);
            stub->afterTold.push_back({stub->u->lines.size(), stub->u->done, stub->u->total, stub->u->busy,
                                       stub->u->lines.empty() ? "" : stub->u->lines.back().detail});
        }
        lock.lock();
    }
    return out;
}

class WorkerTest : public ::testing::Test {
protected:
    fs::path dir;
    g::ui* u = nullptr;
    // The worker may still be asking for its last frame when a test ends:
    // the window and the counters outlive the test, like the window state.
    struct frames {
        tk::Window win;
        std::atomic<int> invalidates{0};
        std::atomic<int> underLock{0};
    };
    frames* fr = keep(new frames);
    std::atomic<int>& invalidates = fr->invalidates;
    std::atomic<int>& invalidatesUnderLock = fr->underLock;
    template <class T>
    static T* keep(T* p) {
        keptAlive().push_back(p);
        return p;
    }

    void SetUp() override {
        dir = fs::path(testing::TempDir()) / ("queue-" + std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
        setenv("LOCALAPPDATA", dir.c_str(), 1);
        // Worker threads run for the life of the process, so the window state
        // they use is never freed.
        u = g::newUI().release();
        keptAlive().push_back(u);
        fr->win.invalidate = [u = u, fr = fr] {
            // The frame request must come after the list lock is released:
            // the window thread takes that lock at the start of every frame.
            if (u->mu.try_lock()) {
                u->mu.unlock();
            } else {
                ++fr->underLock;
            }
            ++fr->invalidates;
        };
        u->win = &fr->win;
        stub = new stubState;
        keptAlive().push_back(stub);
        stub->u = u;
    }
    void TearDown() override {
        unsetenv("LOCALAPPDATA");
        fs::remove_all(dir);
    }
    g::workerHooks hooks() {
        g::workerHooks h;
        h.pipeline = stubPipeline;
        return h;
    }
    bool waitCalls(size_t n) {
        std::unique_lock<std::mutex> lock(stub->mu);
        return stub->cv.wait_for(lock, 10s, [&] { return stub->calls.size() >= n; });
    }
    // Waits until the list holds n lines and busy is off.
    bool waitIdle(size_t n) {
        for (int i = 0; i < 1000; ++i) {
            {
                std::lock_guard<std::mutex> l(u->mu);
                if (u->lines.size() >= n && !u->busy) return true;
            }
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }
    std::vector<std::string> log() {
        std::ifstream in(dir / "Brisdal" / "log.txt");
        std::vector<std::string> out;
        for (std::string l; std::getline(in, l);) out.push_back(l.size() > 20 ? l.substr(20) : l);
        return out;
    }
};

// Skipped and failed files leave their name and reason in the diagnostic
// log, told or returned untold; cleaned and checked ones do not.
TEST_F(WorkerTest, SkippedAndFailedFilesLeaveTheirReasonInTheLog) {
    g::workerHooks h;
    h.pipeline = [](const std::vector<std::string>&, bool, bool, const brisdal::clean::ResultSink& sink,
                    const brisdal::clean::ProgressSink&) {
        std::vector<Result> out = {res("C:\\Bilder\\a.jpg", Outcome::cleaned, "entfernt: GPS-Standort"),
                                   res("C:\\Bilder\\b.heic", Outcome::skipped, "HEIC/HEIF kann nicht"),
                                   res("C:\\Bilder\\c.jpg", Outcome::failed, "Konnte nicht gespeichert werden"),
                                   res("C:\\Bilder\\d.png", Outcome::checked, "enthalten: Software"),
                                   res("C:\\Bilder\\fehlt.webp", Outcome::failed, "Datei wurde nicht gefunden")};
        out[1].Detail = "HEIC/HEIF kann nicht: meta box vndr";
        out[2].Detail = "create scratch: No space left on device";
        for (size_t i = 0; i + 1 < out.size(); ++i) sink(out[i], i + 1, out.size());
        return out;
    };
    g::runBatch(*u, {"C:\\Bilder"}, h);
    std::vector<std::string> reasons;
    for (const std::string& l : log()) {
        if (l.find("übersprungen ") != std::string::npos || l.find("fehler ") != std::string::npos)
            reasons.push_back(l);
    }
    EXPECT_EQ(reasons, (std::vector<std::string>{
                           "übersprungen \"b.heic\": \"HEIC/HEIF kann nicht: meta box vndr\"",
                           "fehler \"c.jpg\": \"create scratch: No space left on device\"",
                           "fehler \"fehlt.webp\": \"Datei wurde nicht gefunden\"",
                       }));
}

TEST_F(WorkerTest, BatchRunsBusyWithOptionsOfItsStartAndKeepsNewest400) {
    for (int i = 0; i < 399; ++i) u->lines.push_back({"old" + std::to_string(i), "d", g::lineKind::cleaned});
    stub->resultsPerCall = 2;
    u->jobs.push({"C:\\a.jpg"});
    // Ticked after the batch was queued and before it starts: these count.
    u->opt.store(g::optSnap{true, false});
    g::runBatch(*u, u->jobs.pop(), hooks());

    ASSERT_EQ(stub->calls.size(), 1u);
    EXPECT_TRUE(stub->calls[0].busyDuring);
    EXPECT_TRUE(stub->calls[0].overwrite);
    EXPECT_FALSE(stub->calls[0].check);
    ASSERT_EQ(u->lines.size(), 400u) << "399 + 2 + the summary trimmed to 400";
    EXPECT_EQ(u->lines.front().title, "old2") << "only the oldest lines are gone";
    EXPECT_EQ(u->lines[398].title, "a.jpg");
    EXPECT_EQ(u->lines[398].detail, "call 0");
    EXPECT_EQ(u->lines.back().title, "2 Dateien: 2 bereinigt");
    EXPECT_EQ(u->lines.back().kind, g::lineKind::summary);
    EXPECT_FALSE(u->busy);
    EXPECT_GE(invalidates.load(), 2) << "busy on and busy off each ask for a frame";
    EXPECT_EQ(invalidatesUnderLock.load(), 0);
    EXPECT_EQ(log(), std::vector<std::string>{"processing 1 path(s) on worker"});
}

TEST_F(WorkerTest, LinesArriveAsResultsAreToldAndProgressCounts) {
    for (int i = 0; i < 398; ++i) u->lines.push_back({"old", "d", g::lineKind::cleaned});
    stub->resultsPerCall = 5;
    stub->untold = 1;  // a pipeline that returns a result it never told still shows it
    g::runBatch(*u, {"a.jpg"}, hooks());

    ASSERT_EQ(stub->afterTold.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        const auto& s = stub->afterTold[i];
        EXPECT_TRUE(s.busy) << i;
        EXPECT_EQ(s.done, i + 1) << "progress after result " << i;
        EXPECT_EQ(s.total, 5u);
        EXPECT_EQ(s.lines, std::min<size_t>(399 + i, 400)) << "each line on arrival, capped at 400";
        EXPECT_EQ(s.lastDetail, "call 0");
    }
    std::lock_guard<std::mutex> l(u->mu);
    EXPECT_EQ(u->lines.size(), 400u);
    EXPECT_EQ(u->lines[398].title, "a.jpg");
    EXPECT_EQ(u->lines.back().title, "5 Dateien: 5 bereinigt");
    EXPECT_EQ(std::count_if(u->lines.begin(), u->lines.end(), [](const g::logLine& x) { return x.title == "a.jpg"; }),
              5);
    EXPECT_FALSE(u->busy);
    EXPECT_EQ(u->done, 0u) << "no progress shown once idle";
    EXPECT_EQ(invalidatesUnderLock.load(), 0);
    EXPECT_GE(invalidates.load(), 6) << "a frame for busy, each told line and idle";
}

TEST_F(WorkerTest, CheckOnlyNeverAsksForOverwriting) {
    struct row {
        const char* name;
        g::optSnap opt;
        bool overwrite, check;
    } rows[] = {
        {"both off", {false, false}, false, false},
        {"overwrite only", {true, false}, true, false},
        {"check only", {false, true}, false, true},
        {"both ticked: check wins", {true, true}, false, true},
    };
    for (const auto& r : rows) {
        u->opt.store(r.opt);
        g::runBatch(*u, {"x.jpg"}, hooks());
        ASSERT_FALSE(stub->calls.empty());
        EXPECT_EQ(stub->calls.back().overwrite, r.overwrite) << r.name;
        EXPECT_EQ(stub->calls.back().check, r.check) << r.name;
    }
}

TEST_F(WorkerTest, AddLineAppendsWithoutTrimming) {
    for (int i = 0; i < 400; ++i) u->lines.push_back({"t", "d", g::lineKind::cleaned});
    g::addLine(*u, "Dateiauswahl", "Konnte den Auswahldialog nicht öffnen.", g::lineKind::failed);
    ASSERT_EQ(u->lines.size(), 401u);
    EXPECT_EQ(u->lines.back().title, "Dateiauswahl");
    EXPECT_EQ(u->lines.back().kind, g::lineKind::failed);
    EXPECT_EQ(invalidates.load(), 1);
    EXPECT_EQ(invalidatesUnderLock.load(), 0);
}

TEST_F(WorkerTest, PickerOutcomes) {
    g::takeChoice(*u, {g::pickStatus::cancelled, {"ignored.jpg"}}, brisdal::text::filesPickTitle);
    g::takeChoice(*u, {g::pickStatus::chosen, {}}, brisdal::text::filesPickTitle);
    EXPECT_TRUE(u->lines.empty()) << "cancel and an empty choice leave no trace";
    EXPECT_TRUE(u->jobs.q.empty());
    EXPECT_FALSE(u->busy);

    g::takeChoice(*u, {g::pickStatus::failed, {}}, brisdal::text::dirPickTitle);
    ASSERT_EQ(u->lines.size(), 1u);
    EXPECT_EQ(u->lines[0].title, "Ordnerauswahl");
    EXPECT_EQ(u->lines[0].detail, "Konnte den Auswahldialog nicht öffnen.");
    EXPECT_EQ(u->lines[0].kind, g::lineKind::failed);

    g::takeChoice(*u, {g::pickStatus::chosen, {"b.jpg", "a.png"}}, brisdal::text::filesPickTitle);
    ASSERT_EQ(u->jobs.q.size(), 1u);
    EXPECT_EQ(u->jobs.q.front(), (std::vector<std::string>{"b.jpg", "a.png"})) << "one batch in the dialog's order";
}

TEST_F(WorkerTest, BatchesRunOneAtATimeInArrivalOrder) {
    stub->holdFirst = true;
    g::startWorker(*u, hooks());
    std::vector<std::string> first{"1a.jpg", "1b.jpg", "1c.jpg"};
    u->jobs.push(first);
    first[0] = "reused by the caller";  // the queue holds its own copy
    u->jobs.push({"2.jpg"});
    u->jobs.push({"3.jpg"});
    ASSERT_TRUE(waitCalls(1));
    std::this_thread::sleep_for(50ms);
    {
        std::lock_guard<std::mutex> l(stub->mu);
        EXPECT_EQ(stub->calls.size(), 1u) << "the second batch waits for the first";
        stub->released = true;
    }
    stub->cv.notify_all();
    ASSERT_TRUE(waitCalls(3));
    ASSERT_TRUE(waitIdle(3));
    std::lock_guard<std::mutex> l(stub->mu);
    EXPECT_EQ(stub->calls[0].paths, (std::vector<std::string>{"1a.jpg", "1b.jpg", "1c.jpg"}));
    EXPECT_EQ(stub->calls[1].paths, std::vector<std::string>{"2.jpg"});
    EXPECT_EQ(stub->calls[2].paths, std::vector<std::string>{"3.jpg"});
    auto lines = log();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], "worker ready");
    EXPECT_EQ(lines[1], "processing 3 path(s) on worker");
}

TEST_F(WorkerTest, CrashShowsLineAfterReportAndLaterBatchesStillRun) {
    stub->throwOnCall = 0;
    std::promise<std::string> reported;
    std::promise<void> boxClosed;
    auto closed = boxClosed.get_future().share();
    g::workerHooks h = hooks();
    std::atomic<bool> busyWhileBoxOpen{false};
    h.reportPanic = [&, closed](const std::string& failure) {
        {
            std::lock_guard<std::mutex> l(u->mu);
            busyWhileBoxOpen = u->busy;
        }
        reported.set_value(failure);
        closed.wait();  // the crash box waits for the user
    };
    g::startWorker(*u, h);
    u->jobs.push({"boom.jpg"});

    auto failure = reported.get_future();
    ASSERT_EQ(failure.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(failure.get(), "index 7 out of range");
    EXPECT_TRUE(busyWhileBoxOpen) << "busy ends only after the box is closed";
    {
        std::lock_guard<std::mutex> l(u->mu);
        EXPECT_TRUE(u->lines.empty());
    }
    boxClosed.set_value();
    ASSERT_TRUE(waitIdle(1));
    {
        std::lock_guard<std::mutex> l(u->mu);
        ASSERT_EQ(u->lines.size(), 1u);
        EXPECT_EQ(u->lines[0].title, "Fehler");
        EXPECT_EQ(u->lines[0].detail, "Unerwarteter Abbruch. Details stehen in der Logdatei.");
        EXPECT_EQ(u->lines[0].kind, g::lineKind::failed);
    }

    // A batch queued after the crash is not left waiting for ever.
    u->jobs.push({"after.jpg"});
    ASSERT_TRUE(waitCalls(2));
    ASSERT_TRUE(waitIdle(3));
    std::lock_guard<std::mutex> l(u->mu);
    ASSERT_GE(u->lines.size(), 2u);
    EXPECT_EQ(u->lines[u->lines.size() - 2].title, "after.jpg");
    EXPECT_EQ(invalidatesUnderLock.load(), 0);
}

}  // namespace

namespace {

// A pipeline of five files that waits after the second until released, then
// goes on as the real one does: no further file once the batch is stopped.
// While it waits, half of the third file is copied, as a long video's copy
// tells it (an earlier, smaller count arriving late must not move the bar
// back).
struct holdState {
    std::mutex mu;
    std::condition_variable cv;
    bool atHold = false, released = false;
};
holdState* hold = nullptr;

std::vector<Result> holdingPipeline(const std::vector<std::string>& paths, bool, bool,
                                    const brisdal::clean::ResultSink& sink,
                                    const brisdal::clean::ProgressSink& progress) {
    std::vector<Result> out;
    for (int i = 0; i < 5; ++i) {
        if (brisdal::clean::batchesStopped()) break;
        out.push_back(res(paths[0] + "\\f" + std::to_string(i) + ".jpg", i == 1 ? Outcome::failed : Outcome::cleaned));
        sink(out.back(), out.size(), 5);
        if (i == 1) {
            progress(2.5);
            progress(2.2);
            std::unique_lock<std::mutex> l(hold->mu);
            hold->atHold = true;
            hold->cv.notify_all();
            hold->cv.wait(l, [] { return hold->released; });
        }
    }
    return out;
}

}  // namespace

// "Abbrechen" stops the running batch after the files it has done, the
// summary says after how many, and the next batch runs in full.
TEST_F(WorkerTest, CancelStopsTheRunningBatchOnly) {
    hold = new holdState;
    keptAlive().push_back(hold);
    g::cancelBatch(*u);  // idle: nothing to stop
    EXPECT_FALSE(brisdal::clean::batchesStopped());

    g::workerHooks h;
    h.pipeline = holdingPipeline;
    auto running = std::async(std::launch::async, [&] { g::runBatch(*u, {"C:\\Fotos"}, h); });
    {
        std::unique_lock<std::mutex> l(hold->mu);
        ASSERT_TRUE(hold->cv.wait_for(l, 10s, [] { return hold->atHold; }));
    }
    {
        // The count stays a count of results; the bar stands at half the
        // third file.
        std::lock_guard<std::mutex> l(u->mu);
        EXPECT_EQ(g::progressText(u->done, u->total), "2 von 5");
        EXPECT_FLOAT_EQ(g::progressShare(u->done, u->files, u->total), 0.5f);
    }
    g::cancelBatch(*u);
    {
        std::lock_guard<std::mutex> l(hold->mu);
        hold->released = true;
    }
    hold->cv.notify_all();
    running.get();
    {
        std::lock_guard<std::mutex> l(u->mu);
        ASSERT_EQ(u->lines.size(), 3u);
        EXPECT_EQ(u->lines[2].title, "Abgebrochen nach 2 von 5 Dateien: 1 bereinigt, 1 Fehler");
        EXPECT_EQ(u->lines[2].detail,
                  "Die übrigen Dateien wurden nicht verändert. Die Gründe stehen auch in der "
                  "Logdatei: " +
                      (dir / "Brisdal" / "log.txt").string());
        EXPECT_FALSE(u->busy);
    }

    EXPECT_EQ(u->lines[0].root, "C:\\Fotos") << "the dropped folder that holds the file";
    EXPECT_EQ(u->lines[0].batch, u->lines[2].batch) << "the summary belongs to its batch";

    // The next batch is not stopped by the last one's stop.
    hold->atHold = false;
    g::runBatch(*u, {"C:\\Mehr"}, h);
    std::lock_guard<std::mutex> l(u->mu);
    ASSERT_EQ(u->lines.size(), 9u);
    EXPECT_EQ(u->lines.back().title, "5 Dateien: 4 bereinigt, 1 Fehler");
}
