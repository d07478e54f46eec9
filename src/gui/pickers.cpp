/*
 * Turns the outcome of a native picker into the window's reaction: nothing on cancel, an error
 * line on failure, and one queued batch for the worker on a choice.
 */
#include "gui/pickers.h"

#include "texts/sentences.h"

namespace brisdal::gui {

void takeChoice(ui& u, const pickResult& r, const char* failTitle) {
    switch (r.status) {
        case pickStatus::cancelled:
            return;
        case pickStatus::failed:
            addLine(u, failTitle, text::pickFailed, lineKind::failed);
            return;
        case pickStatus::chosen:
            // A choice whose items all lacked a path queues nothing, so the worker never gets an
            // empty batch.
            if (!r.paths.empty()) u.jobs.push(r.paths);
            return;
    }
}

}  // namespace brisdal::gui
