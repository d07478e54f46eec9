/*
 * Turns batch results into the result list's text: dot-grouped counts, the progress figure and bar
 * share, per-batch tallies and the summary built from them. trimLines holds the list to its limit
 * in three passes: successful lines, then whole older batches, then non-summary lines over the
 * hard limit. shownTitles compares case-folded names and paths, and gives lines that share a name
 * a shorter path from fromRoot or the full path. rootOf picks the longest batch path that holds a
 * file.
 */
#include "gui/lines.h"

#include <algorithm>
#include <map>
#include <set>

#include "core/path.h"
#include "core/text.h"
#include "texts/sentences.h"

namespace brisdal::gui {

std::string germanCount(size_t n) {
    std::string digits = std::to_string(n);
    std::string out;
    for (size_t i = 0; i < digits.size(); ++i) {
        // A dot goes before a digit when the digits left, counting it, are a multiple of three:
        // "1234567" gets dots before the 2 and the 5.
        if (i > 0 && (digits.size() - i) % 3 == 0) out += '.';
        out += digits[i];
    }
    return out;
}

std::string progressText(size_t done, size_t total) { return germanCount(done) + text::countOf + germanCount(total); }

float progressShare(size_t done, double files, size_t total) {
    if (total == 0) return 0.0f;
    // Copy progress counts where it is ahead of the results: done 3, files 4.5, total 10 fills
    // 0.45.
    const double share = std::max(double(done), files) / double(total);
    return static_cast<float>(std::clamp(share, 0.0, 1.0));
}

void batchTally::add(clean::Outcome o) {
    switch (o) {
        case clean::Outcome::cleaned:
            ++cleaned;
            break;
        case clean::Outcome::checked:
            ++checked;
            break;
        case clean::Outcome::skipped:
            ++skipped;
            break;
        case clean::Outcome::failed:
            ++failed;
            break;
    }
}

namespace {

std::string files(size_t n) { return n == 1 ? text::fileOne : text::fileMany; }

}  // namespace

logLine summaryLine(const batchTally& t, bool stopped, size_t total, const std::string& logPath) {
    logLine l;
    l.kind = lineKind::summary;
    size_t n = t.results();
    if (stopped) {
        l.title = std::string(text::stoppedAfter) + germanCount(n);
        if (total > n) l.title += text::countOf + germanCount(total);
        // The plural follows the larger of total and n, so "after 1 of 2" uses the many-files
        // word.
        l.title += " " + files(total > n ? total : n);
    } else {
        l.title = germanCount(n) + " " + files(n);
    }
    const struct {
        size_t count;
        const char* word;
    } parts[] = {
        {t.cleaned, text::partCleaned},
        {t.checked, text::partChecked},
        {t.skipped, text::partSkipped},
        {t.failed, text::partFailed},
    };
    // The first outcome shown follows ": " and each later one follows ", ".
    const char* sep = ": ";
    for (const auto& p : parts) {
        if (p.count == 0) continue;
        l.title += sep + germanCount(p.count) + " " + p.word;
        sep = ", ";
    }
    if (stopped) l.detail = text::stoppedRest;
    if (t.skipped + t.failed > 0) {
        if (!l.detail.empty()) l.detail += ' ';
        l.detail += text::reasonsInLog + logPath;
    }
    return l;
}

namespace {

bool successful(const logLine& l) { return l.kind == lineKind::cleaned || l.kind == lineKind::checked; }

}  // namespace

void trimLines(std::vector<logLine>& lines, size_t limit, size_t hardLimit, uint64_t current) {
    if (lines.size() <= limit) return;
    // Successful lines, oldest first.
    size_t excess = lines.size() - limit;
    // erase_if visits lines front to back, so counting excess down removes the oldest successful
    // lines first and keeps the order of the rest.
    std::erase_if(lines, [&](const logLine& l) {
        if (excess == 0 || !successful(l)) return false;
        --excess;
        return true;
    });
    // Whole batches, oldest first; a line of no batch counts as one.
    while (lines.size() > limit) {
        uint64_t oldest = lines.front().batch;
        // Reaching the running batch ends this pass, so the list may stay above `limit`.
        if (oldest != 0 && oldest == current) break;
        // A line with batch 0 belongs to no batch and goes on its own.
        if (oldest == 0) {
            lines.erase(lines.begin());
            continue;
        }
        std::erase_if(lines, [&](const logLine& l) { return l.batch == oldest; });
    }
    if (lines.size() <= hardLimit) return;
    excess = lines.size() - hardLimit;
    std::erase_if(lines, [&](const logLine& l) {
        // Summary lines are never removed here, so summaries alone can keep the list above
        // `hardLimit`.
        if (excess == 0 || l.kind == lineKind::summary) return false;
        --excess;
        return true;
    });
}

namespace {

std::string folded(const std::string& s) { return simpleLower(s); }

// The parent folder of a path (without its trailing separator), or empty.
std::string parentOf(const std::string& p) {
    std::string s = p;
    while (!s.empty() && isSep(s.back())) s.pop_back();
    size_t i = s.size();
    while (i > 0 && !isSep(s[i - 1])) --i;
    if (i == 0) return "";
    s.resize(i);
    while (s.size() > 1 && isSep(s.back()) && s[s.size() - 2] != ':') s.pop_back();
    return s;
}

// `path` from the folder that holds `root` on: "Fotos\A\IMG_0001.jpg" for
// C:\Fotos\A\IMG_0001.jpg dropped as the folder C:\Fotos, "A\IMG_0001.jpg"
// for the file dropped alone. Empty when that says no more than the name.
std::string fromRoot(const logLine& l) {
    // For a file dropped alone, top is its grandparent folder, which leaves "A\IMG_0001.jpg".
    bool alone = l.root.empty() || folded(l.root) == folded(l.path);
    std::string top = parentOf(alone ? parentOf(l.path) : l.root);
    // The prefix is compared case-folded, and a path that is not under top gets no relative form.
    if (top.empty() || l.path.size() <= top.size() || folded(l.path.substr(0, top.size())) != folded(top)) return "";
    size_t from = top.size();
    while (from < l.path.size() && isSep(l.path[from])) ++from;
    std::string rel = l.path.substr(from);
    return rel == l.title ? "" : rel;
}

}  // namespace

std::vector<std::string> shownTitles(const std::vector<logLine>& lines) {
    std::vector<std::string> out;
    out.reserve(lines.size());
    // The distinct paths behind each name.
    std::map<std::string, std::set<std::string>> pathsOf;
    for (const auto& l : lines) {
        if (!l.path.empty()) pathsOf[folded(l.title)].insert(folded(l.path));
    }
    // How many distinct paths show each relative name.
    std::map<std::string, std::set<std::string>> relOf;
    std::vector<std::string> rels(lines.size());
    for (size_t i = 0; i < lines.size(); ++i) {
        const logLine& l = lines[i];
        // Only names that stand for two or more distinct paths get a longer title.
        if (l.path.empty() || pathsOf[folded(l.title)].size() < 2) continue;
        rels[i] = fromRoot(l);
        // This is keyed by the relative path, or by the full path where there is none, so two
        // files with the same relative path both fall back to their full paths.
        relOf[folded(rels[i].empty() ? l.path : rels[i])].insert(folded(l.path));
    }
    for (size_t i = 0; i < lines.size(); ++i) {
        const logLine& l = lines[i];
        if (l.path.empty() || pathsOf[folded(l.title)].size() < 2) {
            out.push_back(l.title);
        } else if (!rels[i].empty() && relOf[folded(rels[i])].size() < 2) {
            out.push_back(oneLine(rels[i]));
        } else {
            out.push_back(oneLine(l.path));
        }
    }
    return out;
}

std::string copyText(const logLine& l, const std::string& shownTitle) {
    if (l.detail.empty()) return shownTitle;
    return shownTitle + text::nameBetween + l.detail;
}

std::string rootOf(const std::string& path, const std::vector<std::string>& batch) {
    std::string p = folded(path);
    std::string best;
    for (const auto& b : batch) {
        std::string r = b;
        while (r.size() > 1 && isSep(r.back()) && r[r.size() - 2] != ':') r.pop_back();
        std::string f = folded(r);
        // The batch path holds `p` when they are equal, or when `p` goes on past it at a separator
        // or it already ends in one, as "c:\" does.
        bool holds = p == f || (p.size() > f.size() && p.compare(0, f.size(), f) == 0 &&
                                (isSep(p[f.size()]) || (!f.empty() && isSep(f.back()))));
        // The longest holding entry wins, so a dropped subfolder wins over its dropped parent.
        if (holds && r.size() > best.size()) best = r;
    }
    return best;
}

}  // namespace brisdal::gui
