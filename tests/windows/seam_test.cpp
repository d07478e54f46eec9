// The Windows side of the file-system seam, run under Wine: wide paths with
// umlauts and emoji, replacing renames, read-only removal, locked inputs.
#include <windows.h>

#include <sddl.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../native/whole_save.h"
#include "cli/cmdline.h"
#include "pipeline/expand.h"
#include "pipeline/process.h"
#include "platform/fsys.h"
#include "platform/wide_windows.h"
#include "texts/sentences.h"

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
    const ByteView bytes = viewOf(data);
    ASSERT_TRUE(fsys::writeFileSync(path, std::span<const ByteView>(&bytes, 1)).ok()) << path;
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

TEST(WindowsSeam, FileOfTheBackupNameIsKept) {
    std::string p = tempDir() + "\\alt.jpg";
    put(p, "original");
    put(p + ".brisdal-bak", "the user's");
    std::string written;
    EXPECT_TRUE(save(p, viewOf("clean"), true, written).ok());
    EXPECT_EQ(get(p), "clean");
    EXPECT_EQ(get(p + ".brisdal-bak"), "the user's");
    fsys::removeFile(p);
    fsys::removeFile(p + ".brisdal-bak");
}

// Names in a folder, sorted.
std::vector<std::string> namesIn(const std::string& dir) {
    std::vector<std::string> out;
    for (const auto& e : fsys::listDir(dir).entries) out.push_back(e.name);
    std::sort(out.begin(), out.end());
    return out;
}

CleanOutput upper(const std::string&, ByteView in, Bytes room, size_t) {
    CleanOutput o;
    for (uint8_t c : in) room.push_back(c >= 'a' && c <= 'z' ? uint8_t(c - 32) : c);
    o.bytes = std::move(room);
    return o;
}

// The replaced file keeps the original's attributes (hidden, read-only) and
// its access list; a copy takes the access list too. A file with a second
// name and a file changed between read and replacement are not replaced.
TEST(WindowsSeam, ReplacementKeepsWhatTheOriginalHad) {
    const std::string dir = tempDir() + "\\ersetzen";
    CreateDirectoryW(widen(dir).c_str(), nullptr);
    const std::string a = dir + "\\versteckt.jpg";
    put(a, "abc");
    ASSERT_TRUE(SetFileAttributesW(widen(a).c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY));
    // Only the owner may touch it: a protected list with one entry.
    PSECURITY_DESCRIPTOR only = nullptr;
    ASSERT_TRUE(
        ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P(A;;FA;;;OW)", SDDL_REVISION_1, &only, nullptr));
    const bool aclKept = SetFileSecurityW(widen(a).c_str(), DACL_SECURITY_INFORMATION, only);
    LocalFree(only);
    auto dacl = [](const std::string& path) {
        DWORD need = 0;
        GetFileSecurityW(widen(path).c_str(), DACL_SECURITY_INFORMATION, nullptr, 0, &need);
        std::vector<uint8_t> sd(need);
        LPWSTR text = nullptr;
        if (!need || !GetFileSecurityW(widen(path).c_str(), DACL_SECURITY_INFORMATION, sd.data(), need, &need) ||
            !ConvertSecurityDescriptorToStringSecurityDescriptorW(sd.data(), SDDL_REVISION_1, DACL_SECURITY_INFORMATION,
                                                                  &text, nullptr))
            return std::string("<none>");
        std::string s = narrow(text);
        LocalFree(text);
        return s;
    };
    const std::string before = dacl(a);

    Result copy = processOneWith(a, false, false, upper);
    ASSERT_EQ(copy.Action, Outcome::cleaned) << copy.Message;
    if (aclKept) EXPECT_EQ(dacl(copy.Output), before);
    fsys::removeFile(copy.Output);

    Result r = processOneWith(a, true, false, upper);
    EXPECT_EQ(r.Action, Outcome::cleaned) << r.Message;
    EXPECT_EQ(get(a), "ABC");
    EXPECT_EQ(GetFileAttributesW(widen(a).c_str()) & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY),
              DWORD(FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY));
    if (aclKept) EXPECT_EQ(dacl(a), before);
    EXPECT_EQ(namesIn(dir), std::vector<std::string>{"versteckt.jpg"});
    fsys::removeFile(a);

    const std::string h = dir + "\\h.jpg";
    put(h, "abc");
    ASSERT_TRUE(CreateHardLinkW(widen(dir + "\\zweit.jpg").c_str(), widen(h).c_str(), nullptr));
    r = processOneWith(h, true, false, upper);
    EXPECT_EQ(r.Message, "Datei hat mehrere Namen (harte Links) und wurde nicht ersetzt");
    EXPECT_EQ(get(h), "abc");
    fsys::removeFile(dir + "\\zweit.jpg");

    static std::string changing;
    changing = h;
    auto meanwhile = +[](const std::string& path, ByteView in, Bytes room, size_t keep) {
        put(changing, "neuer");
        return upper(path, in, std::move(room), keep);
    };
    r = processOneWith(h, true, false, meanwhile);
    EXPECT_EQ(r.Message, "Datei wurde inzwischen geändert und nicht ersetzt");
    EXPECT_EQ(get(h), "neuer");
    EXPECT_EQ(namesIn(dir), std::vector<std::string>{"h.jpg"});

    // Edited in place, same size, the modification time set back: only the
    // change time tells.
    put(h, "abc");
    static WIN32_FILE_ATTRIBUTE_DATA wasThen, isNow;
    auto inPlace = +[](const std::string& path, ByteView in, Bytes room, size_t keep) {
        GetFileAttributesExW(widen(changing).c_str(), GetFileExInfoStandard, &wasThen);
        HANDLE f =
            CreateFileW(widen(changing).c_str(), GENERIC_READ | GENERIC_WRITE,
                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0, nullptr);
        DWORD n = 0;
        WriteFile(f, "ABC", 3, &n, nullptr);
        FlushFileBuffers(f);
        SetFileTime(f, nullptr, nullptr, &wasThen.ftLastWriteTime);
        CloseHandle(f);
        GetFileAttributesExW(widen(changing).c_str(), GetFileExInfoStandard, &isNow);
        return upper(path, in, std::move(room), keep);
    };
    r = processOneWith(h, true, false, inPlace);
    EXPECT_EQ(CompareFileTime(&wasThen.ftLastWriteTime, &isNow.ftLastWriteTime), 0);
    EXPECT_EQ(isNow.nFileSizeLow, 3u);
    EXPECT_EQ(r.Message, "Datei wurde inzwischen geändert und nicht ersetzt");
    EXPECT_EQ(get(h), "ABC");
    EXPECT_EQ(namesIn(dir), std::vector<std::string>{"h.jpg"});
    fsys::removeFile(h);
    RemoveDirectoryW(widen(dir).c_str());
}

// Overwriting a symbolic link replaces the file it leads to; the link stays.
TEST(WindowsSeam, LinkLeadsToTheFileReplaced) {
    const std::string dir = tempDir() + "\\verweis";
    CreateDirectoryW(widen(dir).c_str(), nullptr);
    CreateDirectoryW(widen(dir + "\\echt").c_str(), nullptr);
    const std::string real = dir + "\\echt\\foto.jpg", link = dir + "\\link.jpg";
    put(real, "abc");
    // Wine makes such a link but cannot read through it (its Unix links are
    // tried in wine/cli.sh).
    if (!CreateSymbolicLinkW(widen(link).c_str(), widen(real).c_str(), SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) ||
        get(link) != "abc") {
        fsys::removeFile(link);
        fsys::removeFile(real);
        GTEST_SKIP() << "no symbolic links to read through here";
    }
    Result r = processOneWith(link, true, false, upper);
    EXPECT_EQ(r.Action, Outcome::cleaned) << r.Message;
    EXPECT_EQ(get(real), "ABC");
    EXPECT_TRUE(fsys::statNoFollow(link).isLink);
    EXPECT_EQ(namesIn(dir + "\\echt"), std::vector<std::string>{"foto.jpg"});
    fsys::removeFile(link);
    fsys::removeFile(real);
    RemoveDirectoryW(widen(dir + "\\echt").c_str());
    RemoveDirectoryW(widen(dir).c_str());
}

// A run is known to be over once its process has ended.
TEST(WindowsSeam, EndedProcessIsToldApart) {
    uint64_t start = 0;
    EXPECT_TRUE(fsys::processStart(GetCurrentProcessId(), start));
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring cmd = L"\"" + std::wstring(self) + L"\" --gtest_filter=-*";
    STARTUPINFOW si{sizeof si};
    PROCESS_INFORMATION pi{};
    ASSERT_TRUE(
        CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi));
    WaitForSingleObject(pi.hProcess, 30000);
    // Even while this handle keeps the ended process's record.
    EXPECT_FALSE(fsys::processStart(pi.dwProcessId, start));
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
}

TEST(WindowsSeam, ExclusivelyLockedFileIsUnreadable) {
    std::string p = tempDir() + "\\exklusiv.jpg";
    put(p, "data");
    HANDLE h = CreateFileW(widen(p).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    Result r = processOne(p, false, false);
    CloseHandle(h);
    EXPECT_EQ(r.Action, Outcome::failed);
    EXPECT_EQ(r.Message, "Datei konnte nicht gelesen werden, nicht verändert");
    fsys::removeFile(p);
}

// A name that begins with a quote is taken as named, beside its sibling; a
// pasted path in double quotes, or with a stray one at its end (no Windows
// name holds one), loses them.
TEST(WindowsSeam, QuotesTrimmedOnlyWhenThePathAsGivenNamesNothing) {
    const std::string dir = tempDir() + "\\zitat";
    CreateDirectoryW(widen(dir).c_str(), nullptr);
    const std::string quoted = dir + "\\'s-Hertogenbosch.jpg", plain = dir + "\\s-Hertogenbosch.jpg";
    put(quoted, "x");
    put(plain, "x");
    const std::pair<std::string, std::string> cases[] = {
        {quoted, quoted},
        {"\"" + quoted + "\"", quoted},
        {plain + "\"", plain},
        {"\"" + plain, plain},
    };
    for (const auto& [arg, want] : cases) {
        auto rs = ProcessPaths({arg}, false, true);
        ASSERT_EQ(rs.size(), 1u) << arg;
        EXPECT_EQ(rs[0].Input, want) << arg;
    }
    fsys::removeFile(quoted);
    fsys::removeFile(plain);
    RemoveDirectoryW(widen(dir).c_str());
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
    for (const char* name :
         {"CON.jpg", "NUL.png", "com1.jpg", "AUX .heic", "LPT1.a.JPEG", "COM\xc2\xb9.jpg", "conin$.webp"}) {
        for (const std::string& p : {dir + "\\" + std::string(name), std::string(name)}) {
            auto rs = ProcessPaths({p}, false, true);
            ASSERT_EQ(rs.size(), 1u) << p;
            EXPECT_EQ(rs[0].Message, std::string(text::sentence(errUnsupported))) << p;
            Bytes b;
            EXPECT_TRUE(readLimited(p, b).is(errUnsupported)) << p;
        }
    }

    // A pipe opens at once under its own name; the read that would wait for
    // its writer is never made.
    std::wstring pipe = L"\\\\.\\pipe\\brisdal-seam-" + std::to_wstring(GetCurrentProcessId()) + L".jpg";
    HANDLE server =
        CreateNamedPipeW(pipe.c_str(), PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE | PIPE_WAIT, 1, 4096, 4096, 0, nullptr);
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
