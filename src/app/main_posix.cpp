// The Linux command-line tool: there is no window, so a start with paths and
// no option cleans them, and a start with nothing prints the help.
#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "cli/cli.h"
#include "pipeline/process.h"

namespace {

// Ctrl+C (SIGINT) and SIGTERM stop the batch rather than the process: no new
// file is started, the scratch files of the files in flight are removed, the
// results that are final are printed and the exit code is 1. The signals are
// blocked in every thread and taken by one thread that waits for them, so no
// code runs inside a signal handler. A second one ends the program at once;
// what that leaves, the next run in the folder removes. A signal the caller
// set to be ignored (a background job of a script) stays ignored.
void stopOnSignals() {
    sigset_t stops;
    sigemptyset(&stops);
    for (int sig : {SIGINT, SIGTERM}) {
        struct sigaction now {};
        if (sigaction(sig, nullptr, &now) == 0 && now.sa_handler != SIG_IGN) sigaddset(&stops, sig);
    }
    if (pthread_sigmask(SIG_BLOCK, &stops, nullptr) != 0) return;
    try {
        std::thread([stops] {
            int sig = 0;
            if (sigwait(&stops, &sig) != 0) return;
            brisdal::clean::stopBatches();
            if (sigwait(&stops, &sig) != 0) return;
            signal(sig, SIG_DFL);
            pthread_sigmask(SIG_UNBLOCK, &stops, nullptr);
            raise(sig);
        }).detach();
    } catch (...) {
        // Without the thread the signals end the program as they always did.
        pthread_sigmask(SIG_UNBLOCK, &stops, nullptr);
    }
}

}  // namespace

int main(int argc, char** argv) {
    // Before any other thread: they all inherit the blocked signals.
    stopOnSignals();
    std::vector<std::string> args(argv + 1, argv + argc);
    auto sink = [](FILE* f) {
        return [f](std::string_view s) {
            fwrite(s.data(), 1, s.size(), f);
            fflush(f);
        };
    };
    return brisdal::cli::Run(args, sink(stdout), sink(stderr));
}
