#include "pipeline/expand.h"

#include <algorithm>

#include "core/errors.h"
#include "core/path.h"
#include "core/text.h"
#include "formats/cleaners.h"
#include "pipeline/files.h"
#include "pipeline/formats.h"
#include "platform/fsys.h"
#include "texts/sentences.h"

namespace brisdal::clean {

namespace {

Result early(const std::string& input, Outcome action, const char* message) {
    Result r;
    r.Input = input;
    r.Action = action;
    r.Message = message;
    return r;
}

bool isQuote(char c) { return c == '"' || c == '\''; }

// Whether a path names something as it stands. Asked this way round, not as
// "not missing": Windows answers a path holding a quote as an invalid name.
bool names(const std::string& path) { return !path.empty() && fsys::statNoFollow(path).ok; }

// Quotes around a pasted path are not part of it, but a name may begin or end
// with one ("'s-Hertogenbosch.jpg"). An argument that names something as it
// stands is taken as it stands; otherwise quotes come off the ends a few at a
// time, evenly from both ends first, and the first path that names something
// is taken, so a quote of the name stays with it. When none does, the path
// without any quotes at its ends is the one reported missing.
std::string trimQuotes(const std::string& s) {
    if (s.empty() || names(s)) return s;
    size_t lead = 0, trail = 0;
    while (lead < s.size() && isQuote(s[lead])) ++lead;
    while (trail < s.size() - lead && isQuote(s[s.size() - 1 - trail])) ++trail;
    for (size_t n = 1; n < lead + trail; ++n) {
        // How many of the n come off the front: the even split first.
        std::vector<size_t> fronts;
        for (size_t f = 0; f <= n; ++f) {
            if (f <= lead && n - f <= trail) fronts.push_back(f);
        }
        std::stable_sort(fronts.begin(), fronts.end(), [n](size_t a, size_t b) {
            return std::max(2 * a, n) - std::min(2 * a, n) < std::max(2 * b, n) - std::min(2 * b, n);
        });
        for (size_t f : fronts) {
            const std::string c = s.substr(f, s.size() - n);
            if (names(c)) return c;
        }
    }
    return s.substr(lead, s.size() - lead - trail);
}

// Extends a folder's path to one of its entries.
void appendName(std::string& path, const std::string& name) {
    if (path.empty() || !isSep(path.back())) path += fsys::separator();
    path += name;
}

bool byteOrder(const fsys::Entry& a, const fsys::Entry& b) {
    return std::lexicographical_compare(a.name.begin(), a.name.end(), b.name.begin(), b.name.end(),
                                        [](char x, char y) { return uint8_t(x) < uint8_t(y); });
}

// Depth-first, entries in UTF-8 byte order, links and special files inside
// never followed. The folders being walked are kept on a list of their own rather
// than on the call stack: a tree can be as deep as the longest path allows
// (thousands of levels with long paths on Windows), deeper than any thread's
// stack would take. The path of the current folder is one string that grows
// and shrinks with the walk, so the memory is that of one path, not one per
// level.
void walk(const std::string& top, const StopFn& stopped, Expansion& ex) {
    struct Level {
        std::vector<fsys::Entry> entries;  // sorted
        size_t next = 0;
        size_t pathLen = 0;  // of `path` while this folder is the current one
    };
    std::vector<Level> open;
    std::string path = top;
    // Lists the folder at `path` and makes it the current one; a folder that
    // cannot be examined is reported and left. The folder named by the user
    // may be a link to one (the user chose it); every folder below is
    // examined again without following a link, in case one has been swapped
    // for a link since it was listed.
    auto enter = [&](bool named) {
        fsys::Info self = named ? fsys::statFollow(path) : fsys::statNoFollow(path);
        if (!self.ok) {
            ex.early.push_back(early(path, Outcome::failed, text::folderUnreadable));
            return;
        }
        if (self.isLink || !self.isDir) return;
        fsys::Listing l = fsys::listDir(path);
        if (!l.ok) ex.early.push_back(early(path, Outcome::failed, text::folderUnreadable));
        std::sort(l.entries.begin(), l.entries.end(), byteOrder);
        open.push_back({std::move(l.entries), 0, path.size()});
    };
    enter(true);
    while (!open.empty()) {
        // Ctrl+C during the walk of a large tree: no file will be processed.
        if (stopped && stopped()) {
            ex.cutShort = true;
            return;
        }
        Level& level = open.back();
        if (level.next == level.entries.size()) {
            open.pop_back();
            continue;
        }
        const fsys::Entry& e = level.entries[level.next++];
        if (e.isLink || e.isSpecial) continue;
        path.resize(level.pathLen);
        appendName(path, e.name);
        if (e.isDir) {
            enter(false);  // `level` is not used past this point: the list may move
        } else if (isSupportedExtension(e.name) && !isScratchFile(e.name)) {
            ex.files.push_back(path);
            ex.named.push_back(top.size());
        }
    }
}

}  // namespace

bool isScratchFile(const std::string& path) {
    std::string b = simpleLower(baseName(path));
    auto ends = [&](const char* suf) {
        std::string s = suf;
        return b.size() >= s.size() && b.compare(b.size() - s.size(), s.size(), s) == 0;
    };
    return ends(kScratchSuffix) || ends(kBackupSuffix);
}

Expansion expand(const std::vector<std::string>& paths, const StopFn& stopped) {
    Expansion ex;
    for (const auto& arg : paths) {
        std::string p = trimQuotes(arg);
        if (p.empty()) continue;
        fsys::Info info = fsys::statFollow(p);
        if (!info.ok) {
            ex.early.push_back(early(p, Outcome::failed, text::notFound));
            continue;
        }
        if (info.isDir) {
            const size_t before = ex.files.size();
            walk(p, stopped, ex);
            // A walk cut short by a stop has not seen the whole folder.
            if (ex.files.size() == before && !ex.cutShort)
                ex.early.push_back(early(p, Outcome::skipped, text::noImages));
            continue;
        }
        if (isSupportedExtension(p) && !info.isSpecial) {
            ex.files.push_back(p);
            ex.named.push_back(0);
        } else {
            ex.early.push_back(early(p, Outcome::skipped, text::sentence(errUnsupported).data()));
        }
    }
    return ex;
}

}  // namespace brisdal::clean
