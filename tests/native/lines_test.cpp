// What the result list makes of its lines: the count, the summaries, the
// trimming that keeps failures in sight, and names that tell files apart.
#include "gui/lines.h"

#include <algorithm>

#include <gtest/gtest.h>

namespace g = brisdal::gui;
using brisdal::clean::Outcome;

namespace {

// Each count is grouped in threes from the right with dots, so 1234567 becomes "1.234.567" and
// 1000 becomes "1.000". The progress text joins two grouped counts with "von".
TEST(Lines, CountsAreGroupedTheGermanWay) {
    struct row {
        size_t n;
        const char* text;
    } rows[] = {{0, "0"},        {7, "7"},          {999, "999"},        {1000, "1.000"},
                {1234, "1.234"}, {40000, "40.000"}, {999999, "999.999"}, {1234567, "1.234.567"}};
    // Streaming r.n names the failing row in the message.
    for (const auto& r : rows) EXPECT_EQ(g::germanCount(r.n), r.text) << r.n;
    EXPECT_EQ(g::progressText(1234, 4000), "1.234 von 4.000");
}

// Builds a tally by adding each outcome the given number of times, so a row can state its counts
// directly.
g::batchTally tally(size_t cleaned, size_t checked, size_t skipped, size_t failed) {
    g::batchTally t;
    for (size_t i = 0; i < cleaned; ++i) t.add(Outcome::cleaned);
    for (size_t i = 0; i < checked; ++i) t.add(Outcome::checked);
    for (size_t i = 0; i < skipped; ++i) t.add(Outcome::skipped);
    for (size_t i = 0; i < failed; ++i) t.add(Outcome::failed);
    return t;
}

// The expected titles list the nonzero outcomes in the fixed order bereinigt, geprüft,
// übersprungen, Fehler, and use the singular "Datei" only for a total of 1. The log hint appears
// only when something was skipped or failed. A stopped batch is reported as "nach N von total",
// where N is the sum of the tally: 1233 + 1 gives "1.234 von 4.000". With a total of 0 it is just
// "nach 0 Dateien".
TEST(Lines, SummaryNamesOnlyTheOutcomesThatOccur) {
    const std::string log = "C:\\Users\\anna\\AppData\\Local\\Brisdal\\log.txt";
    const std::string why = "Die Gründe stehen auch in der Logdatei: " + log;
    struct row {
        g::batchTally t;
        bool stopped;
        size_t total;
        const char* title;
        std::string detail;
    } rows[] = {
        {tally(1999, 0, 0, 1), false, 2000, "2.000 Dateien: 1.999 bereinigt, 1 Fehler", why},
        {tally(1, 0, 0, 0), false, 1, "1 Datei: 1 bereinigt", ""},
        {tally(0, 12, 0, 0), false, 12, "12 Dateien: 12 geprüft", ""},
        {tally(3, 0, 2, 0), false, 5, "5 Dateien: 3 bereinigt, 2 übersprungen", why},
        {tally(0, 0, 0, 0), false, 0, "0 Dateien", ""},
        {tally(1, 1, 1, 1), false, 4, "4 Dateien: 1 bereinigt, 1 geprüft, 1 übersprungen, 1 Fehler", why},
        {tally(1233, 0, 0, 1), true, 4000, "Abgebrochen nach 1.234 von 4.000 Dateien: 1.233 bereinigt, 1 Fehler",
         "Die übrigen Dateien wurden nicht verändert. " + why},
        {tally(0, 0, 0, 0), true, 0, "Abgebrochen nach 0 Dateien", "Die übrigen Dateien wurden nicht verändert."},
    };
    for (const auto& r : rows) {
        // The arguments are the tally, whether the batch was stopped, the planned total, and the
        // log path used in the hint.
        g::logLine l = g::summaryLine(r.t, r.stopped, r.total, log);
        EXPECT_EQ(l.title, r.title);
        EXPECT_EQ(l.detail, r.detail) << r.title;
        EXPECT_EQ(l.kind, g::lineKind::summary);
    }
}

// Every line gets the detail "d" and the given batch; batch 0 is used below for a line of no
// batch.
g::logLine ln(std::string title, g::lineKind kind, uint64_t batch) {
    g::logLine l{std::move(title), "d", kind};
    l.batch = batch;
    return l;
}

// Reduces lines to their titles so whole lists can be compared at once.
std::vector<std::string> titles(const std::vector<g::logLine>& lines) {
    std::vector<std::string> out;
    for (const auto& l : lines) out.push_back(l.title);
    return out;
}

// A folder of 2,000 photos with one broken file among them: once trimmed
// the failure, and the batch's summary, are still there.
TEST(Lines, TrimmingDropsSuccessesFirstAndKeepsEachBatchWithItsSummary) {
    // Trimming after every push, as the list would be trimmed while a batch runs, with a limit of
    // 400 lines, a hard bound of 4000, and batch 1 running.
    std::vector<g::logLine> lines;
    for (int i = 0; i < 2000; ++i) {
        lines.push_back(ln("bild" + std::to_string(i), i == 17 ? g::lineKind::failed : g::lineKind::cleaned, 1));
        g::trimLines(lines, 400, 4000, 1);
    }
    lines.push_back(ln("summary 1", g::lineKind::summary, 1));
    g::trimLines(lines, 400, 4000, 1);
    ASSERT_EQ(lines.size(), 400u);
    EXPECT_EQ(lines.front().title, "bild17") << "the failure stays, oldest of all";
    // Worked count: before the summary, the list holds bild17 plus bild1601 to bild1999, which is
    // 400 lines. The summary makes 401, so the oldest success, bild1601, goes.
    EXPECT_EQ(lines[1].title, "bild1602");
    EXPECT_EQ(lines.back().title, "summary 1");

    // Later batches push out the successes of the older ones; the refused,
    // failed and summary lines stay, in their order.
    std::vector<g::logLine> more = {ln("a", g::lineKind::checked, 0), ln("übersprungen", g::lineKind::skipped, 2),
                                    ln("x", g::lineKind::cleaned, 2), ln("summary 2", g::lineKind::summary, 2)};
    // Each push makes 401 lines and drops one more old success, bild1602 to bild1605 in turn, so
    // the count stays 400.
    for (auto& l : more) {
        lines.push_back(l);
        g::trimLines(lines, 400, 4000, 2);
    }
    ASSERT_EQ(lines.size(), 400u);
    EXPECT_EQ(lines.front().title, "bild17");
    std::vector<std::string> now = titles(lines);
    // Counting rather than finding also catches a summary that was kept twice.
    EXPECT_EQ(std::count(now.begin(), now.end(), "summary 1"), 1);
    EXPECT_EQ(lines.back().title, "summary 2");

    // Nothing successful left: whole batches go, oldest first, never the
    // running one; a line of no batch counts as one.
    std::vector<g::logLine> full = {ln("dialog", g::lineKind::failed, 0), ln("e1", g::lineKind::failed, 1),
                                    ln("s1", g::lineKind::summary, 1),    ln("e2", g::lineKind::skipped, 2),
                                    ln("s2", g::lineKind::summary, 2),    ln("e3", g::lineKind::failed, 3),
                                    ln("e3b", g::lineKind::failed, 3)};
    // No success is left in seven lines over a limit of 3. The lone dialog line goes first as its
    // own batch, then batch 1 (e1, s1), then batch 2 (e2, s2), leaving the two lines of running
    // batch 3.
    g::trimLines(full, 3, 100, 3);
    EXPECT_EQ(titles(full), (std::vector<std::string>{"e3", "e3b"})) << "down to the running batch";
    std::vector<g::logLine> done = {ln("e1", g::lineKind::failed, 1), ln("s1", g::lineKind::summary, 1),
                                    ln("e2", g::lineKind::failed, 2), ln("s2", g::lineKind::summary, 2)};
    // Four lines over a limit of 3: batch 1 leaves as a pair even though one line would do, and
    // trimming then stops at two lines.
    g::trimLines(done, 3, 100, 0);
    EXPECT_EQ(titles(done), (std::vector<std::string>{"e2", "s2"}));

    // A running batch of nothing but failures is bounded still.
    std::vector<g::logLine> broken;
    for (int i = 0; i < 12; ++i) broken.push_back(ln("e" + std::to_string(i), g::lineKind::failed, 5));
    // Nothing can go but lines of running batch 5, so the oldest, e0 and e1, are cut to meet the
    // bound of 10 rather than the limit of 4.
    g::trimLines(broken, 4, 10, 5);
    ASSERT_EQ(broken.size(), 10u);
    EXPECT_EQ(broken.front().title, "e2");
}

g::logLine file(std::string path, std::string root) {
    g::logLine l;
    // find_last_of covers both separators; if neither occurs, npos + 1 wraps to 0 and the whole
    // path is the title.
    l.title = path.substr(path.find_last_of("\\/") + 1);
    l.path = std::move(path);
    l.root = std::move(root);
    l.kind = g::lineKind::cleaned;
    return l;
}

// Names that occur once stay bare. Clashing names show their path from the dropped folder's
// parent, or the parent folder of a file dropped on its own. Names that still clash show the full
// path. Paths differing only in case count as one file.
TEST(Lines, SameNamesShowTheirFolder) {
    std::vector<g::logLine> lines = {
        // A dropped folder with the same name in two subfolders.
        file("C:\\Fotos\\Urlaub\\IMG_0001.jpg", "C:\\Fotos"),
        file("C:\\Fotos\\Feier\\IMG_0001.jpg", "C:\\Fotos"),
        // Two files dropped on their own, from two folders.
        file("D:\\Kamera\\DSC_1.jpg", "D:\\Kamera\\DSC_1.jpg"),
        file("E:\\Handy\\DSC_1.jpg", "E:\\Handy\\DSC_1.jpg"),
        // The same relative name under two dropped folders: the full paths.
        file("C:\\a\\Bilder\\x.png", "C:\\a\\Bilder"),
        file("C:\\b\\Bilder\\x.png", "C:\\b\\Bilder"),
        // A name met once, and one file met twice (two batches), keep the name.
        file("C:\\Fotos\\einmal.jpg", "C:\\Fotos"),
        file("C:\\Fotos\\zweimal.jpg", "C:\\Fotos"),
        file("C:\\FOTOS\\zweimal.jpg", "C:\\FOTOS\\zweimal.jpg"),
    };
    // Lines with no path keep their title even when repeated.
    lines.push_back(g::logLine{"Dateiauswahl", "Konnte den Auswahldialog nicht öffnen.", g::lineKind::failed});
    lines.push_back(g::logLine{"Dateiauswahl", "Konnte den Auswahldialog nicht öffnen.", g::lineKind::failed});
    EXPECT_EQ(g::shownTitles(lines), (std::vector<std::string>{
                                         "Fotos\\Urlaub\\IMG_0001.jpg",
                                         "Fotos\\Feier\\IMG_0001.jpg",
                                         "Kamera\\DSC_1.jpg",
                                         "Handy\\DSC_1.jpg",
                                         "C:\\a\\Bilder\\x.png",
                                         "C:\\b\\Bilder\\x.png",
                                         "einmal.jpg",
                                         "zweimal.jpg",
                                         "zweimal.jpg",
                                         "Dateiauswahl",
                                         "Dateiauswahl",
                                     }));
}

TEST(Lines, CopiedAsTheCommandLinePrintsIt) {
    g::logLine l{"IMG_0001.jpg", "keine gültige JPEG-Datei", g::lineKind::failed};
    // The shown title and the detail are joined by a spaced em dash; an empty detail leaves the
    // title alone.
    EXPECT_EQ(g::copyText(l, "Urlaub\\IMG_0001.jpg"), "Urlaub\\IMG_0001.jpg — keine gültige JPEG-Datei");
    g::logLine sum{"1 Datei: 1 bereinigt", "", g::lineKind::summary};
    EXPECT_EQ(g::copyText(sum, sum.title), "1 Datei: 1 bereinigt");
}

// The nearest batch entry that holds the path at a folder boundary wins, matched regardless of
// case. A trailing separator is dropped except on a drive root. "C:\Fotos2" does not count as
// inside "C:\Fotos".
TEST(Lines, RootIsTheBatchPathHoldingTheFile) {
    std::vector<std::string> batch = {"C:\\Fotos", "C:\\Fotos\\Feier\\", "D:\\bild.jpg", "E:\\"};
    EXPECT_EQ(g::rootOf("C:\\Fotos\\Urlaub\\a.jpg", batch), "C:\\Fotos");
    EXPECT_EQ(g::rootOf("c:\\fotos\\feier\\b.jpg", batch), "C:\\Fotos\\Feier") << "the nearest, in any case";
    EXPECT_EQ(g::rootOf("D:\\bild.jpg", batch), "D:\\bild.jpg");
    EXPECT_EQ(g::rootOf("C:\\Fotos2\\c.jpg", batch), "");
    EXPECT_EQ(g::rootOf("E:\\x\\y.jpg", batch), "E:\\");
}

}  // namespace
