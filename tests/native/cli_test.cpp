/*
 * Tests the command-line front end by calling cli::Run with two sinks that collect standard output
 * and error. The tests check the help text's exact shape, option parsing and exit codes, one
 * result line per path (also for names with dashes, line feeds or escapes), and the helpers
 * selectsCommandLine, simpleLower and splitCommandLine. Tests that need files write them into a
 * temporary directory named with the process id and remove it at the end.
 */
#include "cli/cli.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "cli/cmdline.h"
#include "core/text.h"

using namespace brisdal;

namespace {

// The exit code and everything written to each stream, in write order.
struct Outcome {
    int code;
    std::string out, err;
};

Outcome run(std::vector<std::string> args) {
    Outcome r;
    r.code = cli::Run(
        args, [&](std::string_view s) { r.out += s; }, [&](std::string_view s) { r.err += s; });
    return r;
}

}  // namespace

TEST(Cli, HelpTextIsExact) {
    std::string h = cli::kHelpText;
    // Byte count, line count and UTF-16 length are pinned together. The gap of 8 between 599 bytes
    // and 591 units is the extra bytes that non-ASCII characters take in UTF-8.
    EXPECT_EQ(h.size(), 599u);
    EXPECT_EQ(std::count(h.begin(), h.end(), '\n'), 16);
    EXPECT_EQ(utf8To16(h).size(), 591u);
    // Descriptions start at the 22nd character.
    EXPECT_NE(h.find("\n  --hilfe            diese Hilfe\n"), std::string::npos);
}

TEST(Cli, OptionsAndExitCodes) {
    struct Case {
        std::vector<std::string> args;
        int code;
        bool helpOnOut, helpOnErr;
        const char* errPrefix;
    };
    // Help alone on stdout exits 0, and so does help with a path, which is then ignored. No path,
    // or only --cli, prints help and exits 2. Options match regardless of case, as "--CLI --HILFE"
    // shows. An unknown option puts its message and then the help on stderr with code 2, even next
    // to --hilfe and in either order.
    const Case cases[] = {
        {{}, 2, true, false, ""},
        {{"--cli"}, 2, true, false, ""},
        {{"-C"}, 2, true, false, ""},
        {{"/?"}, 0, true, false, ""},
        {{"--CLI", "--HILFE"}, 0, true, false, ""},
        {{"--hilfe", "bild.jpg"}, 0, true, false, ""},
        {{"--PRÜFEN", "--Überschreiben"}, 2, true, false, ""},
        {{"--hilfe", "--Falsch"}, 2, false, true, "Unbekannte Option: --Falsch\n\n"},
        {{"-"}, 2, false, true, "Unbekannte Option: -\n\n"},
        {{"--check=yes", "x.jpg"}, 2, false, true, "Unbekannte Option: --check=yes\n\n"},
        {{"-x", "--hilfe"}, 2, false, true, "Unbekannte Option: -x\n\n"},
    };
    for (const auto& c : cases) {
        Outcome r = run(c.args);
        std::string label = ::testing::PrintToString(c.args);
        EXPECT_EQ(r.code, c.code) << label;
        EXPECT_EQ(r.out == cli::kHelpText, c.helpOnOut) << label;
        if (c.helpOnErr) {
            EXPECT_EQ(r.err, std::string(c.errPrefix) + cli::kHelpText) << label;
        } else {
            EXPECT_EQ(r.err, "") << label;
        }
    }
}

TEST(Cli, ResultsAndExitCode) {
    namespace fs = std::filesystem;
    fs::path d = fs::temp_directory_path() / ("brisdal-cli-" + std::to_string(getpid()));
    fs::create_directories(d);
    std::ofstream(d / "n.txt") << "x";
    // Options and paths may be mixed. A missing file and an unsupported format each give one line
    // with the base name, and the missing file makes the code 1.
    Outcome r = run({"--prüfen", (d / "fehlt.jpg").string(), "--cli", (d / "n.txt").string()});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out,
              "fehlt.jpg \xE2\x80\x94 Datei wurde nicht gefunden und nicht verändert\n"
              "n.txt \xE2\x80\x94 dieses Format wird nicht unterstützt und wurde nicht verändert\n");
    // An unsupported file alone leaves the exit code at 0.
    Outcome skipped = run({"--cli", (d / "n.txt").string()});
    EXPECT_EQ(skipped.code, 0);  // "übersprungen" does not change the code
    fs::remove_all(d);
}

// "--" ends the options: a name that begins with "-" is then a path, as is
// a second "--". A name holding a line feed or an escape character still
// gives one line.
TEST(Cli, OddNamesGiveOneLineEach) {
    namespace fs = std::filesystem;
    fs::path d = fs::temp_directory_path() / ("brisdal-cli-odd-" + std::to_string(getpid()));
    fs::create_directories(d);
    for (const char* n : {"-x.jpg", "a\nb.jpg", "\x1b[2J.png"}) std::ofstream(d / n) << "x";
    const fs::path was = fs::current_path();
    // Relative names are resolved in the temporary directory. The old directory is restored before
    // the checks, because EXPECT does not stop the test and later steps and tests use the working
    // directory.
    fs::current_path(d);
    Outcome r = run({"--prüfen", "--", "-x.jpg", "--", "--hilfe", "a\nb.jpg", "\x1b[2J.png"});
    fs::current_path(was);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err, "");
    // Line feed and escape are printed as \n and \x1b, so each name stays on one line. The
    // one-byte files exist but are not valid JPEG or PNG.
    EXPECT_EQ(r.out,
              "-- \xE2\x80\x94 Datei wurde nicht gefunden und nicht verändert\n"
              "--hilfe \xE2\x80\x94 Datei wurde nicht gefunden und nicht verändert\n"
              "-x.jpg \xE2\x80\x94 keine gültige JPEG-Datei\n"
              "a\\nb.jpg \xE2\x80\x94 keine gültige JPEG-Datei\n"
              "\\x1b[2J.png \xE2\x80\x94 keine gültige PNG-Datei\n");
    // "--" alone names no path.
    EXPECT_EQ(run({"--"}).code, 2);
    fs::remove_all(d);
}

TEST(Cli, SelectsCommandLine) {
    EXPECT_TRUE(cli::selectsCommandLine("/?"));
    EXPECT_TRUE(cli::selectsCommandLine("-"));
    EXPECT_TRUE(cli::selectsCommandLine("--cli"));
    EXPECT_FALSE(cli::selectsCommandLine("/h"));
    EXPECT_FALSE(cli::selectsCommandLine(""));
    EXPECT_FALSE(cli::selectsCommandLine("bild.jpg"));
}

TEST(SimpleLower, UnicodeSimpleMapping) {
    EXPECT_EQ(simpleLower("--PRÜFEN"), "--prüfen");
    EXPECT_EQ(simpleLower("--ÜBERSCHREIBEN"), "--überschreiben");
    // A simple mapping with no context, so a final capital sigma still becomes σ, not ς.
    EXPECT_EQ(simpleLower("ÄÖÜẞ ΣΑΣ ДОМ"), "äöüß σασ дом");
    EXPECT_EQ(simpleLower(std::string("A\xFF"
                                      "B")),
              std::string("a\xFF"
                          "b"));  // invalid bytes kept
    // Non-ASCII capitals that lower to ASCII letters, between and at the ends
    // of ASCII runs longer than a word; a sequence cut off at the end is kept.
    EXPECT_EQ(simpleLower("\xE2\x84\xAA"
                          "ELVIN-ABCDEFGHIJ\xC4\xB0"
                          "KLMNOPQRSTUVWXYZ"
                          "\xE2\x84\xAA"),
              "kelvin-abcdefghijiklmnopqrstuvwxyzk");
    EXPECT_EQ(simpleLower("ABCDEFGHIJKLMNOP\xE2\x84"), "abcdefghijklmnop\xE2\x84");
}

TEST(CommandLine, RuntimeSplittingRules) {
    struct Case {
        const char* line;
        std::vector<std::string> want;
    };
    // Windows rules apply. Backslashes are literal unless a quote follows. Two backslashes before
    // a quote give one backslash and the quote toggles; an odd count gives a literal quote. A
    // doubled quote inside quotes gives one quote. An empty quoted pair gives an empty argument,
    // "*.jpg" is left as it is, and trailing blanks add nothing.
    const Case cases[] = {
        {R"(C:\Programme\Brisdal.exe --cli a.jpg)", {R"(C:\Programme\Brisdal.exe)", "--cli", "a.jpg"}},
        {R"("C:\Pro gramme\Brisdal.exe" "a b.jpg")", {R"(C:\Pro gramme\Brisdal.exe)", "a b.jpg"}},
        {R"(x "" y)", {"x", "", "y"}},
        {R"(x a\\b "c\\" d\"e a\\\"b)", {"x", R"(a\\b)", R"(c\)", R"(d"e)", R"(a\"b)"}},
        {R"(x "a""b" *.jpg)", {"x", R"(a"b)", "*.jpg"}},
        {"x\t  y  ", {"x", "y"}},
        {R"(x "C:\Ordner\\")", {"x", R"(C:\Ordner\)"}},
    };
    for (const auto& c : cases) EXPECT_EQ(cli::splitCommandLine(c.line), c.want) << c.line;
}
