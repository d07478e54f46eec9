// The diagnostic log: location, record form, rotation.
#include "gui/log.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "log_fixture.h"
#include "platform/logfile.h"

namespace fs = std::filesystem;
namespace lf = brisdal::toolkit::logfile;
using brisdal::gui::Logf;

namespace {

std::string slurp(const fs::path& p) {
    // Reading in binary keeps the byte counts that the rotation and record checks compare against
    // exact.
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

class LogTest : public LocalAppDataTest {
protected:
    std::filesystem::path log() { return logFile(); }
};

TEST(LogLocation, FallsBackFromAppDataToCacheToTemp) {
    int asked = 0;
    // Each call yields a function that counts how often it is asked; v is captured by value
    // because the parameter ends with the call to cache.
    auto cache = [&](std::string v) {
        return [&asked, v] {
            ++asked;
            return v;
        };
    };
    auto tmp = [] { return std::string("/tmp"); };
    EXPECT_EQ(lf::baseDir("/appdata", cache("/cache"), tmp), "/appdata");
    EXPECT_EQ(asked, 0) << "the cache folder is not asked for when LOCALAPPDATA is set";
    EXPECT_EQ(lf::baseDir("", cache("/cache"), tmp), "/cache");
    // An empty cache folder falls through to the temporary folder.
    EXPECT_EQ(lf::baseDir("", cache(""), tmp), "/tmp");
}

TEST_F(LogTest, UnsetAppDataUsesCacheFolder) {
    unsetenv("LOCALAPPDATA");
    setenv("XDG_CACHE_HOME", (dir / "cache").c_str(), 1);
    EXPECT_EQ(brisdal::gui::LogPath(), (dir / "cache" / "Brisdal" / "log.txt").string());
    // Asking for the path also creates the Brisdal folder.
    EXPECT_TRUE(fs::is_directory(dir / "cache" / "Brisdal"));
    unsetenv("XDG_CACHE_HOME");
}

TEST_F(LogTest, RecordIsStampSpaceMessageLineFeed) {
    std::string path = brisdal::gui::LogPath();
    EXPECT_EQ(path, log().string());
    // Masking with perms::all ignores special bits: the folder is owner-only, while the file below
    // is readable by all.
    EXPECT_EQ(fs::status(dir / "Brisdal").permissions() & fs::perms::all, fs::perms::owner_all);
    Logf("worker ready");
    Logf("trace frame %d size=%dx%d", 1, 1040, 1400);
    // The message is not escaped, so one record may span several lines.
    Logf("stack:\nline two\n  line three");  // written unchanged
    std::string text = slurp(log());
    std::regex want(
        "\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d worker ready\n"
        "\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d trace frame 1 size=1040x1400\n"
        "\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d stack:\nline two\n  line three\n");
    EXPECT_TRUE(std::regex_match(text, want)) << text;
    EXPECT_EQ(fs::status(log()).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
}

TEST(LogRecord, StampIsLocalTimeZeroPadded) {
    // The stamp uses local time, so setting TZ to UTC and calling tzset makes the expected text
    // fixed; both are undone afterwards.
    setenv("TZ", "UTC", 1);
    tzset();
    EXPECT_EQ(lf::stamp(1709283907), "2024-03-01 09:05:07");
    EXPECT_EQ(lf::record(1709283907, "x"), "2024-03-01 09:05:07 x\n");
    unsetenv("TZ");
    tzset();
}

TEST_F(LogTest, RotatesAtExactly256KiB) {
    for (int64_t size : {brisdal::gui::logRotateSize - 1, brisdal::gui::logRotateSize}) {
        fs::remove_all(dir / "Brisdal");
        fs::create_directories(dir / "Brisdal");
        // A prior .old file shows whether rotation replaced it.
        std::ofstream(log().string() + ".old") << "older generation\n";
        std::ofstream(log(), std::ios::binary) << std::string(static_cast<size_t>(size), 'a');
        Logf("next");
        std::string now = slurp(log());
        std::string old = slurp(log().string() + ".old");
        if (size < brisdal::gui::logRotateSize) {
            // The record adds 25 bytes: a 19-character stamp, a space, "next" and the line feed.
            EXPECT_EQ(now.size(), static_cast<size_t>(size) + 25) << "appended at 262,143 bytes";
            EXPECT_EQ(old, "older generation\n");
        } else {
            // A file already at the rotation size is moved to .old before the record is written.
            EXPECT_EQ(now.size(), 25u) << "a new log.txt starts";
            EXPECT_EQ(old.size(), static_cast<size_t>(size)) << "the full file replaced the older generation";
        }
    }
}

TEST_F(LogTest, UnwritableFolderLosesRecordQuietly) {
    fs::path blocker = dir / "file";
    std::ofstream(blocker) << "x";
    // With LOCALAPPDATA naming a regular file, the Brisdal folder cannot be made under it.
    setenv("LOCALAPPDATA", blocker.c_str(), 1);
    Logf("lost");  // must neither throw nor crash
    EXPECT_FALSE(fs::exists(blocker / "Brisdal"));
}

TEST_F(LogTest, ConcurrentRecordsNeverInterleave) {
    std::vector<std::thread> ts;
    for (int t = 0; t < 4; ++t)
        ts.emplace_back([t] {
            std::string body(300, static_cast<char>('a' + t));
            for (int i = 0; i < 50; ++i) Logf("%s", body.c_str());
        });
    for (auto& th : ts) th.join();
    std::istringstream in(slurp(log()));
    int lines = 0;
    for (std::string line; std::getline(in, line); ++lines) {
        ASSERT_EQ(line.size(), 20u + 300u);
        // Every byte after the 20-character prefix must match the first body byte, so any mixing
        // of two threads' records shows. The 200 lines of 320 bytes stay well under the rotation
        // size.
        EXPECT_EQ(line.find_first_not_of(line[20], 20), std::string::npos);
    }
    EXPECT_EQ(lines, 200);
}

}  // namespace
