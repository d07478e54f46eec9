// The pipeline on a real (temporary) folder tree: expansion, de-duplication,
// dispatch, the result texts, reading limits and both ways of saving.
#include "pipeline/process.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>

#include "core/path.h"
#include "platform/fsys.h"
#include "platform/fsys_names.h"
#include "texts/sentences.h"
#include "whole_save.h"

namespace fs = std::filesystem;
using namespace brisdal;
using namespace brisdal::clean;
using namespace std::string_literals;

namespace {

class Tree : public ::testing::Test {
protected:
    void SetUp() override {
        root = fs::temp_directory_path() / ("brisdal-test-" + std::to_string(getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root);
        fs::create_directories(root);
    }
    void TearDown() override { fs::remove_all(root); }
    std::string p(const std::string& rel) const { return (root / rel).string(); }
    void file(const std::string& rel, const std::string& data = "x") {
        fs::create_directories((root / rel).parent_path());
        std::ofstream(root / rel, std::ios::binary) << data;
    }
    std::string read(const std::string& rel) const {
        std::ifstream f(root / rel, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(f), {});
    }
    fs::path root;
};

// Writes beyond `bytes` fail (EFBIG) while it lives.
struct FileSizeLimit {
    explicit FileSizeLimit(rlim_t bytes) {
        signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &old);
        rlimit r = old;
        r.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &r);
    }
    ~FileSizeLimit() { setrlimit(RLIMIT_FSIZE, &old); }
    rlimit old{};
};

std::vector<std::string> listing(const fs::path& dir);

std::vector<std::string> inputs(const std::vector<Result>& rs) {
    std::vector<std::string> out;
    for (const auto& r : rs) out.push_back(r.Input + " | " + std::string(actionWord(r.Action)) + " | " + r.Message);
    return out;
}

}  // namespace

TEST(Extension, Rules) {
    const std::pair<const char*, const char*> cases[] = {
        {"a.jpg", ".jpg"}, {"a.b.JPEG", ".JPEG"},  {"ordner.d/bild", ""}, {"ordner.d\\bild", ""},
        {"noext", ""},     {".hidden", ".hidden"}, {"a.", "."},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(extensionOf(in), want) << in;
    EXPECT_TRUE(isSupportedExtension("X.JFIF"));
    EXPECT_TRUE(isSupportedExtension("x.Avif"));
    EXPECT_FALSE(isSupportedExtension("x.gif"));
    EXPECT_FALSE(isSupportedExtension("x.jpg.brisdal-tmp"));
    // The file dialog offers exactly the extensions the walk accepts.
    EXPECT_EQ(extensionPattern(),
              "*.jpg;*.jpeg;*.jpe;*.jfif;*.png;*.webp;*.heic;*.heif;*.avif;*.mov;*.mp4;*.m4v;*.3gp;*.3g2");
    EXPECT_TRUE(isScratchFile("C:\\a\\B.JPG.BRISDAL-TMP"));
    EXPECT_TRUE(isScratchFile("b.png.brisdal-bak"));
    EXPECT_FALSE(isScratchFile("b.png"));
}

TEST_F(Tree, ExpandReportsEarlyItemsFirst) {
    file("a.jpg");
    file("b.png");
    file("notes.txt");
    fs::create_directories(root / "leer");
    auto rs = ProcessPaths(
        {p("a.jpg"), p("fehlt.jpg"), p("b.png"), p("notes.txt"), p("leer"), "\"'" + p("a.jpg") + "\"", "\"\"", ""},
        false, true);
    ASSERT_EQ(rs.size(), 5u);
    EXPECT_EQ(rs[0].Input, p("fehlt.jpg"));
    EXPECT_EQ(rs[0].Action, Outcome::failed);
    EXPECT_EQ(rs[0].Message, "Datei wurde nicht gefunden und nicht verändert");
    EXPECT_EQ(rs[1].Action, Outcome::skipped);
    EXPECT_EQ(rs[1].Message, "dieses Format wird nicht unterstützt und wurde nicht verändert");
    EXPECT_EQ(rs[2].Input, p("leer"));
    EXPECT_EQ(rs[2].Message, "keine Fotos oder Videos (JPEG, PNG, WebP, HEIC, MOV, MP4) in diesem Ordner");
    // The quoted repeat of a.jpg is the same file: one result only.
    EXPECT_EQ(rs[3].Input, p("a.jpg"));
    EXPECT_EQ(rs[4].Input, p("b.png"));
}

// A quote that is part of a name is never trimmed into the name of its
// sibling; quotes around a pasted path, or a stray one at one end, still are.
// Relative names, as typed in the folder itself, and a folder whose name ends
// in a quote.
TEST_F(Tree, QuotesTrimmedOnlyWhenThePathAsGivenNamesNothing) {
    file("'s-Hertogenbosch.jpg");
    file("s-Hertogenbosch.jpg");
    file("alt'/a.jpg");
    file("alt/b.jpg");
    const struct {
        std::string arg;
        std::vector<std::string> want;  // the inputs of the results
    } cases[] = {
        {"'s-Hertogenbosch.jpg", {"'s-Hertogenbosch.jpg"}},
        {"\"'s-Hertogenbosch.jpg\"", {"'s-Hertogenbosch.jpg"}},
        {"s-Hertogenbosch.jpg", {"s-Hertogenbosch.jpg"}},
        {"\"s-Hertogenbosch.jpg", {"s-Hertogenbosch.jpg"}},
        {"s-Hertogenbosch.jpg'", {"s-Hertogenbosch.jpg"}},
        {"''s-Hertogenbosch.jpg", {"'s-Hertogenbosch.jpg"}},
        {"alt'", {"alt'/a.jpg"}},
        {"\"alt'\"", {"alt'/a.jpg"}},
        {"'alt", {"alt/b.jpg"}},
        {"alt", {"alt/b.jpg"}},
    };
    const fs::path was = fs::current_path();
    fs::current_path(root);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arg);
        std::vector<std::string> got;
        for (const auto& r : ProcessPaths({c.arg}, false, true)) got.push_back(r.Input);
        EXPECT_EQ(got, c.want);
    }
    fs::current_path(was);
}

TEST_F(Tree, FolderWalkOrderLinksAndScratchFiles) {
    file("f/b.jpg");
    file("f/A.png");
    file("f/ä.webp");
    file("f/sub.jpg/z.heic");  // a folder whose name ends in .jpg is walked
    file("f/c.jpg.brisdal-tmp");
    file("f/d.PNG.Brisdal-Bak");
    file("f/readme.txt");
    fs::create_directory_symlink(root / "f" / "sub.jpg", root / "f" / "link");
    fs::create_symlink(root / "f" / "b.jpg", root / "f" / "e.jpg");
    Expansion ex = expand({p("f")});
    EXPECT_TRUE(ex.early.empty());
    std::vector<std::string> want = {p("f/A.png"), p("f/b.jpg"), p("f/sub.jpg/z.heic"), p("f/ä.webp")};
    EXPECT_EQ(ex.files, want);

    // A link to a folder named itself is walked like the folder, also
    // through a chain of links, and the links inside it are still skipped.
    // One that leads nowhere is not found.
    fs::create_directory_symlink(root / "f", root / "g");
    fs::create_symlink(root / "g", root / "h");
    fs::create_symlink(root / "fehlt", root / "leer");
    const struct {
        const char* arg;
        std::vector<std::string> files;
    } named[] = {
        {"f/link", {p("f/link/z.heic")}},
        {"g", {p("g/A.png"), p("g/b.jpg"), p("g/sub.jpg/z.heic"), p("g/ä.webp")}},
        {"h/", {p("h/A.png"), p("h/b.jpg"), p("h/sub.jpg/z.heic"), p("h/ä.webp")}},
    };
    for (const auto& n : named) {
        Expansion viaLink = expand({p(n.arg)});
        EXPECT_EQ(viaLink.files, n.files) << n.arg;
        EXPECT_TRUE(viaLink.early.empty()) << n.arg;
    }
    Expansion dangling = expand({p("leer")});
    EXPECT_TRUE(dangling.files.empty());
    ASSERT_EQ(dangling.early.size(), 1u);
    EXPECT_EQ(dangling.early[0].Message, "Datei wurde nicht gefunden und nicht verändert");
}

TEST_F(Tree, NestedFoldersComeInByteOrderWithTheirFilesInPlace) {
    // A folder's files stand where the folder's name sorts, between the files
    // of its parent: "a" < "a-" < "a.jpg" < "b.jpg" < "ü".
    file("f/b.jpg");
    file("f/a.jpg");
    file("f/a/x.jpg");
    file("f/a/b/y.png");
    file("f/a/b/c/z.webp");
    file("f/a-/w.heic");
    file("f/\xc3\xbc/v.jpg");
    fs::create_directories(root / "f/a/leer");
    Expansion ex = expand({p("f"), p("f/a/leer")});
    EXPECT_EQ(ex.files, (std::vector<std::string>{p("f/a/b/c/z.webp"), p("f/a/b/y.png"), p("f/a/x.jpg"),
                                                  p("f/a-/w.heic"), p("f/a.jpg"), p("f/b.jpg"), p("f/ü/v.jpg")}));
    ASSERT_EQ(ex.early.size(), 1u);
    EXPECT_EQ(ex.early[0].Input, p("f/a/leer"));
}

TEST_F(Tree, PipesSocketsAndDevicesAreNeverOpened) {
    // A FIFO named like a photo would make open() wait for a writer for ever.
    fs::create_directories(root / "f");
    ASSERT_EQ(mkfifo(p("f/fifo.jpg").c_str(), 0644), 0);
    int sock = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(sock, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string sockPath = p("f/sock.png");
    ASSERT_LT(sockPath.size(), sizeof addr.sun_path);
    std::strcpy(addr.sun_path, sockPath.c_str());
    ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    fs::create_symlink("/dev/null", root / "null.jpg");
    file("f/ok.jpg");

    // In a folder they are passed over like links.
    Expansion ex = expand({p("f")});
    EXPECT_EQ(ex.files, std::vector<std::string>{p("f/ok.jpg")});
    EXPECT_TRUE(ex.early.empty());

    // Named directly, each is an unsupported file, and reading one (as when a
    // file is swapped for a pipe after the listing) is refused the same way.
    for (const char* rel : {"f/fifo.jpg", "f/sock.png", "null.jpg"}) {
        auto rs = ProcessPaths({p(rel)}, false, true);
        ASSERT_EQ(rs.size(), 1u) << rel;
        EXPECT_EQ(rs[0].Action, Outcome::skipped) << rel;
        EXPECT_EQ(rs[0].Message, "dieses Format wird nicht unterstützt und wurde nicht verändert") << rel;
        Bytes b;
        EXPECT_TRUE(readLimited(p(rel), b).is(errUnsupported)) << rel;
    }
    close(sock);
}

namespace {

// Runs `body` on a thread with a small stack, as a worker thread on Windows
// has one of a megabyte and a recursion would need one frame per level.
void onSmallStack(const std::function<void()>& body) {
    pthread_attr_t a;
    pthread_attr_init(&a);
    pthread_attr_setstacksize(&a, 128 * 1024);
    pthread_t t;
    auto run = [](void* arg) -> void* {
        (*static_cast<const std::function<void()>*>(arg))();
        return nullptr;
    };
    ASSERT_EQ(pthread_create(&t, &a, run, const_cast<std::function<void()>*>(&body)), 0);
    pthread_join(t, nullptr);
    pthread_attr_destroy(&a);
}

}  // namespace

TEST_F(Tree, DeepTreeIsWalkedWithoutRecursion) {
    // 3000 nested folders "d", built level by level through directory handles
    // since the deepest paths are longer than the system takes. A photo waits
    // at levels 1, 1000 and 3000; the one at 3000 lies past the longest path,
    // so the first folder out of reach is reported instead. In memory where
    // the system has a memory file system: removing 3000 folders from a disk
    // takes seconds.
    constexpr int kLevels = 3000;
    fs::path top = root;
    if (fs::is_directory("/dev/shm")) top = fs::path("/dev/shm") / root.filename();
    fs::create_directories(top);
    int fd = open(top.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    for (int level = 1; level <= kLevels; ++level) {
        ASSERT_EQ(mkdirat(fd, "d", 0755), 0) << level;
        const int next = openat(fd, "d", O_RDONLY | O_DIRECTORY);
        close(fd);
        ASSERT_GE(next, 0) << level;
        fd = next;
        if (level == 1 || level == 1000 || level == kLevels) close(openat(fd, "x.jpg", O_CREAT | O_WRONLY, 0644));
    }
    Expansion ex;
    onSmallStack([&] { ex = expand({top.string()}); });
    std::string deep = (top / "d").string();
    for (int level = 2; level <= 1000; ++level) deep += "/d";
    EXPECT_EQ(ex.files, (std::vector<std::string>{deep + "/x.jpg", (top / "d/x.jpg").string()}));
    ASSERT_EQ(ex.early.size(), 1u);
    EXPECT_EQ(ex.early[0].Message, "Ordner konnte nicht gelesen werden");
    EXPECT_GT(ex.early[0].Input.size(), size_t(PATH_MAX) - 2);

    // Taken apart from the bottom up, through the same handles.
    for (int level = kLevels; level >= 1; --level) {
        unlinkat(fd, "x.jpg", 0);
        const int up = openat(fd, "..", O_RDONLY | O_DIRECTORY);
        close(fd);
        ASSERT_GE(up, 0);
        fd = up;
        ASSERT_EQ(unlinkat(fd, "d", AT_REMOVEDIR), 0) << level;
    }
    close(fd);
    fs::remove(top);
}

TEST(ReservedDeviceNames, WindowsRule) {
    const std::pair<const char*, bool> cases[] = {
        {"CON.jpg", true},
        {"con.JPG", true},
        {"Urlaub\\NUL.png", true},
        {"C:\\a\\b/AUX.heic", true},
        {"C:prn.webp", true},
        {"COM1.jpg", true},
        {"lpt9.jpeg", true},
        {"COM0.jpg", true},
        {"COM\xc2\xb9.jpg", true},
        {"LPT\xc2\xb3.png", true},
        {"CON .jpg", true},
        {"con  .a.b.jpg", true},
        {"NUL", true},
        {"nul.", true},
        {"CONIN$.jpg", true},
        {"conout$", true},
        {"CON:stream", true},
        {"CONSOLE.jpg", false},
        {"CON1.jpg", false},
        {"xCON.jpg", false},
        {" CON.jpg", false},
        {"COM10.jpg", false},
        {"COM.jpg", false},
        {"COM\xc2\xb4.jpg", false},
        {"LPT\xc2\xb9x.jpg", false},
        {"CON\\bild.jpg", false},
        {"a.CON", false},
        {"", false},
        {"Urlaub\\", false},
    };
    for (const auto& [path, reserved] : cases) EXPECT_EQ(fsys::isReservedDeviceName(path), reserved) << path;
}

TEST_F(Tree, FolderAndFileGiveOneResultButCaseVariantsTwo) {
    file("f/x.jpg");
    auto rs = ProcessPaths({p("f/x.jpg"), p("f")}, false, true);
    EXPECT_EQ(rs.size(), 1u) << ::testing::PrintToString(inputs(rs));
    auto rs2 = ProcessPaths({p("f/x.jpg"), p("f/x.JPG")}, false, true);
    EXPECT_EQ(rs2.size(), 2u);  // the second names no file on a case-sensitive system
}

TEST_F(Tree, CleanerErrorsBecomeResults) {
    file("empty.jpg", "");
    file("png-named.jpg", "\x89PNG\r\n\x1a\n");
    auto rs = ProcessPaths({p("empty.jpg"), p("png-named.jpg")}, false, false);
    ASSERT_EQ(rs.size(), 2u);
    for (const auto& r : rs) {
        EXPECT_EQ(r.Action, Outcome::failed);
        EXPECT_EQ(r.Message, "keine gültige JPEG-Datei");
        EXPECT_TRUE(r.Output.empty());
        EXPECT_TRUE(r.Removed.empty());
    }
    EXPECT_FALSE(fs::exists(root / "empty_clean.jpg"));
}

TEST_F(Tree, ReadLimits) {
    // Sparse files: the limit is tested without writing 256 MB.
    const std::pair<const char*, uint64_t> sizes[] = {{"exact.bin", kMaxFileSize}, {"over.bin", kMaxFileSize + 1}};
    for (const auto& [name, size] : sizes) {
        int fd = open(p(name).c_str(), O_CREAT | O_WRONLY, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(ftruncate(fd, static_cast<off_t>(size)), 0);
        close(fd);
    }
    Bytes b;
    EXPECT_TRUE(readLimited(p("over.bin"), b).is(errTooLarge));
    EXPECT_TRUE(b.empty());
    EXPECT_TRUE(readLimited(p("exact.bin"), b).ok());
    EXPECT_EQ(b.size(), kMaxFileSize);
    b = Bytes();

    file("leer.jpg", "");
    EXPECT_TRUE(readLimited(p("leer.jpg"), b).ok());
    EXPECT_TRUE(b.empty());
    EXPECT_TRUE(readLimited(p("fehlt.jpg"), b).is(errReadFailed));
    EXPECT_TRUE(readLimited(root.string(), b).is(errReadFailed));
}

TEST_F(Tree, LargeReadsIntoFreshMemoryAreWhole) {
    // Large enough for the pages to be mapped ahead of the read, and not a
    // multiple of a page or of a read step.
    std::string big((size_t{41} << 20) + 4097, '\0');
    for (size_t i = 0; i < big.size(); ++i) big[i] = char((i * 131) >> 7);
    file("big.bin", big);
    file("small.bin", big.substr(5, 3 << 20));
    FileBuffer buf;
    ASSERT_TRUE(readInto(p("big.bin"), buf).ok());
    EXPECT_EQ(buf.mapped(), 0u);
    EXPECT_TRUE(textOf(buf.view()) == big);
    // The kept block holds the next file, whose pages are all mapped.
    ASSERT_TRUE(readInto(p("small.bin"), buf).ok());
    EXPECT_EQ(buf.mapped(), size_t{3} << 20);
    EXPECT_TRUE(textOf(buf.view()) == big.substr(5, 3 << 20));
    ASSERT_TRUE(readInto(p("big.bin"), buf).ok());
    EXPECT_TRUE(textOf(buf.view()) == big);
}

TEST(ReadLimited, ShortReadIsReported) {
    // Files in /sys announce a page-sized length but hold fewer bytes: the
    // same situation as a file that shrinks while it is read.
    const char* f = "/sys/kernel/mm/transparent_hugepage/enabled";
    struct stat st;
    if (stat(f, &st) != 0 || st.st_size <= 0) GTEST_SKIP() << "no /sys file with a padded size";
    Bytes b;
    EXPECT_TRUE(readLimited(f, b).is(errReadShort));
}

TEST(ReadLimited, PermissionDeniedIsToldApart) {
    if (geteuid() == 0) GTEST_SKIP() << "root reads every file";
    std::string f = (fs::temp_directory_path() / "brisdal-noperm.jpg").string();
    std::ofstream(f) << "x";
    chmod(f.c_str(), 0);
    Bytes b;
    EXPECT_TRUE(readLimited(f, b).is(errReadDenied));
    fs::remove(f);
}

TEST_F(Tree, CopyNames) {
    file("Bild.JPG");
    EXPECT_EQ(uniqueCleanName(p("Bild.JPG")), p("Bild_clean.JPG"));
    file("Bild_clean.JPG");
    EXPECT_EQ(uniqueCleanName(p("Bild.JPG")), p("Bild_clean_2.JPG"));
    file("Bild_clean_2.JPG");
    EXPECT_EQ(uniqueCleanName(p("Bild.JPG")), p("Bild_clean_3.JPG"));
    EXPECT_EQ(uniqueCleanName(p("ord.ner/bild")), p("ord.ner/bild_clean"));
}

TEST_F(Tree, SaveCopyAndOverwrite) {
    // Files of these names that this program cannot prove its own are
    // someone's: they are neither used nor removed.
    file("a.jpg", "original");
    file("a_clean.jpg.brisdal-tmp", "stale scratch");
    std::string written;
    ASSERT_TRUE(save(p("a.jpg"), viewOf("clean"), false, written).ok());
    EXPECT_EQ(written, p("a_clean.jpg"));
    EXPECT_EQ(read("a_clean.jpg"), "clean");
    EXPECT_EQ(read("a.jpg"), "original");
    EXPECT_EQ(read("a_clean.jpg.brisdal-tmp"), "stale scratch");

    file("a.jpg.brisdal-bak", "a backup of the user's");
    ASSERT_TRUE(save(p("a.jpg"), viewOf("clean2"), true, written).ok());
    EXPECT_EQ(written, p("a.jpg"));
    EXPECT_EQ(read("a.jpg"), "clean2");
    EXPECT_EQ(read("a.jpg.brisdal-bak"), "a backup of the user's");
    EXPECT_EQ(listing(root).size(), 4u) << "no other file made";
}

TEST_F(Tree, SaveFailureLeavesInputAlone) {
    file("a.jpg", "original");
    {
        FileSizeLimit limit(4);  // the scratch file cannot be written whole
        std::string written;
        EXPECT_TRUE(save(p("a.jpg"), viewOf("clean"), true, written).failed());
        EXPECT_TRUE(save(p("a.jpg"), viewOf("clean"), false, written).failed());
    }
    EXPECT_EQ(listing(root), std::vector<std::string>{"a.jpg = original"});
}

TEST_F(Tree, NeverReplacesAFileItDidNotCreate) {
    // Every numbered name and "_clean_neu" are taken: the save fails rather
    // than replace someone's file.
    file("x.png", "original");
    file("x_clean.png", "mine");
    for (int n = 2; n < 10000; ++n) std::ofstream(root / ("x_clean_" + std::to_string(n) + ".png")) << "mine";
    file("x_clean_neu.png", "mine too");
    std::string written;
    EXPECT_TRUE(save(p("x.png"), viewOf("clean"), false, written).failed());
    EXPECT_EQ(read("x_clean_neu.png"), "mine too");
    EXPECT_EQ(read("x.png"), "original");
    EXPECT_FALSE(fs::exists(root / "x_clean_neu.png.brisdal-tmp"));
    // With "_clean_neu" free it is used.
    fs::remove(root / "x_clean_neu.png");
    ASSERT_TRUE(save(p("x.png"), viewOf("clean"), false, written).ok());
    EXPECT_EQ(written, p("x_clean_neu.png"));
}

TEST_F(Tree, UnexpectedFailureIsContainedPerFile) {
    file("a.jpg", "original");
    auto throwing =
        +[](const std::string&, ByteView, Bytes, size_t) -> CleanOutput { throw std::runtime_error("boom"); };
    Result r = processOneWith(p("a.jpg"), true, false, throwing);
    EXPECT_EQ(
        r,
        (Result{p("a.jpg"), "", Outcome::failed, {}, "Unerwarteter Fehler, Datei nicht verändert", "exception: boom"}));
    EXPECT_EQ(read("a.jpg"), "original");
}

TEST_F(Tree, HeifRefusalIsSkippedWithTheFixedText) {
    file("a.heic", "x");
    auto refusing = +[](const std::string&, ByteView, Bytes, size_t) -> CleanOutput {
        return cleanFailure(Error::wrap(Error::of(errHEIFUnsafe), "%w: boxes (detail)"));
    };
    Result r = processOneWith(p("a.heic"), false, false, refusing);
    EXPECT_EQ(r.Action, Outcome::skipped);
    EXPECT_EQ(r.Message, std::string(text::sentence(errHEIFUnsafe)));
    EXPECT_NE(r.Detail.find(": boxes (detail)"), std::string::npos) << r.Detail;
    EXPECT_FALSE(fs::exists(root / "a_clean.heic"));
}

TEST_F(Tree, SaveFailureKeepsRemovedLabels) {
    file("a.jpg", "original");
    auto gpsOnly = +[](const std::string&, ByteView, Bytes, size_t) -> CleanOutput {
        CleanOutput o;
        o.bytes = {1, 2, 3};
        o.found.gps = true;
        return o;
    };
    Result r;
    {
        FileSizeLimit limit(2);
        r = processOneWith(p("a.jpg"), true, false, gpsOnly);
    }
    EXPECT_EQ(r.Action, Outcome::failed);
    EXPECT_EQ(r.Message, "Konnte nicht gespeichert werden, Original bleibt unverändert");
    EXPECT_EQ(r.Removed, std::vector<std::string>{"GPS-Standort"});
    // What the system said stays beside the sentence, for the log.
    EXPECT_FALSE(r.Detail.empty());
    EXPECT_NE(r.Detail, r.Message);
    Result checked = processOneWith(p("a.jpg"), true, true, gpsOnly);
    EXPECT_EQ(checked, (Result{p("a.jpg"), "", Outcome::checked, {"GPS-Standort"}, "enthalten: GPS-Standort", ""}));
    Result ok = processOneWith(p("a.jpg"), false, false, gpsOnly);
    EXPECT_EQ(ok, (Result{p("a.jpg"),
                          p("a_clean.jpg"),
                          Outcome::cleaned,
                          {"GPS-Standort"},
                          "entfernt: GPS-Standort. Gespeichert als a_clean.jpg",
                          ""}));
}

TEST_F(Tree, ACopyThatDiffersNeverReadsAsNothingFound) {
    // A cleaner that takes something out without naming it: the sentence
    // still says something was removed, in copy and in check-only mode. The
    // same bytes given back, copied or kept in place, are nothing found.
    file("same.jpg", "unchanged bytes");
    file("kept.jpg", "unchanged bytes");
    file("cut.jpg", "cut at the end");
    auto unnamed = +[](const std::string& path, ByteView in, Bytes, size_t) -> CleanOutput {
        CleanOutput o;
        if (path.ends_with("kept.jpg")) {
            o.kept.push_back({0, 0, in.size()});
        } else {
            o.bytes.assign(in.begin(), in.end() - (path.ends_with("cut.jpg") ? 1 : 0));
        }
        return o;
    };
    for (bool check : {false, true}) {
        SCOPED_TRACE(check);
        const auto rs = ProcessPathsWith({p("same.jpg"), p("kept.jpg"), p("cut.jpg")}, false, check, unnamed);
        ASSERT_EQ(rs.size(), 3u);
        EXPECT_TRUE(rs[0].Message.starts_with("keine sensiblen Metadaten gefunden")) << rs[0].Message;
        EXPECT_TRUE(rs[1].Message.starts_with("keine sensiblen Metadaten gefunden")) << rs[1].Message;
        EXPECT_EQ(rs[2].Removed, std::vector<std::string>{"Aufnahmeeinstellungen"});
        EXPECT_TRUE(rs[2].Message.starts_with(check ? "enthalten: " : "entfernt: ")) << rs[2].Message;
    }
}

TEST_F(Tree, LargeFilesAreWrittenFromTheirPieces) {
    // Cleaned copies are written from the cleaner's bytes and the stretches
    // of the input it keeps: the file on disk is the cleaned file.
    std::string scan(size_t{3} << 20, '\x11');
    for (size_t i = 0; i < scan.size(); i += 5003) scan[i] = char(i % 200);
    using namespace std::string_literals;
    const std::string jpeg =
        "\xFF\xD8"
        "\xFF\xFE\x00\x06note"
        "\xFF\xDB\x00\x04qt"
        "\xFF\xC0\x00\x0B\x08\x00\x02\x00\x02\x01\x01\x11\x00"
        "\xFF\xDA\x00\x08\x01\x01\x00\x00\x3F\x00"s +
        scan + "\xFF\xD9";
    const CleanOutput cleaned = cleanJPEG(viewOf(jpeg));
    const Bytes& want = cleaned.bytes;
    ASSERT_EQ(want.size(), jpeg.size() - 8) << cleaned.err.text();
    file("a.jpg", jpeg);
    file("b.jpg", jpeg);
    file("c.jpg", jpeg);
    const auto rs = ProcessPaths({p("a.jpg"), p("b.jpg")}, false, false);
    ASSERT_EQ(rs.size(), 2u);
    EXPECT_EQ(rs[1].Action, Outcome::cleaned);
    EXPECT_EQ(read("a_clean.jpg"), std::string(want.begin(), want.end()));
    EXPECT_EQ(read("b_clean.jpg"), std::string(want.begin(), want.end()));
    EXPECT_EQ(processOne(p("c.jpg"), true, false).Action, Outcome::cleaned);
    EXPECT_EQ(read("c.jpg"), std::string(want.begin(), want.end()));
}

// --- batches with several files in flight ------------------------------------

namespace {

// A stand-in cleaner whose outcome the file's text decides: "gps" and "cam"
// are found and blanked out, and three words fail in the three ways a file
// can: refused, skipped, thrown.
CleanOutput textCleaner(const std::string&, ByteView in, Bytes room, size_t) {
    std::string t(textOf(in));
    if (t == "bad") return cleanFailure(Error::of(errNotJPEG));
    if (t == "unsafe") return cleanFailure(Error::of(errHEIFUnsafe));
    if (t == "throw") throw std::runtime_error("boom");
    CleanOutput o;
    for (const char* word : {"gps", "cam"}) {
        for (size_t at; (at = t.find(word)) != std::string::npos;) {
            t.replace(at, 3, "---");
            (word[0] == 'g' ? o.found.gps : o.found.camera) = true;
        }
    }
    room.assign(t.begin(), t.end());
    o.bytes = std::move(room);
    return o;
}

// A photo whose name leaves no room for "_clean" says so, and nothing of the
// copy stays; the same photo can still be replaced, and a name one shorter
// still gets its copy.
TEST_F(Tree, CopyNameTooLongForTheFileSystemSaysSo) {
    const std::string longest = std::string(245, 'n') + ".jpg";  // 249 + "_clean" = 255 bytes
    const std::string tooLong = std::string(246, 'n') + ".jpg";
    file(longest, "gps");
    file(tooLong, "gps");
    const auto rs = ProcessPathsWith({p(longest), p(tooLong)}, false, false, textCleaner);
    ASSERT_EQ(rs.size(), 2u);
    EXPECT_EQ(rs[0].Action, Outcome::cleaned);
    EXPECT_EQ(rs[1].Action, Outcome::failed);
    EXPECT_EQ(rs[1].Message, "Name der bereinigten Kopie wäre zu lang, Original bleibt unverändert");
    EXPECT_EQ(listing(root).size(), 3u) << "the two photos and one copy";
    EXPECT_EQ(read(tooLong), "gps");
    EXPECT_EQ(processOneWith(p(tooLong), true, false, textCleaner).Message, "entfernt: GPS-Standort. Original ersetzt");
    EXPECT_EQ(read(tooLong), "---");
}

// One file cleaned and saved in one go, nothing side by side: read, clean,
// word the outcome, save.
Result cleanedInOneGo(const std::string& path, bool overwrite, bool checkOnly) {
    Result r;
    r.Input = path;
    Bytes in;
    ReadState read;
    if (Error e = readLimited(path, in, &read); e.failed()) {
        r.Action = Outcome::failed;
        r.Message = text::sentence(e);
        return r;
    }
    CleanOutput out;
    try {
        out = textCleaner(path, in, {}, 0);
    } catch (...) {
        r.Action = Outcome::failed;
        r.Message = "Unerwarteter Fehler, Datei nicht verändert";
        return r;
    }
    if (out.err.failed()) {
        const bool refused = out.err.is(errHEIFUnsafe);
        r.Action = refused ? Outcome::skipped : Outcome::failed;
        r.Message = text::sentence(out.err);
        return r;
    }
    if (!sameAsInput(out, in) && labels(out.found).empty()) out.found.anyMetadata = true;
    r.Removed = labels(out.found);
    if (checkOnly) {
        r.Action = Outcome::checked;
        r.Message = describe("", false, out.found);
        return r;
    }
    std::string written;
    if (Error e = save(path, piecesOf(out, in), overwrite, written, &read); e.failed()) {
        r.Action = Outcome::failed;
        const bool told = e.is(errChangedMeanwhile) || e.is(errSeveralNames);
        r.Message =
            told ? std::string(text::sentence(e)) : "Konnte nicht gespeichert werden, Original bleibt unverändert";
        return r;
    }
    r.Action = Outcome::cleaned;
    r.Output = written;
    r.Message = describe(written, overwrite, out.found);
    return r;
}

// The reference the batch is held against: expansion, de-duplication, then
// one file after another, each in one go.
std::vector<Result> oneAfterAnother(const std::vector<std::string>& paths, bool overwrite, bool checkOnly) {
    if (checkOnly) overwrite = false;
    Expansion ex = expand(paths);
    std::vector<Result> out = ex.early;
    std::set<std::string> seen;
    for (const auto& f : ex.files) {
        std::string abs;
        if (fsys::absolutePath(f, abs) && !seen.insert(abs).second) continue;
        out.push_back(cleanedInOneGo(f, overwrite, checkOnly));
    }
    return out;
}

// Every entry below `dir`: relative name, kind and contents.
std::vector<std::string> listing(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        std::string rel = fs::relative(e.path(), dir).string();
        if (e.is_symlink()) {
            out.push_back(rel + " -> " + fs::read_symlink(e.path()).string());
        } else if (e.is_regular_file()) {
            std::ifstream f(e.path(), std::ios::binary);
            out.push_back(rel + " = " + std::string(std::istreambuf_iterator<char>(f), {}));
        } else {
            out.push_back(rel + "/");
        }
    }
    std::sort(out.begin(), out.end());
    return out;
}

std::string replaceAll(std::string s, const std::string& from, const std::string& to) {
    for (size_t at = 0; (at = s.find(from, at)) != std::string::npos; at += to.size()) s.replace(at, from.size(), to);
    return s;
}

std::vector<std::string> relativeResults(const std::vector<Result>& rs, const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& r : rs) {
        std::string line =
            r.Input + " | " + r.Output + " | " + std::string(actionWord(r.Action)) + " | " + r.Message + " |";
        for (const auto& l : r.Removed) line += " " + l;
        out.push_back(replaceAll(line, dir.string(), "<dir>"));
    }
    return out;
}

}  // namespace

// Names chosen while other files are still being written, collisions with
// files already there and with each other, failures of every kind, the same
// file named twice or through a link: the batch gives what one file after
// another gives, in the same order, and leaves the same files behind.
TEST_F(Tree, BatchInFlightGivesWhatOneFileAfterAnotherGives) {
    auto build = [&](const std::string& top) {
        file(top + "/a.jpg", "gps cam");
        file(top + "/a_clean.jpg", "gps");  // an input, and the name a.jpg would take
        file(top + "/A.JPG", "cam");
        file(top + "/b.png", "x");
        file(top + "/b_clean.png", "x");
        file(top + "/b_clean_2.png", "gps");
        file(top + "/bad.jpg", "bad");
        file(top + "/unsafe.heic", "unsafe");
        file(top + "/boom.webp", "throw");
        file(top + "/notes.txt", "n");
        for (int i = 0; i < 40; ++i) {
            std::string n = (i < 10 ? "n0" : "n") + std::to_string(i);
            file(top + "/sub/" + n + ".jpg", "gps " + n);
            if (i % 7 == 0) file(top + "/sub/" + n + "_clean.jpg", "theirs " + n);
        }
        // The same file under three names: a link given by name, a hard link
        // met in the walk, and the file itself.
        fs::create_symlink("a.jpg", root / top / "link.jpg");
        fs::create_hard_link(root / top / "sub" / "n05.jpg", root / top / "sub" / "hard.jpg");
    };
    for (int mode = 0; mode < 3; ++mode) {
        const bool overwrite = mode == 1, check = mode == 2;
        SCOPED_TRACE(overwrite ? "overwrite" : check ? "check only" : "copies");
        fs::remove_all(root / "seq");
        fs::remove_all(root / "par");
        build("seq");
        build("par");
        auto args = [&](const std::string& top) {
            return std::vector<std::string>{p(top + "/a.jpg"), p(top + "/link.jpg"), p(top), p(top + "/fehlt.jpg"),
                                            p(top + "/sub/n03.jpg")};
        };
        auto want = oneAfterAnother(args("seq"), overwrite, check);

        std::vector<Result> told;
        std::vector<std::string> notDurable;
        size_t lastDone = 0, total = 0;
        auto got =
            ProcessPathsWith(args("par"), overwrite, check, textCleaner, [&](const Result& r, size_t done, size_t all) {
                told.push_back(r);
                EXPECT_EQ(done, lastDone + 1);
                lastDone = done;
                total = all;
                // Told only once the copy has its name and the backup is gone.
                if (!r.Output.empty() && (!fs::exists(r.Output) || fs::exists(r.Input + ".brisdal-bak")))
                    notDurable.push_back(r.Input);
            });
        EXPECT_EQ(relativeResults(got, root / "par"), relativeResults(want, root / "seq"));
        EXPECT_EQ(told, got) << "every result told, in the order returned";
        EXPECT_EQ(total, got.size());
        EXPECT_TRUE(notDurable.empty()) << ::testing::PrintToString(notDurable);
        EXPECT_EQ(listing(root / "par"), listing(root / "seq"));
    }
}

// The command-line tool killed at moments spread over a batch: every original
// is whole under its own name or, when overwriting, its backup name; every
// file under a final name is whole; every line printed names a file that is
// already in place.
TEST_F(Tree, KilledBatchLosesNothing) {
    constexpr int kFiles = 120;
    std::vector<std::string> original(kFiles), cleaned(kFiles);
    for (int i = 0; i < kFiles; ++i) {
        // SOI, a comment the cleaner removes, SOS with a 96 KiB scan, EOI.
        std::string note = "gps " + std::to_string(i);
        std::string jpeg = "\xFF\xD8\xFF\xFE"s + char(0) + char(note.size() + 2) + note +
                           "\xFF\xDA\x00\x08\x01\x01\x00\x00\x3F\x00"s + std::string(96 << 10, char('A' + i % 26)) +
                           "\xFF\xD9"s;
        original[i] = jpeg;
        CleanOutput out = cleanJPEG(viewOf(jpeg));
        ASSERT_TRUE(out.err.ok());
        cleaned[i] = std::string(textOf(out.bytes));
        ASSERT_NE(cleaned[i], original[i]);
    }
    auto name = [](int i) {
        char b[16];
        std::snprintf(b, sizeof b, "f%03d", i);
        return std::string(b);
    };
    // Runs the tool on a fresh folder and kills it after `delay` (none: lets
    // it finish); gives how long it ran.
    auto runKilled = [&](bool overwrite, std::optional<std::chrono::microseconds> delay) {
        fs::remove_all(root / "k");
        for (int i = 0; i < kFiles; ++i) file("k/" + name(i) + ".jpg", original[i]);
        // A run killed before it opens its output must not leave the lines
        // of the run before it to be checked against this one's files.
        const std::string outPath = p("out.txt");
        fs::remove(outPath);
        auto start = std::chrono::steady_clock::now();
        pid_t pid = fork();
        if (pid == 0) {
            if (!freopen(outPath.c_str(), "w", stdout)) _exit(127);
            const char* mode = overwrite ? "--überschreiben" : "--cli";
            execl(BRISDAL_NATIVE_EXE, BRISDAL_NATIVE_EXE, "--cli", mode, p("k").c_str(), (char*)nullptr);
            _exit(127);
        }
        if (delay) {
            std::this_thread::sleep_for(*delay);
            kill(pid, SIGKILL);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
    };
    for (bool overwrite : {false, true}) {
        // Kill moments spread over the time a whole run takes on this machine.
        const auto whole = runKilled(overwrite, std::nullopt);
        for (int percent : {3, 10, 25, 45, 65, 85, 97}) {
            SCOPED_TRACE(std::string(overwrite ? "overwrite" : "copies") + ", killed at " + std::to_string(percent) +
                         " % of " + std::to_string(whole.count()) + " µs");
            runKilled(overwrite, whole * percent / 100);
            for (int i = 0; i < kFiles; ++i) {
                const std::string n = "k/" + name(i);
                if (overwrite) {
                    if (fs::exists(root / (n + ".jpg"))) {
                        std::string now = read(n + ".jpg");
                        EXPECT_TRUE(now == original[i] || now == cleaned[i]) << n << " is neither whole nor clean";
                    } else {
                        EXPECT_EQ(read(n + ".jpg.brisdal-bak"), original[i]) << n << " lost";
                    }
                } else {
                    EXPECT_EQ(read(n + ".jpg"), original[i]) << n;
                    if (fs::exists(root / (n + "_clean.jpg"))) {
                        EXPECT_EQ(read(n + "_clean.jpg"), cleaned[i]) << n;
                    }
                }
            }
            for (const auto& e : fs::directory_iterator(root / "k")) {
                std::string f = e.path().filename().string();
                bool known = f.size() == 8 || f.ends_with("_clean.jpg") || isScratchFile(f);
                EXPECT_TRUE(known) << "unexpected file " << f;
            }
            std::istringstream printed(read("out.txt"));
            for (std::string line; std::getline(printed, line);) {
                if (printed.eof()) break;  // cut off by the kill
                const int i = std::stoi(line.substr(1, 3));
                const std::string n = "k/" + name(i);
                if (overwrite) {
                    EXPECT_EQ(read(n + ".jpg"), cleaned[i]) << line;
                    EXPECT_FALSE(fs::exists(root / (n + ".jpg.brisdal-bak"))) << line;
                } else {
                    EXPECT_EQ(read(n + "_clean.jpg"), cleaned[i]) << line;
                }
            }
        }
    }
}

// A batch works on more than one file at a time: the first cleaner call
// waits for a second one to start beside it.
TEST_F(Tree, FilesOfABatchAreCleanedSideBySide) {
    for (int i = 0; i < 6; ++i) file("f/" + std::to_string(i) + ".jpg", "gps");
    static std::mutex mu;
    static std::condition_variable cv;
    static int active, most;
    active = most = 0;
    auto meeting = +[](const std::string& path, ByteView in, Bytes room, size_t keep) {
        std::unique_lock<std::mutex> lock(mu);
        most = std::max(most, ++active);
        cv.notify_all();
        cv.wait_for(lock, std::chrono::seconds(60), [] { return most >= 2; });
        --active;
        lock.unlock();
        return textCleaner(path, in, std::move(room), keep);
    };
    auto rs = ProcessPathsWith({p("f")}, false, false, meeting);
    EXPECT_GE(most, 2);
    ASSERT_EQ(rs.size(), 6u);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(rs[i].Output, p("f/" + std::to_string(i) + "_clean.jpg"));
}

// Copies staged side by side for one file never share a scratch name, are
// recognised as scratch files by the folder walk, and a long name still
// leaves room for the tag (cut at a character boundary).
TEST_F(Tree, StagedCopiesHaveNamesOfTheirOwn) {
    const std::string longName = std::string(39, 'x') + "ä" + std::string(200, 'y') + ".jpg";
    for (const std::string& base : {std::string("a.jpg"), longName}) {
        std::string one, two;
        ASSERT_TRUE(stage(p(base), viewOf("one"), one).ok());
        ASSERT_TRUE(stage(p(base), viewOf("two"), two).ok());
        EXPECT_NE(one, two);
        for (const auto& s : {one, two}) {
            EXPECT_EQ(fs::path(s).parent_path(), root) << s;
            EXPECT_TRUE(isScratchFile(s)) << s;
            EXPECT_LE(fs::path(s).filename().string().size(), 100u) << s;
            if (base == longName) {
                EXPECT_TRUE(fs::path(s).filename().string().starts_with(std::string(39, 'x') + "~"))
                    << "cut before the character that does not fit whole: " << s;
            }
        }
        EXPECT_EQ(read(fs::path(one).filename().string()), "one");
        EXPECT_EQ(read(fs::path(two).filename().string()), "two");
    }
}

// --- a full disk ---------------------------------------------------------------

namespace {

// A tmpfs of `bytes` mounted at `at` while it lives; `ok` is false where this
// process may not mount one.
struct SmallDisk {
    SmallDisk(const fs::path& where, size_t bytes) : at(where) {
        fs::create_directories(at);
        const std::string size = "size=" + std::to_string(bytes);
        ok = mount("tmpfs", at.c_str(), "tmpfs", 0, size.c_str()) == 0;
    }
    ~SmallDisk() {
        if (ok) umount2(at.c_str(), MNT_DETACH);
    }
    fs::path at;
    bool ok = false;
};

// Every file below `dir` with its size and a digest of its contents: files of
// megabytes compared without printing them.
std::vector<std::string> digest(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        std::ifstream f(e.path(), std::ios::binary);
        const std::string data(std::istreambuf_iterator<char>(f), {});
        out.push_back(fs::relative(e.path(), dir).string() + " " + std::to_string(data.size()) + " " +
                      std::to_string(std::hash<std::string>()(data)));
    }
    std::sort(out.begin(), out.end());
    return out;
}

// textCleaner, but the file named "a.jpg" is held until two staged copies
// stand in its folder: they then take the room it would have had.
bool sawTwoStaged = false;
CleanOutput heldCleaner(const std::string& path, ByteView in, Bytes room, size_t keep) {
    if (baseName(path) == "a.jpg") {
        const fs::path folder = fs::path(path).parent_path();
        // The bound is only against a hang: a loaded machine may take long.
        for (int i = 0; i < 6000 && !sawTwoStaged; ++i) {
            int staged = 0;
            for (const auto& e : fs::directory_iterator(folder)) staged += isScratchFile(e.path().string());
            sawTwoStaged = staged >= 2;
            if (!sawTwoStaged) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    return textCleaner(path, in, std::move(room), keep);
}

}  // namespace

// Files in flight share the room that one file after another has to itself:
// a copy that finds the disk full is written again once nothing else is
// being written, and the later copies staged meanwhile give their room back
// first. The results and the files left are those of one file after another,
// and no scratch file stays.
TEST_F(Tree, FullDiskGivesWhatOneFileAfterAnotherGives) {
    constexpr size_t MB = 1000000;
    struct Case {
        const char* what;
        bool overwrite;
        std::vector<size_t> sizes;  // of a.jpg, b.jpg, ...
        CleanFn clean;
        size_t disk;   // its size
        size_t saved;  // how many are saved
    };
    constexpr size_t MiB = 1 << 20;
    const Case cases[] = {
        {"ten files of 1 MB replaced with 2 MB free", true, std::vector<size_t>(10, MB), textCleaner, 12 * MiB, 10},
        {"copies of mixed sizes until the disk is full",
         false,
         {MB, 2 * MB / 5, 6 * MB / 5, MB, 2 * MB / 5, 6 * MB / 5, MB, 2 * MB / 5, 6 * MB / 5, MB},
         textCleaner,
         12 * MiB,
         4},
        {"one file too large to be replaced even alone", true, {MB, 7 * MB, MB, MB, MB}, textCleaner, 12 * MiB, 4},
        {"the first copy finds two later ones staged", false, {MB, MB, MB}, heldCleaner, 5 * MiB + MiB / 4, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SmallDisk seq(root / "seq", c.disk), par(root / "par", c.disk);
        if (!seq.ok || !par.ok) GTEST_SKIP() << "no tmpfs can be mounted here: " << strerror(errno);
        for (const fs::path& top : {seq.at, par.at}) {
            for (size_t i = 0; i < c.sizes.size(); ++i) {
                std::string data = "gps " + std::to_string(i) + " ";
                data.resize(c.sizes[i], 'x');
                std::ofstream(top / (std::string(1, char('a' + i)) + ".jpg"), std::ios::binary) << data;
            }
        }
        sawTwoStaged = false;
        const auto want = oneAfterAnother({seq.at.string()}, c.overwrite, false);
        const auto got = ProcessPathsWith({par.at.string()}, c.overwrite, false, c.clean);
        EXPECT_EQ(relativeResults(got, par.at), relativeResults(want, seq.at));
        EXPECT_EQ(digest(par.at), digest(seq.at));
        size_t saved = 0;
        for (const auto& r : got) saved += r.Action == Outcome::cleaned;
        EXPECT_EQ(saved, c.saved);
        if (c.clean == heldCleaner) {
            EXPECT_TRUE(sawTwoStaged);
        }
        for (const auto& r : got) {
            if (r.Action != Outcome::cleaned) {
                EXPECT_EQ(r.Message, "Konnte nicht gespeichert werden, Original bleibt unverändert");
            }
        }
    }
}

// --- stopping a batch ----------------------------------------------------------

namespace {

// Lets batches run again however a test ends.
struct ResumeAfter {
    ~ResumeAfter() { resumeBatches(); }
};

// textCleaner that stops every batch when it reaches "f20.jpg".
CleanOutput stoppingCleaner(const std::string& path, ByteView in, Bytes room, size_t keep) {
    if (baseName(path) == "f20.jpg") stopBatches();
    return textCleaner(path, in, std::move(room), keep);
}

// textCleaner that holds "f05.jpg" until every batch is stopped.
std::atomic<bool> holding{false};
CleanOutput holdingCleaner(const std::string& path, ByteView in, Bytes room, size_t keep) {
    if (baseName(path) == "f05.jpg") {
        holding = true;
        while (!batchesStopped()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return textCleaner(path, in, std::move(room), keep);
}

std::string numbered(int i) { return (i < 10 ? "f0" : "f") + std::to_string(i); }

}  // namespace

// Stopped in the middle (Ctrl+C): the results told are the first ones one
// file after another gives, in order, and are all the batch returns; every
// file past them is as it was, and no scratch file stays. Batches started
// while stopped write nothing.
TEST_F(Tree, StoppedBatchTellsOnlyFinalResultsAndLeavesNoScratchFile) {
    ResumeAfter resume;
    constexpr int kFiles = 40;
    for (int mode = 0; mode < 3; ++mode) {
        const bool overwrite = mode == 1, check = mode == 2;
        SCOPED_TRACE(overwrite ? "overwrite" : check ? "check only" : "copies");
        fs::remove_all(root / "seq");
        fs::remove_all(root / "par");
        for (const std::string top : {"seq", "par"}) {
            for (int i = 0; i < kFiles; ++i) file(top + "/" + numbered(i) + ".jpg", "gps " + std::to_string(i));
        }
        auto args = [&](const std::string& top) { return std::vector<std::string>{p(top + "/fehlt.jpg"), p(top)}; };
        resumeBatches();
        const auto want = relativeResults(oneAfterAnother(args("seq"), overwrite, check), root / "seq");
        std::vector<Result> told;
        const auto got = ProcessPathsWith(args("par"), overwrite, check, stoppingCleaner,
                                          [&](const Result& r, size_t, size_t) { told.push_back(r); });
        EXPECT_TRUE(batchesStopped());
        EXPECT_EQ(told, got);
        ASSERT_GE(got.size(), 1u) << "the missing file is told before any file is read";
        ASSERT_LT(got.size(), want.size()) << "the stop came only after the last file";
        const auto gotRel = relativeResults(got, root / "par");
        EXPECT_EQ(gotRel, std::vector<std::string>(want.begin(), want.begin() + static_cast<long>(got.size())));
        // Files with a result are those of one file after another; the rest untouched.
        const size_t done = got.size() - 1;
        for (int i = 0; i < kFiles; ++i) {
            const std::string n = numbered(i);
            SCOPED_TRACE(n);
            if (static_cast<size_t>(i) < done) {
                EXPECT_EQ(read("par/" + n + ".jpg"), read("seq/" + n + ".jpg"));
                EXPECT_EQ(fs::exists(root / "par" / (n + "_clean.jpg")), fs::exists(root / "seq" / (n + "_clean.jpg")));
            } else {
                EXPECT_EQ(read("par/" + n + ".jpg"), "gps " + std::to_string(i));
                EXPECT_FALSE(fs::exists(root / "par" / (n + "_clean.jpg")));
            }
        }
        for (const auto& e : fs::directory_iterator(root / "par")) {
            EXPECT_FALSE(isScratchFile(e.path().string())) << e.path();
        }
        // While stopped, a batch reports what needs no file and no walk.
        const auto later = ProcessPathsWith(args("par"), overwrite, check, textCleaner);
        EXPECT_EQ(relativeResults(later, root / "par"), std::vector<std::string>{want.front()});
        EXPECT_EQ(read("par/f39.jpg"), "gps 39");
        const Expansion cut = expand({p("par")}, batchesStopped);
        EXPECT_TRUE(cut.files.empty());
        EXPECT_TRUE(cut.early.empty()) << "a walk cut short does not call the folder empty";
    }
}

// Stopped from another thread (the window closing, the console's close
// event): waitBatchesEnded returns once the batch has removed its scratch
// files, and at once when no batch runs.
TEST_F(Tree, StopFromAnotherThreadWaitsUntilTheScratchFilesAreGone) {
    ResumeAfter resume;
    EXPECT_TRUE(waitBatchesEnded(std::chrono::milliseconds(0)));
    for (int i = 0; i < 30; ++i) file("f/" + numbered(i) + ".jpg", "gps");
    holding = false;
    std::vector<Result> got;
    std::thread batch([&] { got = ProcessPathsWith({p("f")}, true, false, holdingCleaner); });
    // Until the held file is reached, the files before it are replaced and a
    // later one is staged beside it.
    bool staged = false;
    for (int i = 0; i < 12000 && !staged; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (!holding) continue;
        bool before = true;
        for (int j = 0; j < 5; ++j) before = before && read("f/" + numbered(j) + ".jpg") == "---";
        if (!before) continue;
        for (const auto& e : fs::directory_iterator(root / "f")) {
            const std::string name = e.path().filename().string();
            staged = staged || (isScratchFile(name) && name.compare(0, 3, "f05") > 0);
        }
    }
    EXPECT_TRUE(staged);
    EXPECT_FALSE(waitBatchesEnded(std::chrono::milliseconds(10))) << "the batch is held";
    stopBatches();
    EXPECT_TRUE(waitBatchesEnded(std::chrono::seconds(20)));
    for (const auto& e : fs::directory_iterator(root / "f")) {
        EXPECT_FALSE(isScratchFile(e.path().string())) << e.path();
    }
    batch.join();
    ASSERT_EQ(got.size(), 5u) << "the files before the held one";
    for (int i = 5; i < 30; ++i) EXPECT_EQ(read("f/" + numbered(i) + ".jpg"), "gps") << i;
}
