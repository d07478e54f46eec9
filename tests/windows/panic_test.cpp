// The crash report and the log file on Windows, run under Wine: guards on
// threads, traces of the failing thread and of every thread, the record the
// crash leaves, and the log's folder under LOCALAPPDATA with wide names.
#include <windows.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "gui/log.h"
#include "gui/watchdog.h"
#include "platform/logfile.h"
#include "platform/wide_windows.h"

// The crash report is part of the program, not of brisdal_core.
#include "gui/panic_windows.cpp"

using namespace brisdal;
using namespace brisdal::gui;

namespace {

// A scratch LOCALAPPDATA with an umlaut in its name, starting without a log.
// The name is the same in a death test's child process, which runs the test
// again up to the statement that is to die.
std::string scratchAppData(const char* tag) {
    wchar_t buf[MAX_PATH];
    GetTempPathW(MAX_PATH, buf);
    std::wstring d = std::wstring(buf) + L"brisdal-panic-\u00e4-" + widen(tag);
    CreateDirectoryW(d.c_str(), nullptr);
    SetEnvironmentVariableW(L"LOCALAPPDATA", d.c_str());
    DeleteFileW((d + L"\\Brisdal\\log.txt").c_str());
    DeleteFileW((d + L"\\Brisdal\\log.txt.old").c_str());
    return narrow(d);
}

std::string slurp(const std::string& path) {
    HANDLE h = CreateFileW(widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return {};
    std::string out;
    char buf[4096];
    DWORD got = 0;
    while (ReadFile(h, buf, sizeof buf, &got, nullptr) && got > 0) out.append(buf, got);
    CloseHandle(h);
    return out;
}

__attribute__((noinline)) void throwDeep(int depth) {
    if (depth == 0) throw std::runtime_error("boom");
    throwDeep(depth - 1);
    asm volatile("");
}

// The address comes through a volatile, so the compiler cannot see the null
// store and drop it as undefined.
volatile uintptr_t nowhere = 0;
__attribute__((noinline)) void faultHere() { *reinterpret_cast<volatile int*>(nowhere) = 42; }

}  // namespace

TEST(LogFileWindows, FolderUnderAppDataWithWideNameAndRotation) {
    std::string base = scratchAppData("log");
    std::string path = LogPath();
    EXPECT_EQ(path, base + "\\Brisdal\\log.txt");
    Logf("Grüße %d", 1);
    std::string text = slurp(path);
    ASSERT_EQ(text.size(), 19u + 11u);
    EXPECT_EQ(text.substr(19), " Grüße 1\n");
    // A full file moves to ".old", replacing an older one, and a new file starts.
    {
        std::ofstream(widen(path + ".old").c_str()) << "older\n";
        std::ofstream f(widen(path).c_str(), std::ios::binary | std::ios::app);
        f << std::string(static_cast<size_t>(logRotateSize) - text.size(), 'x');
    }
    Logf("next");
    EXPECT_EQ(slurp(path).size(), 25u);
    EXPECT_EQ(slurp(path + ".old").size(), static_cast<size_t>(logRotateSize));
}

TEST(CrashGuard, CatchesExceptionWithTheStackOfTheThrow) {
    std::string base = scratchAppData("throw");
    setPanicBox([](const std::string&) {});
    std::string failure;
    std::thread([&] {
        guarded([] { throwDeep(3); },
                [&](const std::string& f) {
                    failure = f;
                    ReportPanic(f);
                });
    }).join();
    EXPECT_EQ(failure, "C++ exception: boom");
    std::string log = slurp(base + "\\Brisdal\\log.txt");
    ASSERT_NE(log.find(" panic: C++ exception: boom\n  0x"), std::string::npos) << log;
    // Every frame names its module and offset.
    EXPECT_NE(log.find("brisdal_wintests.exe+0x"), std::string::npos) << log;
    // The trace is the one at the throw, with the program's function names:
    // the throwing function, four deep.
    size_t deep = 0;
    for (size_t at = 0; (at = log.find("throwDeep(int)", at)) != std::string::npos; ++at) ++deep;
    EXPECT_EQ(deep, 4u) << log;
    EXPECT_NE(log.find("brisdal::gui::guarded("), std::string::npos) << log;
    setPanicBox(nullptr);
}

TEST(CrashGuard, HardFaultIsReportedAndEndsWithExitCodeOne) {
    std::string base = scratchAppData("fault");
    std::string logPath = base + "\\Brisdal\\log.txt";
    EXPECT_EXIT(
        {
            std::string shown;
            setPanicBox([&](const std::string& p) { shown = p; });
            std::thread([] {
                nameThread("window");
                guarded([] { faultHere(); }, panicExit);
            }).join();
        },
        ::testing::ExitedWithCode(1), "");
    std::string log = slurp(logPath);
    EXPECT_NE(log.find(" panic: exception 0xc0000005 (access violation) at "), std::string::npos) << log;
    EXPECT_NE(log.find("faultHere()+0x"), std::string::npos) << log;
    EXPECT_NE(log.find(", writing address 0\n"), std::string::npos) << log;
}

TEST(CrashGuard, UnguardedFaultIsReportedToo) {
    std::string base = scratchAppData("unguarded");
    std::string logPath = base + "\\Brisdal\\log.txt";
    EXPECT_EXIT(
        {
            setPanicBox([](const std::string&) {});
            guarded([] {}, panicExit);  // installs the process-wide handlers
            std::thread([] { faultHere(); }).join();
        },
        ::testing::ExitedWithCode(1), "");
    EXPECT_NE(slurp(logPath).find(" panic: exception 0xc0000005"), std::string::npos);
}

TEST(StackTraces, EveryThreadUnderItsNameAndCutAtTheLimit) {
    std::mutex mu;
    std::condition_variable cv;
    bool release = false;
    std::atomic<int> ready{0};
    auto sleeper = [&](const char* name) {
        nameThread(name);
        ++ready;
        std::unique_lock<std::mutex> l(mu);
        cv.wait(l, [&] { return release; });
    };
    std::thread a(sleeper, "sleeper-a"), b(sleeper, "sleeper-b");
    while (ready < 2) Sleep(1);
    std::string all = allStacks(stallTraceLimit);
    {
        std::lock_guard<std::mutex> l(mu);
        release = true;
    }
    cv.notify_all();
    a.join();
    b.join();
    EXPECT_NE(all.find(" (sleeper-a):\n  0x"), std::string::npos) << all;
    EXPECT_NE(all.find(" (sleeper-b):\n  0x"), std::string::npos) << all;
    EXPECT_NE(all.find("thread "), std::string::npos);
    EXPECT_EQ(allStacks(100).size(), 100u);
}
