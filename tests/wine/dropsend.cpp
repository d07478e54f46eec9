// Drops files onto the running Brisdal window: a DROPFILES block with wide
// paths, posted as WM_DROPFILES. Usage: dropsend.exe <path>...  (exit 0
// posted, 2 no window, 1 other failure)
//
// A global-memory handle means nothing in another process, and Wine does not
// carry the block across with a posted WM_DROPFILES. So the block, built in
// our own global memory as the shell builds it, is copied into the window's
// process and the drop handle posted is that copy's address: fixed global
// memory, which GlobalLock hands back unchanged there.
#include <windows.h>

#include <shlobj.h>

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

int wmain(int argc, wchar_t** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: dropsend <path>...\n");
        return 1;
    }
    HWND w = nullptr;
    for (int i = 0; i < 200 && !w; ++i) {  // up to 20 s for the window to appear
        w = FindWindowW(nullptr, L"Brisdal " BRISDAL_VERSION_W);
        if (!w) Sleep(100);
    }
    if (!w) {
        std::fprintf(stderr, "dropsend: no window\n");
        return 2;
    }

    // DROPFILES, then each path with its null, then one more null.
    std::vector<wchar_t> names;
    for (int i = 1; i < argc; ++i) {
        names.insert(names.end(), argv[i], argv[i] + std::wcslen(argv[i]));
        names.push_back(L'\0');
    }
    names.push_back(L'\0');
    size_t bytes = sizeof(DROPFILES) + names.size() * sizeof(wchar_t);
    HGLOBAL mem = GlobalAlloc(GHND, bytes);
    if (!mem) return 1;
    auto* df = static_cast<DROPFILES*>(GlobalLock(mem));
    df->pFiles = sizeof(DROPFILES);
    df->pt.x = 40;
    df->pt.y = 40;
    df->fNC = FALSE;
    df->fWide = TRUE;
    std::memcpy(reinterpret_cast<char*>(df) + sizeof(DROPFILES), names.data(), names.size() * sizeof(wchar_t));
    GlobalUnlock(mem);

    DWORD pid = 0;
    GetWindowThreadProcessId(w, &pid);
    HANDLE proc = OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_WRITE, FALSE, pid);
    if (!proc) {
        std::fprintf(stderr, "dropsend: OpenProcess failed: %lu\n", GetLastError());
        return 1;
    }
    void* remote = VirtualAllocEx(proc, nullptr, bytes, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    const void* local = GlobalLock(mem);
    bool copied = remote && WriteProcessMemory(proc, remote, local, bytes, nullptr);
    GlobalUnlock(mem);
    GlobalFree(mem);
    CloseHandle(proc);
    if (!copied) {
        std::fprintf(stderr, "dropsend: could not copy the drop: %lu\n", GetLastError());
        return 1;
    }
    if (!PostMessageW(w, WM_DROPFILES, reinterpret_cast<WPARAM>(remote), 0)) {
        std::fprintf(stderr, "dropsend: PostMessage failed: %lu\n", GetLastError());
        return 1;
    }
    std::printf("posted %d path(s) to %p\n", argc - 1, static_cast<void*>(w));
    return 0;
}
