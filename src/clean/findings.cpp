/*
 * Turns the findings for one file into German labels and a sentence, and takes the last element of
 * a path under Windows rules. labels walks a fixed table of flag and label pairs in display order
 * and keeps the set ones. describe joins those labels, then adds notes on orientation, colour
 * profile and where the result went. Result::Line puts baseName of the input before the message.
 * baseName first cuts off a drive or share prefix (volumePrefix), then any trailing separators.
 */
#include "clean/findings.h"

namespace brisdal::clean {

std::vector<std::string> findings::labels() const {
    // The trailer's label comes last although its field stands before anyMetadata.
    const std::pair<bool, const char*> order[] = {
        {gps, "GPS-Standort"},
        {camera, "Kameramodell"},
        {serial, "Seriennummer"},
        {lens, "Objektivdaten"},
        {owner, "Besitzername"},
        {software, "Software"},
        {timestamp, "Zeitstempel"},
        {thumbnail, "Vorschaubild"},
        {makerNotes, "Herstellerdaten"},
        {uniqueID, "Eindeutige Bildkennung"},
        {xmp, "XMP-Daten"},
        {iptc, "IPTC-Daten"},
        {comment, "Kommentar"},
        {caption, "Bildtext"},
        {trailer, "versteckte Daten am Dateiende"},
    };
    std::vector<std::string> out;
    for (const auto& [set, label] : order) {
        if (set) out.emplace_back(label);
    }
    // The general label is added only when no specific kind was found, so otherExif and
    // anyMetadata never add to a list that already has entries.
    if (out.empty() && (otherExif || anyMetadata)) out.emplace_back("Aufnahmeeinstellungen");
    return out;
}

std::string describe(const std::string& outputPath, bool overwrite, const findings& f) {
    // An overwrite counts as written even with an empty outputPath, so the labels read "entfernt".
    // The save note, however, appears only when outputPath is non-empty.
    const bool written = !outputPath.empty() || overwrite;
    std::string s;
    auto ls = f.labels();
    if (ls.empty()) {
        s = "keine sensiblen Metadaten gefunden";
    } else {
        s = written ? "entfernt: " : "enthalten: ";
        for (size_t i = 0; i < ls.size(); ++i) {
            if (i) s += ", ";
            s += ls[i];
        }
    }
    // Orientation 0 (none) and 1 add nothing; only values 2 to 8 are mentioned.
    if (f.orientation >= 2 && f.orientation <= 8) {
        s += written ? ". Ausrichtung beibehalten" : ". Ausrichtung vorhanden";
    }
    if (f.colorProfile) {
        s += written ? ". Farbprofil beibehalten" : ". Farbprofil vorhanden";
    }
    if (!outputPath.empty()) {
        if (overwrite) {
            s += ". Original ersetzt";
        } else {
            s += ". Gespeichert als ";
            s += baseName(outputPath);
        }
    }
    return s;
}

namespace {
bool isSep(char c) { return c == '\\' || c == '/'; }
bool isLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Length of the volume prefix under Windows rules: "C:", or "\\server\share"
// (also "\\?\C:" and "\\.\device" forms).
size_t volumePrefix(const std::string& p) {
    if (p.size() >= 2 && isLetter(p[0]) && p[1] == ':') return 2;
    if (p.size() >= 2 && isSep(p[0]) && isSep(p[1])) {
        // \\?\C: and \\.\X: device paths
        if (p.size() >= 4 && (p[2] == '?' || p[2] == '.') && isSep(p[3])) {
            if (p.size() >= 6 && isLetter(p[4]) && p[5] == ':') return 6;
        }
        // \\server\share
        size_t n = p.size();
        size_t i = 2;
        while (i < n && !isSep(p[i])) ++i;  // server
        if (i == 2) return 0;
        while (i < n && isSep(p[i])) ++i;
        size_t shareStart = i;
        while (i < n && !isSep(p[i])) ++i;  // share
        if (i == shareStart) return 0;
        // For example, "\\srv\share\a.jpg": the server ends at 5, the share at 11, so the prefix
        // length is 11.
        return i;
    }
    return 0;
}
}  // namespace

std::string baseName(const std::string& path) {
    if (path.empty()) return ".";
    std::string p = path.substr(volumePrefix(path));
    while (!p.empty() && isSep(p.back())) p.pop_back();
    // A path made only of a prefix and separators, such as "C:\" or "C:", gives "\".
    if (p.empty()) return "\\";
    size_t i = p.size();
    while (i > 0 && !isSep(p[i - 1])) --i;
    return p.substr(i);
}

std::string Result::Line() const {
    std::string name = baseName(Input);
    if (name.empty() || name == ".") name = Input;
    if (Message.empty()) return name;
    return name + " \xE2\x80\x94 " + Message;
}

}  // namespace brisdal::clean
