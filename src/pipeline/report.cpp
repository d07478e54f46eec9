#include "pipeline/report.h"

#include "core/fields.h"
#include "core/path.h"
#include "core/text.h"

namespace brisdal::clean {

std::vector<std::string> labels(const findings& f) {
    // The labels of hidden bytes come last although their fields stand before anyMetadata.
    const std::pair<bool, const char*> order[] = {
        {f.gps, "GPS-Standort"},
        {f.camera, "Kameramodell"},
        {f.serial, "Seriennummer"},
        {f.lens, "Objektivdaten"},
        {f.owner, "Besitzername"},
        {f.software, "Software"},
        {f.timestamp, "Zeitstempel"},
        {f.thumbnail, "Vorschaubild"},
        {f.makerNotes, "Herstellerdaten"},
        {f.uniqueID, "Eindeutige Bildkennung"},
        {f.faces, "Gesichtsbereiche"},
        {f.sensors, "Sensordaten"},
        {f.xmp, "XMP-Daten"},
        {f.iptc, "IPTC-Daten"},
        {f.credentials, "Inhaltsnachweise"},
        {f.comment, "Kommentar"},
        {f.caption, "Bildtext"},
        {f.padding, "versteckte Daten"},
        {f.trailer, "versteckte Daten am Dateiende"},
    };
    std::vector<std::string> out;
    for (const auto& [set, label] : order) {
        if (set) out.emplace_back(label);
    }
    if (out.empty() && (f.otherExif || f.anyMetadata)) out.emplace_back("Aufnahmeeinstellungen");
    return out;
}

std::string describe(const std::string& outputPath, bool overwrite, const findings& f) {
    const bool written = !outputPath.empty() || overwrite;
    std::string s;
    auto ls = labels(f);
    if (ls.empty()) {
        s = "keine sensiblen Metadaten gefunden";
    } else {
        s = written ? "entfernt: " : "enthalten: ";
        for (size_t i = 0; i < ls.size(); ++i) {
            if (i) s += ", ";
            s += ls[i];
        }
    }
    if (turnsPicture(f.orientation)) {
        s += written ? ". Ausrichtung beibehalten" : ". Ausrichtung vorhanden";
    }
    if (f.colorProfile) {
        s += written ? ". Farbprofil beibehalten" : ". Farbprofil vorhanden";
    }
    if (f.hdr) {
        s += written ? ". HDR beibehalten" : ". HDR vorhanden";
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

std::string_view actionWord(Outcome o) {
    switch (o) {
        case Outcome::cleaned: return "bereinigt";
        case Outcome::checked: return "geprüft";
        case Outcome::skipped: return "übersprungen";
        case Outcome::failed: return "fehler";
    }
    return "fehler";
}

std::string Result::Line() const {
    std::string name = baseName(Input);
    if (name.empty() || name == ".") name = Input;
    if (Message.empty()) return oneLine(name);
    // The message names the copy, whose name may hold what the input's does.
    return oneLine(name + " \xE2\x80\x94 " + Message);
}

}  // namespace brisdal::clean
