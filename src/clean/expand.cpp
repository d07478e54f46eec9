/*
 * Turns the paths from the command line into the list of image files to clean, plus early results
 * for paths that are missing, unsupported or hold no images. A folder is walked depth-first in
 * byte order without following links, and it skips scratch and backup files. A file named directly
 * is kept on its extension alone. Files come out in argument order, then in walk order.
 */
#include "clean/expand.h"

#include <algorithm>

#include "clean/errors.h"
#include "clean/files.h"
#include "clean/fsys.h"
#include "clean/process.h"
#include "core/path.h"
#include "core/text.h"

namespace brisdal::clean {

namespace {

constexpr const char* kMsgNotFound = "Datei wurde nicht gefunden und nicht verändert";
constexpr const char* kMsgNoImages = "keine JPEG-, PNG-, WebP- oder HEIC-Bilder in diesem Ordner";
constexpr const char* kMsgFolderUnreadable = "Ordner konnte nicht gelesen werden";

Result early(const std::string& input, const char* action, const char* message) {
    Result r;
    r.Input = input;
    r.Action = action;
    r.Message = message;
    return r;
}

// Strips any run of single or double quotes from both ends, balanced or not. "'a.jpg'" gives
// a.jpg, and a string of only quotes becomes empty, so expand skips it.
std::string trimQuotes(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && (s[b] == '"' || s[b] == '\'')) ++b;
    while (e > b && (s[e - 1] == '"' || s[e - 1] == '\'')) --e;
    return s.substr(b, e - b);
}

std::string joinPath(const std::string& dir, const std::string& name) {
    // A directory that already ends in a separator gets the name appended directly, so no doubled
    // separator appears.
    if (!dir.empty() && isSep(dir.back())) return dir + name;
    return dir + fsys::separator() + name;
}

// Depth-first, entries in UTF-8 byte order, links never followed. Gives the
// number of files collected below `dir`.
size_t walk(const std::string& dir, Expansion& ex) {
    fsys::Info self = fsys::statNoFollow(dir);
    if (!self.ok) {
        ex.early.push_back(early(dir, kActionFailed, kMsgFolderUnreadable));
        return 0;
    }
    // A link, even one to a folder, or anything that is not a folder contributes no files.
    if (self.isLink || !self.isDir) return 0;
    fsys::Listing l = fsys::listDir(dir);
    // A failed listing is reported, and whatever entries came back are still walked.
    if (!l.ok) ex.early.push_back(early(dir, kActionFailed, kMsgFolderUnreadable));
    std::sort(l.entries.begin(), l.entries.end(),
              [](const fsys::Entry& a, const fsys::Entry& b) {
                  // Compares bytes as unsigned, so names with UTF-8 bytes above 0x7F sort after
                  // ASCII whatever the signedness of char.
                  return std::lexicographical_compare(
                      a.name.begin(), a.name.end(), b.name.begin(), b.name.end(),
                      [](char x, char y) { return uint8_t(x) < uint8_t(y); });
              });
    size_t n = 0;
    for (const auto& e : l.entries) {
        if (e.isLink) continue;
        std::string p = joinPath(dir, e.name);
        if (e.isDir) {
            // Counts from subfolders add up, so a folder counts as empty only when nothing below
            // it holds a supported file.
            n += walk(p, ex);
        } else if (isSupportedExtension(e.name) && !isScratchFile(e.name)) {
            ex.files.push_back(std::move(p));
            ++n;
        }
    }
    return n;
}

}  // namespace

bool isScratchFile(const std::string& path) {
    // Matches the suffixes on the lower-cased base name, so the folder part of the path never
    // decides.
    std::string b = simpleLower(baseName(path));
    auto ends = [&](const char* suf) {
        std::string s = suf;
        return b.size() >= s.size() && b.compare(b.size() - s.size(), s.size(), s) == 0;
    };
    return ends(kScratchSuffix) || ends(kBackupSuffix);
}

Expansion expand(const std::vector<std::string>& paths) {
    Expansion ex;
    for (const auto& arg : paths) {
        std::string p = trimQuotes(arg);
        if (p.empty()) continue;
        fsys::Info info = fsys::statFollow(p);
        if (!info.ok) {
            ex.early.push_back(early(p, kActionFailed, kMsgNotFound));
            continue;
        }
        if (info.isDir) {
            if (walk(p, ex) == 0) ex.early.push_back(early(p, kActionSkipped, kMsgNoImages));
            continue;
        }
        if (isSupportedExtension(p)) {
            ex.files.push_back(p);
        } else {
            ex.early.push_back(early(p, kActionSkipped, errUnsupported.text.data()));
        }
    }
    return ex;
}

}  // namespace brisdal::clean
