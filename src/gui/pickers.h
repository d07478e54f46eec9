#pragma once
// The two buttons' native dialogs and what becomes of their choice.
#include <string>
#include <vector>

#include "gui/ui.h"

namespace brisdal::gui {

// What a native picker dialog gave.
enum class pickStatus { chosen, cancelled, failed };
struct pickResult {
    pickStatus status = pickStatus::cancelled;
    std::vector<std::string> paths;  // chosen, in the dialog's order
};

// A cancelled dialog leaves no trace, a failed one an error line under
// `failTitle`; a choice of at least one path is queued as one batch.
void takeChoice(ui& u, const pickResult& r, const char* failTitle);

// The native dialogs, each on a thread of its own.
void pickFiles(ui& u);
void pickDir(ui& u);

}  // namespace brisdal::gui
