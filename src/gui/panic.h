#pragma once
// Crash reports of the window face: readable stack traces, the crash guard of
// a thread, the log record and the message box.
#include <cstddef>
#include <functional>
#include <string>

namespace brisdal::gui {

// Logs "panic: <failure>\n<trace>" (the trace of the failing thread: where the
// exception was thrown or the fault happened, or else where this is called),
// then shows the crash message box. Blocks while the box is open.
void ReportPanic(const std::string& failure);
// The message box naming the log file; nothing when the texts hold a NUL.
void showPanicBox(const std::string& logPath);

// Stack traces as text, one frame a line: address, module+offset, and the
// function name where the module has symbols.
std::string currentStack();
// Every thread of the process, each under a heading, cut at `limit` bytes.
std::string allStacks(size_t limit);

// Names the calling thread in stack traces.
void nameThread(const char* name);

// Installs the crash guard of the calling thread: a C++ exception that leaves
// `body`, or a hard fault (access violation and the like) anywhere on this
// thread, calls `onCrash` with a description of the failure. After a hard
// fault the thread cannot go on: when `onCrash` returns, the process ends
// with exit code 1.
void guarded(const std::function<void()>& body, const std::function<void(const std::string& failure)>& onCrash);

// ReportPanic, then end the process with exit code 1: the guard of the main
// and window threads.
[[noreturn]] void panicExit(const std::string& failure);

// Replaces the message box (tests run without anyone to close it).
void setPanicBox(std::function<void(const std::string& logPath)> box);

}  // namespace brisdal::gui
