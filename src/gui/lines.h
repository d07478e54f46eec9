#pragma once
// What the result list makes of its lines: the count beside the progress
// bar, the summary after each batch, which lines go when the list is full,
// and the names that tell two files of the same name apart.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "gui/ui.h"
#include "pipeline/report.h"

namespace brisdal::gui {

// 1234567 as "1.234.567", the way a German reader groups digits.
std::string germanCount(size_t n);
// "1.234 von 4.000".
std::string progressText(size_t done, size_t total);
// The share of the progress bar filled: the results in (`done`), or how far
// the batch has got within the files it copies (`files`, see
// clean::ProgressSink) where that is further, of `total`; 0 to 1.
float progressShare(size_t done, double files, size_t total);

// How the results of one batch came out.
struct batchTally {
    size_t cleaned = 0, checked = 0, skipped = 0, failed = 0;
    void add(clean::Outcome o);
    size_t results() const { return cleaned + checked + skipped + failed; }
};

// The summary line of a batch: "2.000 Dateien: 1.999 bereinigt, 1 Fehler",
// naming only the outcomes that occur. A stopped batch says after how many
// of its `total` results it stopped. A batch with refusals or failures says
// where the log with their reasons is.
logLine summaryLine(const batchTally& t, bool stopped, size_t total, const std::string& logPath);

// The list's limit, kept after every line added: successful lines go first,
// oldest first; then whole batches, oldest first, but never the one running
// (`current`). So every refused or failed line of a batch still shown stays,
// and so does the batch's summary. Only a running batch with more than
// `hardLimit` refusals and failures of its own loses its oldest ones, so
// that the copy the window makes every frame stays bounded.
void trimLines(std::vector<logLine>& lines, size_t limit, size_t hardLimit, uint64_t current);

// The title each line shows: its name, or, where another line with a
// different path shows the same name, the path from the folder that holds
// what was dropped or chosen; the full path where even that is the same.
std::vector<std::string> shownTitles(const std::vector<logLine>& lines);

// A line as Ctrl+C copies it, in the form the command line prints: the
// title it shows, " — " and the detail.
std::string copyText(const logLine& l, const std::string& shownTitle);

// The batch path that holds `path` (itself, or a folder above it); empty
// when none does.
std::string rootOf(const std::string& path, const std::vector<std::string>& batch);

}  // namespace brisdal::gui
