// The Windows side of the file-system seam, run under Wine: wide paths with
// umlauts and emoji, replacing renames, read-only removal, locked inputs.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "clean/expand.h"
#include "clean/fsys.h"
#include "clean/process.h"
#include "cli/cmdline.h"
#include "core/wide_windows.h"

using namespace brisdal;
using namespace brisdal::clean;

namespace {

std::string tempDir() {
    wchar_t buf[MAX_PATH];
    GetTempPathW(MAX_PATH, buf);
    std::wstring d = std::wstring(buf) + L"brisdal-seam-" + std::to_wstring(GetCurrentProcessId());
    CreateDirectoryW(d.c_str(), nullptr);
    return narrow(d);
}

void put(const std::string& path, const std::string& data) {
    ASSERT_TRUE(writeFileSync(path, viewOf(data)).ok()) << path;
}

std::string get(const std::string& path) {
    Bytes b;
    if (readLimited(path, b).failed()) return "<unreadable>";
    return std::string(b.begin(), b.end());
}

}  // namespace

TEST(WindowsSeam, WidePathsRoundTrip) {
    std::string dir = tempDir();
    std::string p = dir + "\\Überfahrt München 🌄.jpg";
    put(p, "abc");
    // The name on disk is the UTF-16 form of the UTF-8 text.
    DWORD a = GetFileAttributesW(widen(p).c_str());
    EXPECT_NE(a, INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(get(p), "abc");
    fsys::Listing l = fsys::listDir(dir);
    ASSERT_TRUE(l.ok);
    bool found = false;
    for (const auto& e : l.entries) found |= e.name == "Überfahrt München 🌄.jpg";
    EXPECT_TRUE(found);
    EXPECT_EQ(uniqueCleanName(p), dir + "\\Überfahrt München 🌄_clean.jpg");
    EXPECT_TRUE(fsys::removeFile(p));
}

TEST(WindowsSeam, RenameReplaceAndNoReplace) {
    std::string dir = tempDir();
    std::string a = dir + "\\a.jpg", b = dir + "\\b.jpg";
    put(a, "new");
    put(b, "old");
    bool exists = false;
    EXPECT_TRUE(fsys::renameNoReplace(a, b, exists).failed());
    EXPECT_TRUE(exists);
    EXPECT_EQ(get(b), "old");
    EXPECT_TRUE(fsys::renameReplace(a, b).ok());
    EXPECT_EQ(get(b), "new");
    EXPECT_TRUE(fsys::definitelyMissing(a));
    fsys::removeFile(b);
}

TEST(WindowsSeam, ReadOnlyFileIsRemovable) {
    std::string p = tempDir() + "\\schreibgeschützt.jpg";
    put(p, "x");
    ASSERT_TRUE(SetFileAttributesW(widen(p).c_str(), FILE_ATTRIBUTE_READONLY));
    EXPECT_TRUE(fsys::removeFile(p));
    EXPECT_TRUE(fsys::definitelyMissing(p));
}

TEST(WindowsSeam, OverwriteOfReadOnlyInputSucceeds) {
    std::string p = tempDir() + "\\nur-lesen.jpg";
    put(p, "original");
    ASSERT_TRUE(SetFileAttributesW(widen(p).c_str(), FILE_ATTRIBUTE_READONLY));
    std::string written;
    EXPECT_TRUE(save(p, viewOf("clean"), true, written).ok());
    EXPECT_EQ(get(p), "clean");
    EXPECT_TRUE(fsys::definitelyMissing(p + ".brisdal-bak"));
    fsys::removeFile(p);
}

TEST(WindowsSeam, LockedInputStaysUntouched) {
    std::string p = tempDir() + "\\gesperrt.jpg";
    put(p, "original");
    // Another program holds the file open without delete sharing: the move to
    // the backup name must fail and leave everything as it was.
    HANDLE h = CreateFileW(widen(p).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    std::string written;
    EXPECT_TRUE(save(p, viewOf("clean"), true, written).failed());
    CloseHandle(h);
    EXPECT_EQ(get(p), "original");
    EXPECT_TRUE(fsys::definitelyMissing(p + ".brisdal-tmp"));
    fsys::removeFile(p);
}

TEST(WindowsSeam, StaleBackupIsReplaced) {
    std::string p = tempDir() + "\\alt.jpg";
    put(p, "original");
    put(p + ".brisdal-bak", "stale");
    SetFileAttributesW(widen(p + ".brisdal-bak").c_str(), FILE_ATTRIBUTE_READONLY);
    std::string written;
    EXPECT_TRUE(save(p, viewOf("clean"), true, written).ok());
    EXPECT_EQ(get(p), "clean");
    EXPECT_TRUE(fsys::definitelyMissing(p + ".brisdal-bak"));
    fsys::removeFile(p);
}

TEST(WindowsSeam, ExclusivelyLockedFileIsUnreadable) {
    std::string p = tempDir() + "\\exklusiv.jpg";
    put(p, "data");
    HANDLE h = CreateFileW(widen(p).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    Result r = processOne(p, false, false);
    CloseHandle(h);
    EXPECT_EQ(r.Action, "fehler");
    EXPECT_EQ(r.Message, "Datei konnte nicht gelesen werden, nicht verändert");
    fsys::removeFile(p);
}

TEST(WindowsSeam, DeviceNamesAndPipesAreNeverRead) {
    std::string dir = tempDir() + "\\geräte";
    CreateDirectoryW(widen(dir).c_str(), nullptr);
    // A real file named like a device, made through the literal path form,
    // beside an ordinary photo: the walk passes it over.
    std::wstring literal = L"\\\\?\\" + widen(dir) + L"\\CON.jpg";
    HANDLE h = CreateFileW(literal.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    CloseHandle(h);
    put(dir + "\\ok.jpg", "x");
    Expansion ex = expand({dir});
    EXPECT_EQ(ex.files, std::vector<std::string>{dir + "\\ok.jpg"});
    EXPECT_TRUE(ex.early.empty());

    // Named directly, with or without that file, a device name is an
    // unsupported file and is never opened: reading the console would wait
    // for typing.
    for (const char* name : {"CON.jpg", "NUL.png", "com1.jpg", "AUX .heic", "LPT1.a.JPEG", "COM\xc2\xb9.jpg",
                             "conin$.webp"}) {
        for (const std::string& p : {dir + "\\" + std::string(name), std::string(name)}) {
            auto rs = ProcessPaths({p}, false, true);
            ASSERT_EQ(rs.size(), 1u) << p;
            EXPECT_EQ(rs[0].Message, std::string(errUnsupported.text)) << p;
            Bytes b;
            EXPECT_TRUE(readLimited(p, b).is(errUnsupported)) << p;
        }
    }

    // A pipe opens at once under its own name; the read that would wait for
    // its writer is never made.
    std::wstring pipe = L"\\\\.\\pipe\\brisdal-seam-" + std::to_wstring(GetCurrentProcessId()) + L".jpg";
    HANDLE server = CreateNamedPipeW(pipe.c_str(), PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE | PIPE_WAIT, 1, 4096, 4096, 0,
                                     nullptr);
    ASSERT_NE(server, INVALID_HANDLE_VALUE);
    Bytes b;
    EXPECT_TRUE(readLimited(narrow(pipe), b).is(errUnsupported));
    CloseHandle(server);

    DeleteFileW(literal.c_str());
    fsys::removeFile(dir + "\\ok.jpg");
    RemoveDirectoryW(widen(dir).c_str());
}

TEST(WindowsSeam, CommandLineOfThisProcessIsUtf16) {
    // The command line splits into arguments without any wildcard expansion.
    auto args = cli::splitCommandLine(narrow(L"Brisdal.exe --cli \"Überfahrt München 🌄.jpg\" *.jpg"));
    ASSERT_EQ(args.size(), 4u);
    EXPECT_EQ(args[2], "Überfahrt München 🌄.jpg");
    EXPECT_EQ(args[3], "*.jpg");
    EXPECT_FALSE(narrow(GetCommandLineW()).empty());
}
