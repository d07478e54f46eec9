#pragma once
// The window's state, shared by the event loop, the layout, the worker and
// the drop hook.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "gui/queue.h"
#include "gui/title.h"
#include "gui/watchdog.h"
#include "pipeline/report.h"
#include "toolkit/window.h"

namespace brisdal::gui {

// The two check boxes as the worker reads them once per batch.
struct optSnap {
    bool overwrite = false;
    bool check = false;
};

// What a line of the result list reports: a file's outcome, as the
// pipeline names it, or a batch's summary.
enum class lineKind { cleaned, checked, skipped, failed, summary };
constexpr lineKind kindOf(clean::Outcome o) {
    switch (o) {
        case clean::Outcome::cleaned:
            return lineKind::cleaned;
        case clean::Outcome::checked:
            return lineKind::checked;
        case clean::Outcome::skipped:
            return lineKind::skipped;
        case clean::Outcome::failed:
            return lineKind::failed;
    }
    return lineKind::failed;
}

// One line of the result list.
struct logLine {
    std::string title;
    std::string detail;
    lineKind kind = lineKind::failed;
    // The item's full path (shown on hover), and the path a batch had for
    // what was dropped or chosen, which holds it: the start of the folder
    // shown when two lines would show the same name. Empty for lines that
    // are no file's.
    std::string path{};
    std::string root{};
    // What Explorer shows selected for the line: the written file, or the
    // original for one that was refused or only checked.
    std::string reveal{};
    uint64_t batch = 0;  // the batch the line belongs to; 0 for none
    uint64_t id = 0;     // unique in the list, so a focus survives trimming
};

struct ui {
    toolkit::Window* win = nullptr;  // set once by the window thread before the worker starts
    toolkit::theme th;
    toolkit::clickable filesBtn;
    toolkit::clickable dirBtn;
    toolkit::boolState overwrite;
    toolkit::boolState checkOnly;
    toolkit::boolState sendTo;  // the "Senden an" entry exists; read from the SendTo folder at start
    toolkit::listState list;
    // The keyboard's place in the window (window thread only): the control
    // that has the focus (-1 none) and whether it is shown, the line that
    // has it in the list, and whether the list follows its newest line.
    struct keyFocus {
        int control = -1;
        bool visible = false;
        uint64_t line = 0;
        bool follow = true;
        uint64_t batchSeen = 0;
        // The line at the top of the view and how far into it the view
        // starts, so trimming above it does not move what the user reads.
        uint64_t anchor = 0;
        float anchorOffset = 0;
    } keys;
    std::atomic<optSnap> opt{optSnap{}};
    std::mutex mu;  // guards lines, busy and the progress
    std::vector<logLine> lines;
    bool busy = false;
    // Results of the running batch so far, of how many.
    size_t done = 0;
    size_t total = 0;
    // How far the running batch has got counted in files, within the files
    // it copies in steps (a long video), for the bar; never less than before.
    double files = 0;
    uint64_t batches = 0;  // batches begun; the running one's number
    uint64_t lineIds = 0;  // ids handed out to lines
    pathQueue jobs;
    loopBeat beat;

    // Asks for a new frame once the window exists; from any thread.
    void invalidate();
};

std::unique_ptr<ui> newUI();

// Appends one line without trimming and asks for a new frame. Any thread.
void addLine(ui& u, std::string title, std::string detail, lineKind kind);

}  // namespace brisdal::gui
