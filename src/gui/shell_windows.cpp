// Explorer's side of the window: a file shown selected, and the shortcut that
// puts Brisdal into the "Senden an" menu. COM is used on short threads of
// their own, so the window thread's apartment stays as the toolkit set it.
#include <windows.h>

#include <objbase.h>
#include <shellapi.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <thread>

#include "core/path.h"
#include "gui/com_windows.h"
#include "gui/log.h"
#include "gui/panic.h"
#include "gui/shell.h"
#include "platform/wide_windows.h"
#include "texts/sentences.h"

namespace brisdal::gui {

namespace {

// Runs `f` on a new thread with COM set up there, and waits for it.
template <typename F>
void withCom(F f) {
    // Capturing by reference is valid because join waits for the thread before f and the caller's
    // locals go away.
    std::thread([&] {
        // A new thread gets its own COM apartment, which leaves the caller's apartment untouched.
        HRESULT init = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
        f();
        if (SUCCEEDED(init)) CoUninitialize();
    }).join();
}

std::wstring exePath() {
    // Starts at MAX_PATH and doubles until the path fits. A return equal to the buffer size means
    // the path was cut, so the loop retries with more room.
    std::wstring buf(MAX_PATH, L'\0');
    for (;;) {
        DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
        if (n == 0) return {};
        if (n < buf.size()) {
            buf.resize(n);
            return buf;
        }
        buf.resize(buf.size() * 2);
    }
}

std::wstring linkPathW() {
    PWSTR folder = nullptr;
    // KF_FLAG_CREATE makes the SendTo folder when it is missing. Any failure gives an empty path,
    // which callers treat as an unknown folder.
    if (FAILED(SHGetKnownFolderPath(FOLDERID_SendTo, KF_FLAG_CREATE, nullptr, &folder)) || !folder) return {};
    std::wstring p = folder;
    CoTaskMemFree(folder);
    return p + L"\\Brisdal.lnk";
}

// The target of an existing shortcut; empty when it cannot be read.
std::wstring linkTarget(const std::wstring& link) {
    std::wstring target;
    comPtr<IShellLinkW> sl;
    if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&sl.p)))) return target;
    comPtr<IPersistFile> pf;
    if (FAILED(sl->QueryInterface(IID_PPV_ARGS(&pf.p))) || FAILED(pf->Load(link.c_str(), STGM_READ))) return target;
    // SLGP_RAWPATH returns the stored path as written, without expanding environment strings.
    wchar_t buf[MAX_PATH * 4] = {};
    if (SUCCEEDED(sl->GetPath(buf, static_cast<int>(std::size(buf)), nullptr, SLGP_RAWPATH))) target = buf;
    return target;
}

HRESULT writeLink(const std::wstring& link, const std::wstring& exe) {
    comPtr<IShellLinkW> sl;
    HRESULT hr = CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&sl.p));
    if (FAILED(hr)) return hr;
    sl->SetPath(exe.c_str());
    // The working directory is the exe's folder with its trailing separator. With no separator,
    // find_last_of gives npos, npos+1 wraps to 0, and the directory is empty.
    std::wstring dir = exe.substr(0, exe.find_last_of(L"\\/") + 1);
    sl->SetWorkingDirectory(dir.c_str());
    sl->SetIconLocation(exe.c_str(), 0);
    sl->SetDescription(widen(text::subtitle).c_str());
    comPtr<IPersistFile> pf;
    hr = sl->QueryInterface(IID_PPV_ARGS(&pf.p));
    if (FAILED(hr)) return hr;
    // Writes the shortcut file at the SendTo path, replacing any shortcut already there.
    return pf->Save(link.c_str(), TRUE);
}

unsigned long hex(HRESULT hr) { return static_cast<unsigned long>(hr); }

}  // namespace

void revealFile(const std::string& path) {
    std::thread([path] {
        guarded(
            [&] {
                HRESULT init = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
                std::wstring w = widen(path);
                PIDLIST_ABSOLUTE item = nullptr;
                // Turns the path into an item ID list. With zero children,
                // SHOpenFolderAndSelectItems opens the item's parent folder and selects the item
                // itself.
                HRESULT hr = SHParseDisplayName(w.c_str(), nullptr, &item, 0, nullptr);
                if (SUCCEEDED(hr)) {
                    hr = SHOpenFolderAndSelectItems(item, 0, nullptr, 0);
                    CoTaskMemFree(item);
                }
                Logf("show in explorer %s hr=%08lx", quote(baseName(path)).c_str(), hex(hr));
                if (FAILED(hr)) {
                    // Where the shell has no such call, Explorer's own
                    // command line does the same.
                    std::wstring args = L"/select,\"" + w + L"\"";
                    auto done = reinterpret_cast<intptr_t>(
                        ShellExecuteW(nullptr, L"open", L"explorer.exe", args.c_str(), nullptr, SW_SHOWNORMAL));
                    // ShellExecuteW returns a value above 32 on success.
                    Logf("show in explorer by command line ok=%d", done > 32 ? 1 : 0);
                }
                if (SUCCEEDED(init)) CoUninitialize();
            },
            [](const std::string& failure) { Logf("show in explorer failed: %s", failure.c_str()); });
    }).detach();
}

std::string sendToLink() { return narrow(linkPathW()); }

bool sendToPresent() {
    std::wstring link = linkPathW();
    return !link.empty() && GetFileAttributesW(link.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool addSendTo() {
    std::wstring link = linkPathW(), exe = exePath();
    if (link.empty() || exe.empty()) {
        Logf("send to: folder or program path unknown");
        return false;
    }
    HRESULT hr = E_FAIL;
    withCom([&] { hr = writeLink(link, exe); });
    Logf("send to: shortcut written hr=%08lx", hex(hr));
    return SUCCEEDED(hr);
}

bool removeSendTo() {
    std::wstring link = linkPathW();
    if (link.empty()) return false;
    // A shortcut that is already absent also counts as removed.
    bool gone = DeleteFileW(link.c_str()) || GetLastError() == ERROR_FILE_NOT_FOUND;
    Logf("send to: shortcut removed ok=%d", gone ? 1 : 0);
    return gone;
}

void renewSendTo() {
    std::wstring link = linkPathW(), exe = exePath();
    // Nothing is done unless a shortcut exists; a missing shortcut stays missing.
    if (link.empty() || exe.empty() || GetFileAttributesW(link.c_str()) == INVALID_FILE_ATTRIBUTES) return;
    withCom([&] {
        std::wstring target = linkTarget(link);
        // The comparison is ordinal and ignores case. An unreadable link gives an empty target,
        // which never equals exe, so the shortcut is rewritten.
        if (CompareStringOrdinal(target.c_str(), -1, exe.c_str(), -1, TRUE) == CSTR_EQUAL) return;
        HRESULT hr = writeLink(link, exe);
        Logf("send to: shortcut renewed for a moved program hr=%08lx", hex(hr));
    });
}

}  // namespace brisdal::gui
