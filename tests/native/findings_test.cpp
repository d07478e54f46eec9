/*
 * Tests that turn findings into German labels and sentences, reduce paths to Windows-style base
 * names, and join a result's name and message into one line. Each test runs a table of cases or a
 * series of expectations against one function. Failures are tagged with the case name or input.
 */
#include <gtest/gtest.h>

#include "core/path.h"
#include "pipeline/report.h"

using namespace brisdal::clean;
using brisdal::baseName;

TEST(Labels, OrderAndFallback) {
    struct Case {
        const char* name;
        findings f;
        std::vector<std::string> want;
    };
    // anyMetadata alone yields only the general fallback label "Aufnahmeeinstellungen".
    findings onlyAny;
    onlyAny.anyMetadata = true;
    // Orientation and colour profile add no label, so this case expects an empty list.
    findings onlyOrient;
    onlyOrient.orientation = 6;
    onlyOrient.colorProfile = true;
    findings gpsAndOther;
    gpsAndOther.gps = true;
    gpsAndOther.otherExif = true;
    findings trailerComment;
    trailerComment.trailer = true;
    trailerComment.comment = true;
    // Nineteen flags give seventeen labels. otherExif and anyMetadata map only to the fallback,
    // which any other label suppresses, as gpsAndOther shows.
    findings all;
    all.gps = all.camera = all.serial = all.lens = all.owner = all.software = all.timestamp = all.thumbnail =
        all.makerNotes = all.uniqueID = all.xmp = all.iptc = all.credentials = all.comment = all.caption =
            all.otherExif = all.padding = all.trailer = all.anyMetadata = true;
    const Case cases[] = {
        {"empty", findings{}, {}},
        {"anyMetadataFallsBack", onlyAny, {"Aufnahmeeinstellungen"}},
        {"orientationAndProfileHaveNoLabel", onlyOrient, {}},
        {"otherLabelSuppressesFallback", gpsAndOther, {"GPS-Standort"}},
        {"trailerComesLast", trailerComment, {"Kommentar", "versteckte Daten am Dateiende"}},
        {"allInOrder",
         all,
         {"GPS-Standort", "Kameramodell", "Seriennummer", "Objektivdaten", "Besitzername", "Software", "Zeitstempel",
          "Vorschaubild", "Herstellerdaten", "Eindeutige Bildkennung", "XMP-Daten", "IPTC-Daten", "Inhaltsnachweise",
          "Kommentar", "Bildtext", "versteckte Daten", "versteckte Daten am Dateiende"}},
    };
    // The case name is streamed into the failure message, so a failing row can be identified.
    for (const auto& c : cases) EXPECT_EQ(labels(c.f), c.want) << c.name;
}

TEST(Describe, Sentences) {
    findings a;
    a.gps = a.camera = a.timestamp = true;
    a.orientation = 6;
    a.colorProfile = true;
    findings b;
    b.otherExif = true;
    findings c;
    c.gps = c.xmp = true;
    c.orientation = 3;
    findings d;
    findings e;
    e.orientation = 1;
    findings f;
    f.colorProfile = true;
    findings g;
    g.xmp = true;
    g.colorProfile = true;
    g.hdr = true;
    // A non-empty path with false reads as a written copy: "entfernt", its base name after
    // "Gespeichert als", and kept orientation and profile as "beibehalten".
    EXPECT_EQ(describe("C:\\Bilder\\urlaub_clean.jpg", false, a),
              "entfernt: GPS-Standort, Kameramodell, Zeitstempel. Ausrichtung beibehalten. Farbprofil beibehalten. "
              "Gespeichert als urlaub_clean.jpg");
    // With true, only otherExif set still gives the fallback label, and the sentence ends
    // "Original ersetzt" instead of naming the copy.
    EXPECT_EQ(describe("bild.jpg", true, b), "entfernt: Aufnahmeeinstellungen. Original ersetzt");
    // With an empty path and false, nothing was written, so findings read "enthalten" and kept
    // items "vorhanden".
    EXPECT_EQ(describe("", false, c), "enthalten: GPS-Standort, XMP-Daten. Ausrichtung vorhanden");
    EXPECT_EQ(describe("/tmp/bild_clean.png", false, d),
              "keine sensiblen Metadaten gefunden. Gespeichert als bild_clean.png");
    // Orientation 1 draws no sentence, unlike 6 and 3 above.
    EXPECT_EQ(describe("", false, e), "keine sensiblen Metadaten gefunden");
    EXPECT_EQ(describe("", false, f), "keine sensiblen Metadaten gefunden. Farbprofil vorhanden");
    EXPECT_EQ(describe("C:\\fotos\\pxl.jpg", true, g),
              "entfernt: XMP-Daten. Farbprofil beibehalten. HDR beibehalten. Original ersetzt");
    EXPECT_EQ(describe("", false, g), "enthalten: XMP-Daten. Farbprofil vorhanden. HDR vorhanden");
}

TEST(BaseName, WindowsRules) {
    // Trailing separators are dropped. A drive or UNC share with nothing after it gives a
    // backslash, and an empty path gives a dot.
    const std::pair<const char*, const char*> cases[] = {
        {"", "."},
        {"C:\\Users\\a\\urlaub.jpg", "urlaub.jpg"},
        {"C:/Users/a/urlaub.jpg", "urlaub.jpg"},
        {"ordner\\", "ordner"},
        {"a/b//", "b"},
        {"C:\\", "\\"},
        {"C:", "\\"},
        {"\\\\server\\share", "\\"},
        {"\\\\server\\share\\x.png", "x.png"},
        {"C:bild.jpg", "bild.jpg"},
        {"Überfahrt München 🌄.jpg", "Überfahrt München 🌄.jpg"},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(baseName(in), want) << in;
}

TEST(ResultLine, NameDashMessage) {
    Result r;
    r.Input = "D:\\Fotos\\urlaub.jpg";
    r.Message = "keine sensiblen Metadaten gefunden";
    // Name and message are joined by a UTF-8 em dash with a space on each side.
    EXPECT_EQ(r.Line(), "urlaub.jpg \xE2\x80\x94 keine sensiblen Metadaten gefunden");
    r.Message.clear();
    // With an empty message, the dash is left out too.
    EXPECT_EQ(r.Line(), "urlaub.jpg");
    r.Input = "";
    EXPECT_EQ(r.Line(), "");
    // The name goes through the same base-name rules, so the trailing slash is dropped.
    r.Input = "fotos/";
    r.Message = "x";
    EXPECT_EQ(r.Line(), "fotos \xE2\x80\x94 x");
}

// A name holding a line feed or another control character gives one line
// still, in the name and where the message names the copy; other characters,
// a non-breaking space too, are shown as they are.
TEST(ResultLine, ControlCharactersInNamesAreEscaped) {
    const struct {
        const char* name;
        const char* shown;
    } cases[] = {
        {"a\nb.jpg", "a\\nb"},
        {"a\r\tb.jpg", "a\\r\\tb"},
        {"\x1b[31mrot.jpg", "\\x1b[31mrot"},
        {"del\x7f.jpg", "del\\x7f"},
        {"nel\xC2\x85.jpg", "nel\\u0085"},
        {"\xC2\xA0"
         "caf\xC3\xA9 \xE2\x80\xA6.jpg",
         "\xC2\xA0"
         "caf\xC3\xA9 \xE2\x80\xA6"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string stem = std::string(c.name);
        // Cutting the four bytes of ".jpg" gives the stem, which the message names as the copy
        // "stem_clean.jpg".
        stem.resize(stem.size() - 4);
        Result r;
        r.Input = "/fotos/" + std::string(c.name);
        r.Message = "entfernt: GPS-Standort. Gespeichert als " + stem + "_clean.jpg";
        const std::string shown = c.shown;
        // Both the name and the copy's name inside the message are escaped the same way.
        EXPECT_EQ(r.Line(),
                  shown + ".jpg \xE2\x80\x94 entfernt: GPS-Standort. Gespeichert als " + shown + "_clean.jpg");
        // No raw line feed survives anywhere in the line.
        EXPECT_EQ(r.Line().find('\n'), std::string::npos);
    }
}
