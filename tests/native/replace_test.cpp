// Replacing an original: only the file that was read, with its access
// rights, through links to the file itself, and nothing left behind by runs
// that ended.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include "core/path.h"
#include "formats/cleaners.h"
#include "pipeline/files.h"
#include "pipeline/process.h"
#include "platform/fsys.h"

namespace fs = std::filesystem;
using namespace brisdal;
using namespace brisdal::clean;

namespace {

class Replace : public ::testing::Test {
protected:
    void SetUp() override {
        root = fs::temp_directory_path() / ("brisdal-replace-" + std::to_string(getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root);
        fs::create_directories(root);
    }
    void TearDown() override { fs::remove_all(root); }
    std::string p(const std::string& rel) const { return (root / rel).string(); }
    void file(const std::string& rel, const std::string& data) {
        fs::create_directories((root / rel).parent_path());
        std::ofstream(root / rel, std::ios::binary) << data;
    }
    std::string read(const std::string& rel) const {
        std::ifstream f(root / rel, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(f), {});
    }
    // Every entry below the root: name, and the link's target or the contents.
    std::vector<std::string> listing() const {
        std::vector<std::string> out;
        for (const auto& e : fs::recursive_directory_iterator(root)) {
            const std::string rel = e.path().lexically_relative(root).string();
            if (e.is_symlink()) {
                out.push_back(rel + " -> " + fs::read_symlink(e.path()).string());
            } else if (e.is_regular_file()) {
                out.push_back(rel + " = " + read(rel));
            }
        }
        std::sort(out.begin(), out.end());
        return out;
    }
    fs::path root;
};

// Blanks out "gps"; what else it does to the file on disk meanwhile, the
// test decides.
std::function<void(const std::string&)> meanwhile;
CleanOutput blanking(const std::string& path, ByteView in, Bytes room, size_t) {
    if (meanwhile) meanwhile(path);
    std::string t(textOf(in));
    CleanOutput o;
    if (size_t at = t.find("gps"); at != std::string::npos) {
        t.replace(at, 3, "---");
        o.found.gps = true;
    }
    room.assign(t.begin(), t.end());
    o.bytes = std::move(room);
    return o;
}

struct stat statOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
    return st;
}

}  // namespace

// The replaced file keeps the original's mode (read-only too) and owner; a
// copy takes the mode, never wider. A link stays a link and the file it leads
// to (through a chain of links, into another folder) is replaced; a file with
// a second name is refused and keeps its contents under both.
TEST_F(Replace, RightsAndLinks) {
    struct Case {
        const char* name;
        mode_t mode;
    };
    const Case cases[] = {{"privat.jpg", 0600}, {"nur-lesen.jpg", 0444}, {"gruppe.jpg", 0640}, {"setgid.jpg", 02750}};
    const bool root_ = geteuid() == 0;
    for (const Case& c : cases) {
        file(c.name, "gps");
        if (root_) ASSERT_EQ(chown(p(c.name).c_str(), 1234, 5678), 0);  // before the mode: it clears set-id bits
        ASSERT_EQ(chmod(p(c.name).c_str(), c.mode), 0);
    }
    file("echt/foto.jpg", "gps echt");
    fs::create_symlink("echt/foto.jpg", root / "link.jpg");
    fs::create_symlink("link.jpg", root / "kette.jpg");
    file("a.jpg", "gps a");
    fs::create_hard_link(root / "a.jpg", root / "b.jpg");

    // Copies first: the originals are still as made.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto rs = ProcessPathsWith({p(c.name)}, false, false, blanking);
        ASSERT_EQ(rs.size(), 1u);
        ASSERT_EQ(rs[0].Action, Outcome::cleaned);
        const struct stat copy = statOf(rs[0].Output);
        EXPECT_EQ(copy.st_mode & 07777, c.mode & 0777);
        EXPECT_EQ(copy.st_uid, geteuid());
        fs::remove(rs[0].Output);
    }

    std::vector<std::string> args;
    for (const Case& c : cases) args.push_back(p(c.name));
    for (const char* n : {"link.jpg", "a.jpg"}) args.push_back(p(n));
    const auto rs = ProcessPathsWith(args, true, false, blanking);
    ASSERT_EQ(rs.size(), args.size());
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(rs[i].Message, "entfernt: GPS-Standort. Original ersetzt");
        const struct stat st = statOf(p(cases[i].name));
        EXPECT_EQ(st.st_mode & 07777, cases[i].mode);
        if (root_) {
            EXPECT_EQ(st.st_uid, 1234u);
            EXPECT_EQ(st.st_gid, 5678u);
        }
        EXPECT_EQ(read(cases[i].name), "---");
    }
    EXPECT_EQ(rs[4].Message, "entfernt: GPS-Standort. Original ersetzt");
    EXPECT_EQ(rs[5].Action, Outcome::failed);
    EXPECT_EQ(rs[5].Message, "Datei hat mehrere Namen (harte Links) und wurde nicht ersetzt");

    // A chain of links, named alone, leads to the same file.
    file("echt/foto.jpg", "gps wieder");
    EXPECT_EQ(processOneWith(p("kette.jpg"), true, false, blanking).Message,
              "entfernt: GPS-Standort. Original ersetzt");
    std::vector<std::string> want = {"a.jpg = gps a", "b.jpg = gps a", "echt/foto.jpg = --- wieder",
                                     "kette.jpg -> link.jpg", "link.jpg -> echt/foto.jpg"};
    for (const Case& c : cases) want.push_back(std::string(c.name) + " = ---");
    std::sort(want.begin(), want.end());
    EXPECT_EQ(listing(), want);
}

// Another program changes the file between its read and its replacement: the
// file is not replaced, says so, and no scratch file stays. One file alone
// and a file of a batch in flight alike.
TEST_F(Replace, FileChangedMeanwhileIsNotReplaced) {
    struct Change {
        const char* what;
        std::function<void(const std::string&)> apply;
        const char* left;  // the contents then, "" for none
        const char* message;
    };
    const char* changed = "Datei wurde inzwischen geändert und nicht ersetzt";
    const Change changes[] = {
        {"grown", [](const std::string& f) { std::ofstream(f, std::ios::app) << " neu"; }, "gps alt neu", changed},
        {"same size, newer",
         [](const std::string& f) {
             std::fstream(f, std::ios::in | std::ios::out | std::ios::binary) << "GPS";
             struct timespec t[2] = {{0, UTIME_OMIT}, {2000000000, 0}};
             utimensat(AT_FDCWD, f.c_str(), t, 0);
         },
         "GPS alt", changed},
        // Same size, and the modification time set back to what it was: only
        // the change time tells.
        {"same size, same modification time",
         [](const std::string& f) {
             const struct stat before = statOf(f);
             std::fstream(f, std::ios::in | std::ios::out | std::ios::binary) << "GPS";
             struct timespec t[2] = {{0, UTIME_OMIT}, before.st_mtim};
             utimensat(AT_FDCWD, f.c_str(), t, 0);
             EXPECT_EQ(statOf(f).st_mtim.tv_nsec, before.st_mtim.tv_nsec);
             EXPECT_EQ(statOf(f).st_size, before.st_size);
         },
         "GPS alt", changed},
        {"saved as a new file",
         [](const std::string& f) {
             std::ofstream(f + ".neu") << "gps alt";
             fs::rename(f + ".neu", f);
         },
         "gps alt", changed},
        {"removed", [](const std::string& f) { fs::remove(f); }, "", changed},
        {"given a second name", [](const std::string& f) { fs::create_hard_link(f, f + ".zweit"); }, "gps alt",
         "Datei hat mehrere Namen (harte Links) und wurde nicht ersetzt"},
    };
    for (const Change& c : changes) {
        for (bool batch : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (batch ? ", batch" : ", alone"));
            fs::remove_all(root / "f");
            file("f/a.jpg", "gps alt");
            file("f/z.jpg", "gps z");
            const std::string target = p("f/a.jpg");
            meanwhile = [&](const std::string& path) {
                if (path == target) c.apply(path);
            };
            Result r = batch ? ProcessPathsWith({p("f")}, true, false, blanking).at(0)
                             : processOneWith(target, true, false, blanking);
            meanwhile = nullptr;
            EXPECT_EQ(r.Action, Outcome::failed);
            EXPECT_EQ(r.Message, c.message);
            EXPECT_EQ(r.Removed, std::vector<std::string>{"GPS-Standort"});
            std::vector<std::string> want = {"f/z.jpg = " + std::string(batch ? "--- z" : "gps z")};
            if (*c.left) want.push_back("f/a.jpg = " + std::string(c.left));
            if (c.message != changed) want.push_back("f/a.jpg.zweit = gps alt");
            std::sort(want.begin(), want.end());
            EXPECT_EQ(listing(), want);
        }
    }
}

// A folder of the walked tree, or the photo in it, is swapped for a link to
// another folder after the walk: before the photo is read (the batch is told
// of a missing path first, after the walk and before any read) or between its
// read and its replacement. The photo behind the link is never read, written
// or replaced; the result says the file changed, and nothing is left.
TEST_F(Replace, WaySwappedForALinkAfterTheWalkIsNotFollowed) {
    const struct {
        const char* what;
        const char* swapped;  // below the root
        const char* to;       // what the link then leads to
    } swaps[] = {
        {"folder", "baum/sub", "draussen"},
        {"folder above", "baum/sub", "draussen"},
        {"photo", "baum/sub/b.jpg", "draussen/b.jpg"},
    };
    const char* changed = "Datei wurde inzwischen geändert und nicht ersetzt";
    for (const auto& s : swaps) {
        for (bool beforeRead : {true, false}) {
            for (bool overwrite : {true, false}) {
                SCOPED_TRACE(std::string(s.what) + (beforeRead ? ", before the read" : ", after the read") +
                             (overwrite ? ", overwrite" : ", copy"));
                if (!beforeRead && !overwrite) continue;  // a copy is written beside the file it read
                fs::remove_all(root);
                file("baum/a.jpg", "gps a");
                file("baum/sub/b.jpg", "gps innen");
                file("draussen/b.jpg", "gps draussen");
                const bool above = std::string(s.what) == "folder above";
                if (above) {
                    fs::rename(root / "baum/sub", root / "baum/mitte");
                    fs::create_directories(root / "baum/sub");
                    fs::rename(root / "baum/mitte", root / "baum/sub/tief");
                    fs::create_directories(root / "draussen/tief");
                    fs::rename(root / "draussen/b.jpg", root / "draussen/tief/b.jpg");
                }
                const std::string inner = above ? "baum/sub/tief/b.jpg" : "baum/sub/b.jpg";
                auto swap = [&] {
                    fs::rename(root / s.swapped, root / "weg");
                    fs::create_symlink(root / s.to, root / s.swapped);
                };
                bool swappedNow = false;
                meanwhile = [&](const std::string& path) {
                    if (!beforeRead && path == p(inner) && !swappedNow) {
                        swap();
                        swappedNow = true;
                    }
                };
                const ResultSink sink = [&](const Result& r, size_t, size_t) {
                    if (beforeRead && r.Input == p("fehlt.jpg") && !swappedNow) {
                        swap();
                        swappedNow = true;
                    }
                };
                const auto rs = ProcessPathsWith({p("fehlt.jpg"), p("baum")}, overwrite, false, blanking, sink);
                meanwhile = nullptr;
                EXPECT_TRUE(swappedNow);
                ASSERT_EQ(rs.size(), 3u);
                EXPECT_EQ(rs[1].Message, overwrite ? "entfernt: GPS-Standort. Original ersetzt"
                                                   : "entfernt: GPS-Standort. Gespeichert als a_clean.jpg");
                EXPECT_EQ(rs[2].Input, p(inner));
                EXPECT_EQ(rs[2].Action, Outcome::failed);
                EXPECT_EQ(rs[2].Message, changed);
                const std::string outside = above ? "draussen/tief/b.jpg" : "draussen/b.jpg";
                EXPECT_EQ(read(outside), "gps draussen");
                for (const auto& e : fs::recursive_directory_iterator(root)) {
                    const std::string name = e.path().filename().string();
                    EXPECT_EQ(name.find("brisdal-tmp"), std::string::npos) << e.path();
                    EXPECT_EQ(name.find("b_clean"), std::string::npos) << e.path();
                }
            }
        }
    }
}

// b.jpg is cleaned and staged, and waits for a.jpg to be replaced first;
// meanwhile another program saves a newer b.jpg. The newer file stays, the
// result says so, and the staged copy is gone.
TEST_F(Replace, NewerFileSavedWhileWaitingInFlightIsKept) {
    const struct {
        const char* what;
        std::function<void(const std::string&)> save;
        const char* left;
    } savers[] = {
        {"as a new file",
         [](const std::string& f) {
             std::ofstream(f + ".neu") << "gps neu";
             fs::rename(f + ".neu", f);
         },
         "gps neu"},
        {"over the old one, same size",
         [](const std::string& f) {
             std::fstream(f, std::ios::in | std::ios::out | std::ios::binary) << "GPS";
             struct timespec t[2] = {{0, UTIME_OMIT}, {2000000000, 0}};
             utimensat(AT_FDCWD, f.c_str(), t, 0);
         },
         "GPS alt"},
    };
    for (const auto& s : savers) {
        SCOPED_TRACE(s.what);
        fs::remove_all(root / "f");
        file("f/a.jpg", "gps a");
        file("f/b.jpg", "gps alt");
        bool sawStaged = false;
        meanwhile = [&](const std::string& path) {
            if (baseName(path) != "a.jpg") return;
            // The bound is only against a hang: a loaded machine may take long.
            for (int i = 0; i < 6000 && !sawStaged; ++i) {
                for (const auto& e : fs::directory_iterator(root / "f"))
                    sawStaged = sawStaged || e.path().filename().string().starts_with("b.jpg~");
                if (!sawStaged) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            s.save(p("f/b.jpg"));
        };
        const auto rs = ProcessPathsWith({p("f")}, true, false, blanking);
        meanwhile = nullptr;
        EXPECT_TRUE(sawStaged) << "b.jpg was not staged while a.jpg was cleaned";
        ASSERT_EQ(rs.size(), 2u);
        EXPECT_EQ(rs[0].Action, Outcome::cleaned);
        EXPECT_EQ(rs[1].Action, Outcome::failed);
        EXPECT_EQ(rs[1].Message, "Datei wurde inzwischen geändert und nicht ersetzt");
        EXPECT_EQ(listing(), (std::vector<std::string>{"f/a.jpg = --- a", "f/b.jpg = " + std::string(s.left)}));
    }
}

// What a run killed midway left in a folder is cleared by the next run there
// when it is provably this program's and its run is over; everything else
// stays: scratch files of a run still going, names the user chose, backups
// of earlier versions unless they are the original itself, which is put back
// when its name stands empty.
TEST_F(Replace, LeftoversOfEndedRunsAreCleared) {
    // A child process stages a copy and either ends at once, as a killed run
    // does, or stays until it is killed; it tells the scratch file's name.
    auto stagedBy = [&](bool stays, pid_t& pid) {
        int fds[2];
        EXPECT_EQ(pipe(fds), 0);
        pid = fork();
        if (pid == 0) {
            std::string scratch;
            if (stage(p("d/foto.jpg"), viewOf("halb"), scratch).failed()) _exit(1);
            scratch += '\n';
            if (write(fds[1], scratch.data(), scratch.size()) < 0) _exit(1);
            if (stays) pause();
            _exit(0);
        }
        close(fds[1]);
        std::string name;
        char ch;
        while (::read(fds[0], &ch, 1) == 1 && ch != '\n') name += ch;
        close(fds[0]);
        if (!stays) waitpid(pid, nullptr, 0);
        return fs::path(name).filename().string();
    };
    file("d/foto.jpg", "gps foto");
    // The running one first: the ended one's own first look at the folder
    // must leave it alone.
    pid_t ended = 0, running = 0;
    const std::string liveScratch = stagedBy(true, running);
    struct Reap {
        pid_t& pid;
        ~Reap() {
            if (pid > 0 && kill(pid, SIGKILL) == 0) waitpid(pid, nullptr, 0);
        }
    } reap{running};
    const std::string deadScratch = stagedBy(false, ended);
    ASSERT_FALSE(deadScratch.empty());
    ASSERT_FALSE(liveScratch.empty());
    // The same run's name with another machine's tag (ours has at most four
    // digits): that run cannot be asked.
    const size_t tilde = liveScratch.rfind('~');
    const std::string otherHost = liveScratch.substr(0, tilde + 1) + "1" + liveScratch.substr(tilde + 1);
    file("d/" + otherHost, "halb");
    const char* users[] = {"foto.jpg.brisdal-tmp", "foto.jpg~alt.brisdal-tmp", "foto.jpg~1-2-3-4.brisdal-tmp.txt",
                           "foto.jpg~1-2-3-4-5.brisdal-tmp"};
    for (const char* n : users) file("d/" + std::string(n), "meins");
    file("d/b.jpg", "gps b");
    file("d/b.jpg.brisdal-bak", "gps b, anders");  // not the original: kept
    file("d/c.jpg", "gps c");
    file("d/c.jpg.brisdal-bak", "gps c");  // the original itself: removed
    file("d/e.jpg", "gps e");
    fs::create_hard_link(root / "d/e.jpg", root / "d/e.jpg.brisdal-bak");  // the same file: removed
    file("d/weg.jpg.brisdal-bak", "gps weg");                              // its name is empty: put back
    file("d/weg.txt.brisdal-bak", "kein Bild");                            // not a photo's backup: kept
    std::vector<std::string> want = listing();
    ASSERT_EQ(want.size(), 16u);

    auto runOn = [&](const std::string& args) {
        const std::string cmd = std::string(BRISDAL_NATIVE_EXE) + " --cli " + args + " >/dev/null";
        ASSERT_NE(system(cmd.c_str()), -1);
    };
    runOn("--prüfen '" + p("d") + "'");
    EXPECT_EQ(listing(), want) << "checking only changes nothing";

    // Named directly, the lost photo is found again (these stand-ins are no
    // real photos, so nothing else is written).
    runOn("'" + p("d/weg.jpg") + "'");
    for (const std::string& gone :
         std::vector<std::string>{"d/" + deadScratch + " = halb", "d/c.jpg.brisdal-bak = gps c",
                                  "d/e.jpg.brisdal-bak = gps e", "d/weg.jpg.brisdal-bak = gps weg"}) {
        auto at = std::find(want.begin(), want.end(), gone);
        ASSERT_NE(at, want.end()) << gone;
        want.erase(at);
    }
    want.push_back("d/weg.jpg = gps weg");
    std::sort(want.begin(), want.end());
    EXPECT_EQ(listing(), want);

    // The run that was going ends; the next run clears its file.
    kill(running, SIGKILL);
    waitpid(running, nullptr, 0);
    running = 0;
    runOn("'" + p("d") + "'");
    want.erase(std::find(want.begin(), want.end(), "d/" + liveScratch + " = halb"));
    EXPECT_EQ(listing(), want);
}

// A scratch file of an ended run whose photo's name stands empty may be the
// only copy of the photo: it takes the name back when it reads as a whole
// file, and stays otherwise. A scratch file of a name too long to keep whole
// goes only when a photo of the folder is in place whose cleaned file it holds.
TEST_F(Replace, ScratchFileOfAnEmptyNameIsPutBack) {
    using namespace std::string_literals;
    auto seg = [](uint8_t marker, const std::string& payload) {
        const size_t n = payload.size() + 2;
        return "\xFF"s + char(marker) + char(n >> 8) + char(n & 0xFF) + payload;
    };
    // A small whole JPEG with a comment to remove.
    const std::string qtable = "\x00"s + std::string(64, '\x01');
    const std::string huffman = "\x00\x01"s + std::string(15, '\0') + "\x00"s;  // one code of one bit
    const std::string photo = "\xFF\xD8"s + seg(0xFE, "Max Mustermann") + seg(0xDB, qtable) +
                              seg(0xC0, "\x08\x00\x02\x00\x02\x01\x01\x11\x00"s) + seg(0xC4, huffman) +
                              seg(0xDA, "\x01\x01\x00\x00\x3F\x00"s) +
                              "ab\xFF\x00"
                              "cd"
                              "\xFF\xD9"s;
    const CleanOutput c = cleanJPEG(viewOf(photo));
    ASSERT_TRUE(c.err.ok());
    const Bytes cleanedBytes = joined(c, viewOf(photo));
    const std::string cleaned(cleanedBytes.begin(), cleanedBytes.end());
    ASSERT_NE(cleaned, photo);
    const std::string longName = std::string(230, 'l') + ".jpg";

    // A child process stages these and ends, as a killed run does; it tells
    // the scratch files' names.
    struct Staged {
        std::string photo, bytes, scratch;
    };
    std::vector<Staged> staged = {{"weg.jpg", cleaned, {}},
                                  {"halb.jpg", cleaned.substr(0, cleaned.size() / 2), {}},
                                  {"da.jpg", cleaned, {}},
                                  {longName, cleaned, {}},
                                  {"x" + longName, cleaned, {}}};
    fs::create_directories(root / "d");
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        for (const Staged& s : staged) {
            std::string scratch;
            if (stage(p("d/" + s.photo), viewOf(s.bytes), scratch).failed()) _exit(1);
            scratch = fs::path(scratch).filename().string() + '\n';
            if (write(fds[1], scratch.data(), scratch.size()) < 0) _exit(1);
        }
        _exit(0);
    }
    close(fds[1]);
    {
        std::string all;
        char ch;
        while (::read(fds[0], &ch, 1) == 1) all += ch;
        close(fds[0]);
        waitpid(pid, nullptr, 0);
        std::istringstream lines(all);
        for (Staged& s : staged) std::getline(lines, s.scratch);
    }
    for (const Staged& s : staged) ASSERT_FALSE(s.scratch.empty()) << s.photo;
    EXPECT_TRUE(staged[0].scratch.starts_with("weg.jpg~")) << "the scratch file names its photo";
    EXPECT_EQ(staged[3].scratch.find(longName), std::string::npos) << "a name too long is cut";
    file("d/da.jpg", photo);
    file("d/" + longName, photo);  // the second long name's photo is gone

    const std::string cmd = std::string(BRISDAL_NATIVE_EXE) + " --cli --prüfen '" + p("d") + "' >/dev/null";
    ASSERT_NE(system(cmd.c_str()), -1);
    ASSERT_EQ(listing().size(), 7u) << "checking only changes nothing";
    // Saving into the folder tidies it (the named file itself has no name and
    // is missing).
    const auto rs = ProcessPathsWith({p("d/nichts.jpg")}, true, false, blanking);
    ASSERT_EQ(rs.size(), 1u);
    std::vector<std::string> want = {"d/da.jpg = " + photo, "d/" + staged[1].scratch + " = " + staged[1].bytes,
                                     "d/weg.jpg = " + cleaned, "d/" + longName + " = " + photo,
                                     "d/" + staged[4].scratch + " = " + cleaned};
    std::sort(want.begin(), want.end());
    EXPECT_EQ(listing(), want);
}
