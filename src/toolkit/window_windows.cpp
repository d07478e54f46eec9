// The toolkit's windows on Win32.
//
// The main thread owns every native window and runs the message loop; it only
// records what happened (size, DPI, input, close) and wakes the window's own
// thread. That thread waits in nextEvent, and does all of Dear ImGui and all
// GPU work for its window: input messages are replayed into Dear ImGui there,
// so the Win32 back end runs unmodified on a single thread. Frames are made
// only on demand (input, resize, expose, invalidate): an idle window sleeps.
//
// Text is drawn from one font atlas. It starts with Roboto's European
// letters; the letters of other scripts are added when a frame first draws
// them, from Roboto or from the fonts in the system's fonts folder, and the
// atlas is built again before the next frame (glyphs.h keeps the books).
#include <windows.h>
#include <shlobj.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "core/text.h"
#include "core/wide_windows.h"
#include "imgui.h"
#include "imgui_impl_win32.h"
#include "toolkit/app.h"
#include "toolkit/glyphs.h"
#include "core/dll_windows.h"

extern IMGUI_IMPL_API LRESULT ImGui_ImplWin32_WndProcHandler(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam);

extern "C" const unsigned char brisdal_roboto_regular[], brisdal_roboto_regular_end[];
extern "C" const unsigned char brisdal_roboto_medium[], brisdal_roboto_medium_end[];

namespace brisdal::toolkit {

namespace {

constexpr UINT msgCreate = WM_APP + 1;      // host: lParam = nativeWin*
constexpr UINT msgFailClose = WM_APP + 2;   // window: end with the stored error
constexpr wchar_t hostClass[] = L"BrisdalToolkitHost";
constexpr wchar_t windowClass[] = L"BrisdalWindow";

// Per-monitor DPI functions appeared in Windows 10 1607; looked up by name.
struct dpiApi {
    UINT(WINAPI* forWindow)(HWND) = nullptr;
    UINT(WINAPI* forSystem)() = nullptr;
    BOOL(WINAPI* adjustRect)(LPRECT, DWORD, BOOL, DWORD, UINT) = nullptr;
    dpiApi() {
        HMODULE u = GetModuleHandleW(L"user32.dll");
        lookUp(forWindow, u, "GetDpiForWindow");
        lookUp(forSystem, u, "GetDpiForSystem");
        lookUp(adjustRect, u, "AdjustWindowRectExForDpi");
    }
};
const dpiApi& dpi() {
    static dpiApi api;
    return api;
}

// The window's DPI, or the system's for no window. Before Windows 10 1607 the
// device context tells the same.
UINT windowDpi(HWND h) {
    if (h && dpi().forWindow) {
        if (UINT d = dpi().forWindow(h)) return d;
    }
    if (!h && dpi().forSystem) {
        if (UINT d = dpi().forSystem()) return d;
    }
    HDC dc = GetDC(h);
    UINT d = dc ? static_cast<UINT>(GetDeviceCaps(dc, LOGPIXELSX)) : 96;
    if (dc) ReleaseDC(h, dc);
    return d ? d : 96;
}

constexpr DWORD windowStyle = WS_OVERLAPPEDWINDOW;
constexpr DWORD windowExStyle = WS_EX_APPWINDOW;

// Outer window size for a client size in pixels.
SIZE outerSize(int w, int h, UINT d) {
    RECT r{0, 0, w, h};
    if (dpi().adjustRect)
        dpi().adjustRect(&r, windowStyle, FALSE, windowExStyle, d);
    else
        AdjustWindowRectEx(&r, windowStyle, FALSE, windowExStyle);
    return {r.right - r.left, r.bottom - r.top};
}

bool isInput(UINT m) {
    return (m >= WM_MOUSEFIRST && m <= WM_MOUSELAST) || (m >= WM_KEYFIRST && m <= WM_KEYLAST) ||
           m == WM_MOUSELEAVE || m == WM_SETFOCUS || m == WM_KILLFOCUS;
}
bool isButton(UINT m) {
    switch (m) {
    case WM_LBUTTONDOWN: case WM_LBUTTONUP: case WM_LBUTTONDBLCLK:
    case WM_RBUTTONDOWN: case WM_RBUTTONUP: case WM_RBUTTONDBLCLK:
    case WM_MBUTTONDOWN: case WM_MBUTTONUP: case WM_MBUTTONDBLCLK:
    case WM_XBUTTONDOWN: case WM_XBUTTONUP: case WM_XBUTTONDBLCLK:
        return true;
    default:
        return false;
    }
}

struct inputMsg {
    UINT msg;
    WPARAM w;
    LPARAM l;
};

struct nativeWin;
thread_local nativeWin* current = nullptr;  // the window whose frame runs on this thread

struct nativeWin {
    windowOptions opts;
    theme th;
    Window pub;

    // Shared between the main thread and the window thread.
    std::mutex mu;
    std::condition_variable cv;
    std::deque<event> pending;  // native-window and destroy events
    bool frameWanted = false;
    bool destroyed = false;  // the destroy event is queued; nothing follows it
    std::vector<inputMsg> input;
    int cw = 0, ch = 0;
    UINT dpiNow = 96;
    Error closeErr;
    std::atomic<HWND> hwnd{nullptr};
    std::atomic<bool> shown{false};  // a frame has been presented

    // Window thread only.
    ImGuiContext* im = nullptr;
    renderer rend;
    bool haveGpu = false;
    UINT fontDpi = 0;
    int settle = 0;
    ImFont* faces[2][8] = {};  // [weight][size index]
    // The letters beyond the base set that each face met, by [weight * 8 + size index].
    std::vector<glyphs::wishList> wishes;
    bool fontsDue = false;  // a frame met new letters: build the atlas before the next
    bool skipped = false;   // the last frame was not shown for want of letters
    unsigned fontGen = 0;   // atlas builds so far
    std::unique_ptr<glyphs::fallbackFonts> fallback;
    float curDp = 1, curSp = 1;
    Error gpuErr;

    void wake() { cv.notify_all(); }
    void requestFrame() {
        {
            std::lock_guard<std::mutex> l(mu);
            if (destroyed) return;
            frameWanted = true;
        }
        wake();
    }
    void push(event e) {
        {
            std::lock_guard<std::mutex> l(mu);
            if (destroyed) return;
            if (std::holds_alternative<destroyEvent>(e)) {
                destroyed = true;
                frameWanted = false;
            }
            pending.push_back(std::move(e));
        }
        wake();
    }
    // Ends the window from its own thread: the main thread destroys it, and
    // the destroy event carries `err`.
    void failClose(Error err) {
        HWND h = hwnd.load();
        {
            std::lock_guard<std::mutex> l(mu);
            if (closeErr.ok()) closeErr = err;
        }
        if (!h || !PostMessageW(h, msgFailClose, 0, 0)) push(destroyEvent{err});
    }

    event next();
    void begin(ops& o);
    void present(ops& o);
    void buildFonts(UINT d);
    int faceSlot(const ImFont* f) const;
    void dropGpu();
};

// --- main thread -----------------------------------------------------------

// The message-only window that creates the others on the main thread. Set
// once by Main: the window, or the error that kept it from being made.
std::mutex hostMu;
std::condition_variable hostCv;
bool hostSettled = false;
HWND host = nullptr;
Error hostErr;

LRESULT CALLBACK windowProc(HWND h, UINT m, WPARAM w, LPARAM l) {
    auto* nw = reinterpret_cast<nativeWin*>(GetWindowLongPtrW(h, GWLP_USERDATA));
    if (m == WM_NCCREATE) {
        auto* cs = reinterpret_cast<CREATESTRUCTW*>(l);
        nw = static_cast<nativeWin*>(cs->lpCreateParams);
        SetWindowLongPtrW(h, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(nw));
        nw->hwnd = h;
    }
    if (!nw) return DefWindowProcW(h, m, w, l);

    if (isInput(m)) {
        if (m == WM_MOUSEMOVE) {
            TRACKMOUSEEVENT t{sizeof t, TME_LEAVE, h, 0};
            TrackMouseEvent(&t);
        }
        // Capture belongs to the owning thread: keep the button-up messages
        // coming when the pointer leaves the window while pressed.
        if (m == WM_LBUTTONDOWN || m == WM_RBUTTONDOWN || m == WM_MBUTTONDOWN) SetCapture(h);
        if ((m == WM_LBUTTONUP || m == WM_RBUTTONUP || m == WM_MBUTTONUP) &&
            !(w & (MK_LBUTTON | MK_RBUTTON | MK_MBUTTON)) && GetCapture() == h)
            ReleaseCapture();
        {
            std::lock_guard<std::mutex> lk(nw->mu);
            nw->input.push_back({m, w, l});
            if (!nw->destroyed) nw->frameWanted = true;
        }
        nw->wake();
        if (m == WM_SYSKEYDOWN || m == WM_SYSKEYUP) return DefWindowProcW(h, m, w, l);  // Alt+F4
        return 0;
    }
    switch (m) {
    case WM_SIZE: {
        std::lock_guard<std::mutex> lk(nw->mu);
        nw->cw = LOWORD(l);
        nw->ch = HIWORD(l);
        if (!nw->destroyed) nw->frameWanted = true;
        nw->cv.notify_all();
        return 0;
    }
    case WM_DPICHANGED: {
        {
            std::lock_guard<std::mutex> lk(nw->mu);
            nw->dpiNow = HIWORD(w);
        }
        const RECT* r = reinterpret_cast<const RECT*>(l);
        SetWindowPos(h, nullptr, r->left, r->top, r->right - r->left, r->bottom - r->top,
                     SWP_NOZORDER | SWP_NOACTIVATE);
        nw->requestFrame();
        return 0;
    }
    case WM_GETMINMAXINFO: {
        UINT d;
        {
            std::lock_guard<std::mutex> lk(nw->mu);
            d = nw->dpiNow;
        }
        SIZE s = outerSize(MulDiv(static_cast<int>(nw->opts.minWidth), d, 96),
                           MulDiv(static_cast<int>(nw->opts.minHeight), d, 96), d);
        auto* mmi = reinterpret_cast<MINMAXINFO*>(l);
        mmi->ptMinTrackSize = {s.cx, s.cy};
        return 0;
    }
    case WM_PAINT: {
        PAINTSTRUCT ps;
        BeginPaint(h, &ps);
        EndPaint(h, &ps);
        nw->requestFrame();
        return 0;
    }
    case WM_ERASEBKGND:
        // The frame covers the whole client area; until the first one is on
        // the screen (device creation can take a moment) the window shows its
        // background colour rather than whatever was there before.
        if (!nw->shown.load()) {
            RECT r;
            GetClientRect(h, &r);
            uint32_t c = nw->opts.background;
            HBRUSH b = CreateSolidBrush(RGB((c >> 16) & 0xFF, (c >> 8) & 0xFF, c & 0xFF));
            FillRect(reinterpret_cast<HDC>(w), &r, b);
            DeleteObject(b);
        }
        return 1;
    case WM_SETCURSOR:
        if (LOWORD(l) == HTCLIENT) {
            SetCursor(LoadCursorW(nullptr, IDC_ARROW));
            return TRUE;
        }
        break;
    case msgFailClose:
        DestroyWindow(h);
        return 0;
    case WM_CLOSE:
        DestroyWindow(h);
        return 0;
    case WM_DESTROY: {
        Error err;
        {
            std::lock_guard<std::mutex> lk(nw->mu);
            err = nw->closeErr;
        }
        nw->push(destroyEvent{err});
        return 0;
    }
    case WM_NCDESTROY:
        SetWindowLongPtrW(h, GWLP_USERDATA, 0);
        nw->hwnd = nullptr;
        break;
    default:
        break;
    }
    return DefWindowProcW(h, m, w, l);
}

void createNative(nativeWin* nw) {
    HINSTANCE inst = GetModuleHandleW(nullptr);
    std::wstring title = widen(nw->opts.title);
    HWND h = CreateWindowExW(windowExStyle, windowClass, title.c_str(), windowStyle, CW_USEDEFAULT, CW_USEDEFAULT,
                             CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, inst, nw);
    if (!h) {
        nw->push(destroyEvent{deviceError("CreateWindowEx", lastErrorStatus())});
        return;
    }
    UINT d = windowDpi(h);
    {
        std::lock_guard<std::mutex> lk(nw->mu);
        nw->dpiNow = d;
    }
    SIZE s = outerSize(MulDiv(static_cast<int>(nw->opts.width), d, 96), MulDiv(static_cast<int>(nw->opts.height), d, 96), d);
    SetWindowPos(h, nullptr, 0, 0, s.cx, s.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    nw->push(nativeWindowEvent{reinterpret_cast<uintptr_t>(h)});
    ShowWindow(h, SW_SHOWNORMAL);
    UpdateWindow(h);
    nw->requestFrame();
}

LRESULT CALLBACK hostProc(HWND h, UINT m, WPARAM w, LPARAM l) {
    if (m == msgCreate) {
        createNative(reinterpret_cast<nativeWin*>(l));
        return 0;
    }
    return DefWindowProcW(h, m, w, l);
}

void registerClasses() {
    HINSTANCE inst = GetModuleHandleW(nullptr);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = hostProc;
    wc.hInstance = inst;
    wc.lpszClassName = hostClass;
    RegisterClassExW(&wc);

    WNDCLASSEXW win{};
    win.cbSize = sizeof win;
    win.style = CS_OWNDC | CS_HREDRAW | CS_VREDRAW;
    win.lpfnWndProc = windowProc;
    win.hInstance = inst;
    win.hIcon = LoadIconW(inst, MAKEINTRESOURCEW(1));
    win.hIconSm = static_cast<HICON>(LoadImageW(inst, MAKEINTRESOURCEW(1), IMAGE_ICON, GetSystemMetrics(SM_CXSMICON),
                                                GetSystemMetrics(SM_CYSMICON), 0));
    win.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    win.lpszClassName = windowClass;
    RegisterClassExW(&win);
}

// --- window thread ---------------------------------------------------------

event nativeWin::next() {
    std::unique_lock<std::mutex> lk(mu);
    // A frame asked for before the native window exists (the worker may ask
    // that early) waits for it: Dear ImGui's Win32 side binds to the handle
    // on the first frame and would otherwise never see the window's size.
    cv.wait(lk, [this] { return !pending.empty() || (frameWanted && hwnd.load()); });
    if (!pending.empty()) {
        event e = std::move(pending.front());
        pending.pop_front();
        return e;
    }
    frameWanted = false;
    frameEvent fe;
    fe.width = cw;
    fe.height = ch;
    fe.pxPerDp = static_cast<float>(dpiNow) / 96.0f;
    fe.pxPerSp = fe.pxPerDp;
    fe.begin = [this](ops& o) { begin(o); };
    fe.present = [this](ops& o) { present(o); };
    return fe;
}

// Letters each face holds from the start: Latin-1, which covers German, the
// dashes, quotes, bullet and ellipsis, and the euro and minus signs.
// Everything else, Roboto's own Latin, Greek and Cyrillic included, is added
// when a face first draws it: the start-up atlas stays small, and a face
// holds only the letters it shows. (A face's lookup table runs up to its
// highest letter, so a high one in every face would cost memory at start.)
constexpr uint32_t baseRanges[] = {0x0020, 0x00FF, 0x2010, 0x2027, 0x2030, 0x203A, 0x20AC, 0x20AC, 0x2212, 0x2212, 0};

// Drawn for a letter no font has: a box, the usual sign of a missing glyph,
// which cannot be mistaken for a question mark in a name.
constexpr char32_t boxLetter = 0x25A1;

// Letters a face may hold beyond the base set, so that a folder of names in
// a foreign script costs the letters on screen rather than the whole script.
constexpr size_t lettersPerFace = 4096;

// The largest system font read; the CJK collections are around 20 MB.
constexpr uint64_t maxFontFile = 64ull << 20;

struct roboto {
    ByteView bytes;
    glyphs::fontFace face;
    glyphs::letters base;  // the letters of baseRanges that this face has
};
const roboto& robotoOf(int wi) {
    static const auto faces = [] {
        std::array<roboto, 2> r;
        r[0].bytes = ByteView(brisdal_roboto_regular, static_cast<size_t>(brisdal_roboto_regular_end - brisdal_roboto_regular));
        r[1].bytes = ByteView(brisdal_roboto_medium, static_cast<size_t>(brisdal_roboto_medium_end - brisdal_roboto_medium));
        glyphs::letters wanted = glyphs::fromRanges(baseRanges);
        for (roboto& f : r) {
            if (glyphs::fontFace::open(f.bytes, 0, f.face).failed()) continue;
            for (char32_t c : f.face.mapped()) {
                if (glyphs::contains(wanted, c)) f.base.push_back(c);
            }
        }
        return r;
    }();
    return faces[static_cast<size_t>(wi)];
}

std::wstring fontsFolder() {
    std::wstring dir;
    PWSTR p = nullptr;
    if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_Fonts, 0, nullptr, &p)) && p) dir = p;
    CoTaskMemFree(p);
    if (dir.empty()) {
        wchar_t w[MAX_PATH];
        UINT n = GetWindowsDirectoryW(w, MAX_PATH);
        if (n > 0 && n < MAX_PATH) dir = std::wstring(w, n) + L"\\Fonts";
    }
    return dir;
}

// A font file of the system's fonts folder, whole; nothing when it is
// missing, unreadable or larger than maxFontFile.
Bytes readSystemFont(const std::string& name) {
    static const std::wstring dir = fontsFolder();
    if (dir.empty()) return {};
    std::wstring path = dir + L"\\" + widen(name);
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (h == INVALID_HANDLE_VALUE) return {};
    Bytes b;
    LARGE_INTEGER size{};
    if (GetFileSizeEx(h, &size) && size.QuadPart > 0 && static_cast<uint64_t>(size.QuadPart) <= maxFontFile) {
        b.resize(static_cast<size_t>(size.QuadPart));
        size_t got = 0;
        while (got < b.size()) {
            DWORD n = 0;
            DWORD want = static_cast<DWORD>(std::min<size_t>(b.size() - got, size_t(1) << 24));
            if (!ReadFile(h, b.data() + got, want, &n, nullptr) || n == 0) break;
            got += n;
        }
        if (got != b.size()) b.clear();
    }
    CloseHandle(h);
    return b;
}

std::vector<ImWchar> imRanges(const glyphs::letters& set) {
    std::vector<uint32_t> r = glyphs::toRanges(set);
    return std::vector<ImWchar>(r.begin(), r.end());
}

// The box in a face of `px` pixels: half an em wide, about as tall as a
// capital, standing on the baseline, a tenth of an em clear on either side.
struct boxShape {
    int w = 0, h = 0, stroke = 1;
    float advance = 0, x = 0, y = 0;
};
boxShape boxFor(const glyphs::fontFace& f, float px) {
    float lineUnits = static_cast<float>(std::max(1, f.ascent() - f.descent()));
    float perUnit = px / lineUnits;
    float em = static_cast<float>(f.unitsPerEm()) * perUnit;
    // The baseline where Dear ImGui puts it for this face.
    float ascent = std::floor(static_cast<float>(f.ascent()) * perUnit + 1);
    boxShape b;
    b.w = std::max(3, static_cast<int>(std::lround(em * 0.5f)));
    b.h = std::max(4, static_cast<int>(std::lround(em * 0.7f)));
    b.stroke = std::max(1, static_cast<int>(std::lround(px / 16)));
    b.x = std::round(em * 0.1f);
    b.advance = static_cast<float>(b.w) + 2 * b.x;
    b.y = ascent - static_cast<float>(b.h);
    return b;
}

void drawBox(unsigned char* tex, int texW, const ImFontAtlasCustomRect& r, int stroke) {
    for (int y = 0; y < r.Height; ++y) {
        for (int x = 0; x < r.Width; ++x) {
            bool edge = x < stroke || y < stroke || x >= r.Width - stroke || y >= r.Height - stroke;
            tex[static_cast<size_t>(r.Y + y) * static_cast<size_t>(texW) + r.X + x] = edge ? 0xFF : 0x00;
        }
    }
}

int nativeWin::faceSlot(const ImFont* f) const {
    for (int wi = 0; wi < 2; ++wi) {
        for (int si = 0; si < 8; ++si) {
            if (f && faces[wi][si] == f) return wi * 8 + si;
        }
    }
    return -1;
}

void nativeWin::buildFonts(UINT d) {
    auto t0 = std::chrono::steady_clock::now();
    ImGuiIO& io = ImGui::GetIO();
    io.Fonts->Clear();
    float scale = static_cast<float>(d) / 96.0f;
    if (wishes.empty()) wishes.assign(16, glyphs::wishList(lettersPerFace));
    if (!fallback) fallback = std::make_unique<glyphs::fallbackFonts>(glyphs::systemFallbacks(), readSystemFont);

    // The letters no Roboto face draws, for the fallback to find.
    glyphs::letters foreign;
    for (int slot = 0; slot < 16; ++slot) {
        for (char32_t c : wishes[static_cast<size_t>(slot)].held()) {
            if (!glyphs::invisible(c) && !robotoOf(slot / 8).face.draws(c)) foreign.push_back(c);
        }
    }
    std::sort(foreign.begin(), foreign.end());
    foreign.erase(std::unique(foreign.begin(), foreign.end()), foreign.end());
    if (!foreign.empty()) fallback->prepare(foreign);
    auto t1 = std::chrono::steady_clock::now();

    // Range lists must stay where they are until the atlas is built.
    std::deque<std::vector<ImWchar>> ranges;
    std::vector<std::pair<int, int>> boxes;  // custom rectangle, stroke
    size_t extra = 0, missing = 0;
    std::map<int, size_t> fromFile;
    for (int wi = 0; wi < 2; ++wi) {
        const roboto& rb = robotoOf(wi);
        for (int si = 0; si < 8; ++si) {
            faces[wi][si] = nullptr;
            float sp = th.textSizesSp[si];
            if (sp <= 0) continue;
            float px = sp * scale;
            glyphs::letters own, blank;
            std::map<int, glyphs::letters> bySource;
            for (char32_t c : wishes[static_cast<size_t>(wi * 8 + si)].held()) {
                ++extra;
                if (glyphs::invisible(c)) {
                    blank.push_back(c);
                } else if (rb.face.draws(c)) {
                    own.push_back(c);
                } else if (int f = fallback->sourceOf(c); f >= 0) {
                    bySource[f].push_back(c);
                } else {
                    ++missing;
                }
            }
            ImFontConfig cfg;
            cfg.FontDataOwnedByAtlas = false;  // the bytes live in the program image
            cfg.OversampleH = 2;
            cfg.OversampleV = 1;
            std::snprintf(cfg.Name, sizeof cfg.Name, "Roboto %s %.0fsp", wi ? "Medium" : "Regular", sp);
            ranges.push_back(imRanges(glyphs::merged(rb.base, own)));
            ImFont* font = io.Fonts->AddFontFromMemoryTTF(const_cast<uint8_t*>(rb.bytes.data()),
                                                          static_cast<int>(rb.bytes.size()), px, &cfg, ranges.back().data());
            faces[wi][si] = font;
            if (!font) continue;
            for (auto& [f, set] : bySource) {
                ImFontConfig m;
                m.MergeMode = true;
                m.FontDataOwnedByAtlas = false;  // the fallback holds the bytes until the build is done
                m.FontNo = static_cast<int>(fallback->file(f).face);
                // Whole pixels suffice here, at half the room in the atlas.
                m.OversampleH = 1;
                m.OversampleV = 1;
                std::snprintf(m.Name, sizeof m.Name, "%s %.0fsp", fallback->file(f).name.c_str(), sp);
                ByteView b = fallback->bytes(f);
                ranges.push_back(imRanges(set));
                io.Fonts->AddFontFromMemoryTTF(const_cast<uint8_t*>(b.data()), static_cast<int>(b.size()), px, &m,
                                               ranges.back().data());
                fromFile[f] += set.size();
            }
            boxShape bs = boxFor(rb.face, px);
            font->FallbackChar = static_cast<ImWchar>(boxLetter);
            boxes.emplace_back(io.Fonts->AddCustomRectFontGlyph(font, static_cast<ImWchar>(boxLetter), bs.w, bs.h,
                                                                bs.advance, ImVec2(bs.x, bs.y)),
                               bs.stroke);
            for (char32_t c : blank) io.Fonts->AddCustomRectFontGlyph(font, static_cast<ImWchar>(c), 1, 1, 0.0f);
        }
    }
    if (faces[0][0]) io.FontDefault = faces[0][2] ? faces[0][2] : faces[0][0];
    io.Fonts->Build();
    unsigned char* tex = nullptr;
    int texW = 0, texH = 0;
    io.Fonts->GetTexDataAsAlpha8(&tex, &texW, &texH);
    for (auto [id, stroke] : boxes) {
        if (const ImFontAtlasCustomRect* r = io.Fonts->GetCustomRectByIndex(id); r && tex) drawBox(tex, texW, *r, stroke);
    }
    // The glyphs are in the texture now: the font files can go.
    io.Fonts->ClearInputData();
    std::string files;
    for (auto& [f, n] : fromFile) files += " " + fallback->file(f).name + "=" + std::to_string(n);
    fallback->release();

    ImGuiStyle fresh;
    ImGui::StyleColorsLight(&fresh);
    fresh.ScaleAllSizes(scale);
    ImGui::GetStyle() = fresh;
    fontDpi = d;
    fontsDue = false;
    ++fontGen;
    if (haveGpu && rend.fontsChanged) rend.fontsChanged();

    auto ms = [](auto a, auto b) {
        return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(b - a).count());
    };
    auto t2 = std::chrono::steady_clock::now();
    brisdalNote("fonts built dpi=%u extra=%u missing=%u atlas=%dx%d ms=%d+%d%s", static_cast<unsigned>(d),
                static_cast<unsigned>(extra), static_cast<unsigned>(missing), texW, texH, ms(t0, t1), ms(t1, t2),
                files.c_str());
}

void nativeWin::dropGpu() {
    if (!haveGpu) return;
    if (rend.shutdown) rend.shutdown();
    if (rend.gpu.Release) rend.gpu.Release();
    rend = renderer{};
    haveGpu = false;
}

void nativeWin::begin(ops& o) {
    current = this;
    HWND h = hwnd.load();
    UINT d;
    std::vector<inputMsg> msgs;
    {
        std::lock_guard<std::mutex> lk(mu);
        d = dpiNow;
        msgs.swap(input);
    }
    curDp = curSp = static_cast<float>(d) / 96.0f;
    if (!im) {
        im = ImGui::CreateContext();
        ImGui::SetCurrentContext(im);
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.LogFilename = nullptr;
        io.ConfigFlags |= ImGuiConfigFlags_NoMouseCursorChange;  // the main thread sets the cursor
        ImGui_ImplWin32_Init(h);
    }
    ImGui::SetCurrentContext(im);
    // The only place the atlas changes: before the frame starts.
    if (fontDpi != d || fontsDue) buildFonts(d);
    if (!haveGpu && gpuErr.ok() && h) {
        surface s;
        s.hwnd = reinterpret_cast<uintptr_t>(h);
        s.clientSize = [h] {
            RECT r{};
            GetClientRect(h, &r);
            return std::pair<int, int>{r.right - r.left, r.bottom - r.top};
        };
        Error e = newContext(backEndsFor(s, rend), rend.gpu);
        if (e.ok()) {
            haveGpu = true;
            if (rend.fontsChanged) rend.fontsChanged();
        } else {
            gpuErr = e;
        }
    }
    // Dear ImGui 1.86 reads button state once per frame, so a press and a
    // release in the same frame would be lost: replay up to the first button
    // change and leave the rest for the next frame.
    size_t used = 0;
    for (; used < msgs.size(); ++used) {
        ImGui_ImplWin32_WndProcHandler(h, msgs[used].msg, msgs[used].w, msgs[used].l);
        if (isButton(msgs[used].msg)) {
            ++used;
            break;
        }
    }
    if (used < msgs.size()) {
        std::lock_guard<std::mutex> lk(mu);
        input.insert(input.begin(), msgs.begin() + static_cast<std::ptrdiff_t>(used), msgs.end());
    }
    // Hover and press states follow input by one frame.
    if (!msgs.empty()) settle = 1;

    if (haveGpu && rend.newFrame) rend.newFrame();
    ImGui_ImplWin32_NewFrame();
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
    ImGui::Begin("##root", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoSavedSettings |
                     ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoScrollWithMouse |
                     ImGuiWindowFlags_NoNav);
    ImGui::PopStyleVar(2);
    o.drawData = nullptr;
}

void nativeWin::present(ops& o) {
    ImGui::SetCurrentContext(im);
    ImGui::End();
    ImGui::Render();
    ImDrawData* dd = ImGui::GetDrawData();
    o.drawData = dd;
    current = nullptr;
    if (!haveGpu) {
        if (gpuErr.failed()) failClose(gpuErr);
        return;
    }
    // A frame that met letters the atlas lacks is not shown: the next one,
    // drawn at once with them, is. Never two in a row, though: while names
    // in new letters keep coming, every other frame still reaches the screen.
    bool due = false;
    for (glyphs::wishList& w : wishes) due = w.endFrame() || due;
    if (due) {
        fontsDue = true;
        requestFrame();
        if (!skipped) {
            skipped = true;
            return;
        }
    }
    skipped = false;
    bool empty;
    {
        std::lock_guard<std::mutex> lk(mu);
        empty = cw <= 0 || ch <= 0;
    }
    // A minimised window has no client area: there is nothing to present, and
    // resizing the swap chain to nothing is an error on some systems.
    if (empty) return;
    frameResult r = drawFrame(rend.gpu, [&](void* rt) { rend.draw(dd, th.bg, rt); });
    switch (r.outcome) {
    case frameOutcome::shown:
        shown = true;
        break;
    case frameOutcome::recreate:
        // A lost device: new context at once, with the selection run again.
        dropGpu();
        requestFrame();
        return;
    case frameOutcome::fail:
        dropGpu();
        failClose(r.err);
        return;
    }
    bool more;
    {
        std::lock_guard<std::mutex> lk(mu);
        more = !input.empty();
    }
    if (more || settle > 0) {
        if (!more) --settle;
        requestFrame();
    }
}

}  // namespace

[[noreturn]] void Main() {
    registerClasses();
    HWND h = CreateWindowExW(0, hostClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, GetModuleHandleW(nullptr), nullptr);
    {
        std::lock_guard<std::mutex> lk(hostMu);
        host = h;
        if (!h) hostErr = deviceError("CreateWindowEx (message window)", lastErrorStatus());
        hostSettled = true;
    }
    hostCv.notify_all();
    // Without it no window can ever appear: NewWindow hands the error to the
    // window thread, which logs it and ends the program.
    if (!h) {
        for (;;) Sleep(INFINITE);
    }
    MSG msg;
    for (;;) {
        BOOL got = GetMessageW(&msg, nullptr, 0, 0);
        if (got == 0 || got == -1) break;
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    for (;;) Sleep(INFINITE);
}

unsigned dpiOf(uintptr_t hwnd) { return windowDpi(reinterpret_cast<HWND>(hwnd)); }

Window* NewWindow(const windowOptions& opts, const theme& th) {
    auto* nw = new nativeWin();  // lives as long as the process
    nw->opts = opts;
    nw->th = th;
    nw->pub.nextEvent = [nw] { return nw->next(); };
    nw->pub.invalidate = [nw] { nw->requestFrame(); };
    HWND h;
    Error err;
    {
        std::unique_lock<std::mutex> lk(hostMu);
        hostCv.wait(lk, [] { return hostSettled; });
        h = host;
        err = hostErr;
    }
    if (!h) {
        nw->push(destroyEvent{err});
    } else if (!PostMessageW(h, msgCreate, 0, reinterpret_cast<LPARAM>(nw)))
        nw->push(destroyEvent{deviceError("PostMessage", lastErrorStatus())});
    return &nw->pub;
}

ImFont* font(float sizeSp, weight w) {
    nativeWin* nw = current;
    if (!nw) return nullptr;
    int wi = w == weight::medium ? 1 : 0;
    int best = -1;
    for (int i = 0; i < 8; ++i) {
        if (!nw->faces[wi][i]) continue;
        if (best < 0 || std::abs(nw->th.textSizesSp[i] - sizeSp) < std::abs(nw->th.textSizesSp[best] - sizeSp)) best = i;
    }
    return best < 0 ? nullptr : nw->faces[wi][best];
}

uint32_t lastErrorStatus() { return static_cast<uint32_t>(HRESULT_FROM_WIN32(GetLastError())); }

void wantGlyphs(const ImFont* f, std::string_view text) {
    nativeWin* nw = current;
    if (!nw) return;
    int slot = nw->faceSlot(f);
    if (slot < 0) return;
    const glyphs::letters& base = robotoOf(slot / 8).base;
    for (size_t i = 0; i < text.size();) {
        if (static_cast<unsigned char>(text[i]) < 0x80) {
            ++i;
            continue;
        }
        char32_t c = decodeUtf8(text, i);
        if (!glyphs::contains(base, c)) nw->wishes[static_cast<size_t>(slot)].note(c);
    }
}

unsigned fontGeneration() { return current ? current->fontGen : 0; }

float pxPerDp() { return current ? current->curDp : 1.0f; }
float pxPerSp() { return current ? current->curSp : 1.0f; }

}  // namespace brisdal::toolkit
