#pragma once
// Everything the window says, in one place: what a reader of the window
// meets, word for word, is read and changed here.

namespace brisdal::gui::text {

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

// A worker crash.
inline constexpr const char* crashTitle = "Fehler";
inline constexpr const char* crashDetail = "Unerwarteter Abbruch. Details stehen in der Logdatei.";

// The pickers.
inline constexpr const char* filesPickTitle = "Dateiauswahl";
inline constexpr const char* dirPickTitle = "Ordnerauswahl";
inline constexpr const char* pickFailed = "Konnte den Auswahldialog nicht öffnen.";

// The entry in Explorer's "Senden an" menu.
inline constexpr const char* sendTo = "Im Explorer-Menü \xE2\x80\x9ESenden an\xE2\x80\x9C anbieten";
inline constexpr const char* sendToTitle = "Senden an";
inline constexpr const char* sendToAddFailed = "Konnte Brisdal nicht ins Menü \xE2\x80\x9ESenden an\xE2\x80\x9C aufnehmen.";
inline constexpr const char* sendToRemoveFailed = "Konnte Brisdal nicht aus dem Menü \xE2\x80\x9ESenden an\xE2\x80\x9C entfernen.";

}  // namespace brisdal::gui::text
