#pragma once
// Every German text the user can read, word for word: the result lines of
// both faces, the command line's help, the window. A text is read and changed
// here, nowhere else; the code around it decides only which one is shown.
// The log's own lines are English and stay beside the code that writes them.
#include <string_view>

#include "core/errors.h"

namespace brisdal::text {

// ---- A file's result line -------------------------------------------------

// The labels of what a file held, in the order the sentence names them.
namespace label {
inline constexpr const char* gps = "GPS-Standort";
inline constexpr const char* camera = "Kameramodell";
inline constexpr const char* serial = "Seriennummer";
inline constexpr const char* lens = "Objektivdaten";
inline constexpr const char* owner = "Besitzername";
inline constexpr const char* software = "Software";
inline constexpr const char* timestamp = "Zeitstempel";
inline constexpr const char* thumbnail = "Vorschaubild";
inline constexpr const char* makerNotes = "Herstellerdaten";
inline constexpr const char* uniqueID = "Eindeutige Bildkennung";
inline constexpr const char* faces = "Gesichtsbereiche";
inline constexpr const char* sensors = "Sensordaten";
inline constexpr const char* xmp = "XMP-Daten";
inline constexpr const char* iptc = "IPTC-Daten";
inline constexpr const char* credentials = "Inhaltsnachweise";
inline constexpr const char* comment = "Kommentar";
inline constexpr const char* caption = "Bildtext";
inline constexpr const char* padding = "versteckte Daten";
inline constexpr const char* trailer = "versteckte Daten am Dateiende";
// What a file held when none of the above names it.
inline constexpr const char* settings = "Aufnahmeeinstellungen";
}  // namespace label

// The pieces of the sentence for a cleaned or checked file: "entfernt:
// GPS-Standort, Kameramodell. Farbprofil beibehalten. Gespeichert als
// bild_clean.jpg". The first of each pair is said of a written copy, the
// second of a file only checked.
inline constexpr const char* nothingFound = "keine sensiblen Metadaten gefunden";
inline constexpr const char* removed = "entfernt: ";
inline constexpr const char* contained = "enthalten: ";
inline constexpr const char* labelsBetween = ", ";
inline constexpr const char* orientationKept = ". Ausrichtung beibehalten";
inline constexpr const char* orientationThere = ". Ausrichtung vorhanden";
inline constexpr const char* profileKept = ". Farbprofil beibehalten";
inline constexpr const char* profileThere = ". Farbprofil vorhanden";
inline constexpr const char* hdrKept = ". HDR beibehalten";
inline constexpr const char* hdrThere = ". HDR vorhanden";
inline constexpr const char* replaced = ". Original ersetzt";
inline constexpr const char* savedAs = ". Gespeichert als ";

// Between a line's name and its sentence: " — ".
inline constexpr const char* nameBetween = " \xE2\x80\x94 ";

// The action words, one an outcome.
inline constexpr const char* actionCleaned = "bereinigt";
inline constexpr const char* actionChecked = "geprüft";
inline constexpr const char* actionSkipped = "übersprungen";
inline constexpr const char* actionFailed = "fehler";

// ---- Refusals and failures ------------------------------------------------

// The pipeline's own.
inline constexpr const char* notSaved = "Konnte nicht gespeichert werden, Original bleibt unverändert";
inline constexpr const char* unexpected = "Unerwarteter Fehler, Datei nicht verändert";
inline constexpr const char* notFound = "Datei wurde nicht gefunden und nicht verändert";
inline constexpr const char* noImages = "keine Fotos oder Videos (JPEG, PNG, WebP, HEIC, MOV, MP4) in diesem Ordner";
inline constexpr const char* folderUnreadable = "Ordner konnte nicht gelesen werden";

// The sentence of each error kind the user reads of.
struct kindSentence {
    const ErrorKind* kind;
    const char* sentence;
};
inline constexpr kindSentence kErrorSentences[] = {
    // The cleaners'.
    {&clean::errTruncated, "Datei ist unvollständig und wurde nicht angefasst"},
    {&clean::errNotJPEG, "keine gültige JPEG-Datei"},
    {&clean::errNotPNG, "keine gültige PNG-Datei"},
    {&clean::errNotWebP, "keine gültige WebP-Datei"},
    {&clean::errNotHEIF, "keine gültige HEIC-Datei"},
    {&clean::errNotMovie, "keine gültige Videodatei"},
    {&clean::errHEIFUnsafe,
     "HEIC/HEIF kann nicht sicher bereinigt werden. Bitte das Bild zuerst als JPEG sichern, zum "
     "Beispiel in der Fotos-App"},
    // Reading a file.
    {&clean::errReadDenied, "keine Leseberechtigung, Datei nicht verändert"},
    {&clean::errReadFailed, "Datei konnte nicht gelesen werden, nicht verändert"},
    {&clean::errTooLarge, "Datei ist größer als 256 MB und wurde nicht angefasst"},
    {&clean::errReadShort, "Datei konnte nicht vollständig gelesen werden, nicht verändert"},
    {&clean::errUnsupported, "dieses Format wird nicht unterstützt und wurde nicht verändert"},
    // Replacing a file, and saving a copy.
    {&clean::errChangedMeanwhile, "Datei wurde inzwischen geändert und nicht ersetzt"},
    {&clean::errSeveralNames, "Datei hat mehrere Namen (harte Links) und wurde nicht ersetzt"},
    {&clean::errNameTooLong, "Name der bereinigten Kopie wäre zu lang, Original bleibt unverändert"},
};

// The sentence of an error kind; empty for a kind the user never reads of
// (a full disk reads as notSaved).
inline std::string_view sentence(const ErrorKind& kind) {
    for (const auto& k : kErrorSentences) {
        if (k.kind == &kind) return k.sentence;
    }
    return {};
}
// The sentence of an error's kind; empty for an error of no kind or of one
// the user never reads of.
inline std::string_view sentence(const Error& e) { return e.kind() ? sentence(*e.kind()) : std::string_view{}; }

// ---- The command line -----------------------------------------------------

inline constexpr const char* help =
    "Brisdal entfernt Standortdaten und Geräteinfos aus Bildern.\n"
    "\n"
    "Doppelklick öffnet das Fenster.\n"
    "Bilder auf das Programm-Symbol ziehen öffnet das Fenster und bereinigt sie.\n"
    "\n"
    "In der Eingabeaufforderung:\n"
    "  Brisdal.exe --cli bild.jpg\n"
    "  Brisdal.exe --cli --prüfen bild.jpg ordner\n"
    "  Brisdal.exe --cli --überschreiben bild.jpg\n"
    "\n"
    "  --prüfen           nur anzeigen, nichts speichern\n"
    "  --überschreiben    Original ersetzen (sonst entsteht Name_clean.jpg)\n"
    "  --hilfe            diese Hilfe\n"
    "\n"
    "Es bleiben erhalten: Farbprofil und, falls nötig, die Ausrichtung.\n"
    "JPEG, PNG und WebP werden nicht neu komprimiert.\n";
inline constexpr const char* stopped = "Abgebrochen. Die übrigen Dateien wurden nicht verändert.\n";
// Before the option as given, then a blank line and the help.
inline constexpr const char* unknownOption = "Unbekannte Option: ";

// ---- The window -----------------------------------------------------------

// Header and drop zone.
inline constexpr const char* title = "Brisdal";
inline constexpr const char* subtitle = "Standortdaten und Geräteinfos aus Fotos entfernen";
inline constexpr const char* dropHead = "Fotos und Videos hierher ziehen";
inline constexpr const char* dropIdle = "JPEG, PNG, WebP, HEIC, MOV, MP4 oder einen ganzen Ordner";
inline constexpr const char* dropBusy = "Bitte warten \xE2\x80\xA6";
// Beside the progress bar: "1.234 von 4.000".
inline constexpr const char* countOf = " von ";
inline constexpr const char* cancel = "Abbrechen";

// Buttons and options.
inline constexpr const char* pickFilesButton = "Dateien wählen";
inline constexpr const char* pickDirButton = "Ordner wählen";
inline constexpr const char* overwrite = "Originale überschreiben";
inline constexpr const char* checkOnly = "Nur prüfen, nichts ändern";
inline constexpr const char* overwriteHint = "Achtung: die Originaldatei wird ersetzt.";
inline constexpr const char* copyHint = "Ohne Häkchen entsteht eine Kopie: Name_clean.jpg";

// The result list.
inline constexpr const char* resultHead = "Ergebnis";
inline constexpr const char* resultHeadBusy = "Ergebnis  \xC2\xB7  bitte warten";
inline constexpr const char* noResults = "Noch keine Bilder verarbeitet.";
inline constexpr const char* footer = "Farbprofile bleiben erhalten. Die Bildpunkte werden nicht neu berechnet.";

// The line after each batch: "2.000 Dateien: 1.999 bereinigt, 1 Fehler",
// or "Abgebrochen nach 1.234 von 4.000 Dateien: …" for a stopped one. The
// parts name the outcomes as the result lines' action words do.
inline constexpr const char* fileOne = "Datei";
inline constexpr const char* fileMany = "Dateien";
inline constexpr const char* stoppedAfter = "Abgebrochen nach ";
inline constexpr const char* partCleaned = "bereinigt";
inline constexpr const char* partChecked = "geprüft";
inline constexpr const char* partSkipped = "übersprungen";
inline constexpr const char* partFailed = "Fehler";
inline constexpr const char* stoppedRest = "Die übrigen Dateien wurden nicht verändert.";
inline constexpr const char* reasonsInLog = "Die Gründe stehen auch in der Logdatei: ";

// A worker crash, and the box after a crash of the whole program, which
// names the log file after this text.
inline constexpr const char* crashTitle = "Fehler";
inline constexpr const char* crashDetail = "Unerwarteter Abbruch. Details stehen in der Logdatei.";
inline constexpr const char* crashBox = "Brisdal ist abgestürzt.\n\nDetails stehen in:\n";

// The pickers: the titles of their failure lines, the dialogs' own titles,
// the name of the dialog's filter.
inline constexpr const char* filesPickTitle = "Dateiauswahl";
inline constexpr const char* dirPickTitle = "Ordnerauswahl";
inline constexpr const char* pickFailed = "Konnte den Auswahldialog nicht öffnen.";
inline constexpr const char* filesDialogTitle = "Bilder wählen";
inline constexpr const char* dirDialogTitle = "Ordner wählen";
inline constexpr const char* filterName = "Fotos und Videos";

// The entry in Explorer's "Senden an" menu.
inline constexpr const char* sendTo = "Im Explorer-Menü \xE2\x80\x9ESenden an\xE2\x80\x9C anbieten";
inline constexpr const char* sendToTitle = "Senden an";
inline constexpr const char* sendToAddFailed =
    "Konnte Brisdal nicht ins Menü \xE2\x80\x9ESenden an\xE2\x80\x9C aufnehmen.";
inline constexpr const char* sendToRemoveFailed =
    "Konnte Brisdal nicht aus dem Menü \xE2\x80\x9ESenden an\xE2\x80\x9C entfernen.";

}  // namespace brisdal::text
