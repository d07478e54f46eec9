// The toolkit's windows on Win32.
//
// The main thread owns every native window and runs the message loop; it only
// records what happened (size, DPI, input, close) and wakes the window's own
// thread. That thread waits in nextEvent, and does all of Dear ImGui and all
// GPU work for its window: input messages are replayed into Dear ImGui there,
// so the Win32 back end runs unmodified on a single thread. Frames are made
// only on demand (input, resize, expose, invalidate): an idle window sleeps.
//
// Text is drawn from one font atlas per window (fonts_windows.h).
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "imgui.h"
#include "imgui_impl_win32.h"
#include "platform/dll_windows.h"
#include "platform/wide_windows.h"
#include "toolkit/app.h"
#include "toolkit/fonts_windows.h"

extern IMGUI_IMPL_API LRESULT ImGui_ImplWin32_WndProcHandler(HWND hWnd, UINT msg, WPARAM wParam, LPARAM lParam);

namespace brisdal::toolkit {

namespace {

constexpr UINT msgCreate = WM_APP + 1;     // host: lParam = nativeWin*
constexpr UINT msgFailClose = WM_APP + 2;  // window: end with the stored error
constexpr wchar_t hostClass[] = L"BrisdalToolkitHost";
constexpr const wchar_t* windowClass = nativeWindowClass;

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
    return (m >= WM_MOUSEFIRST && m <= WM_MOUSELAST) || (m >= WM_KEYFIRST && m <= WM_KEYLAST) || m == WM_MOUSELEAVE ||
           m == WM_SETFOCUS || m == WM_KILLFOCUS;
}
bool isButton(UINT m) {
    switch (m) {
        case WM_LBUTTONDOWN:
        case WM_LBUTTONUP:
        case WM_LBUTTONDBLCLK:
        case WM_RBUTTONDOWN:
        case WM_RBUTTONUP:
        case WM_RBUTTONDBLCLK:
        case WM_MBUTTONDOWN:
        case WM_MBUTTONUP:
        case WM_MBUTTONDBLCLK:
        case WM_XBUTTONDOWN:
        case WM_XBUTTONUP:
        case WM_XBUTTONDBLCLK:
            return true;
        default:
            return false;
    }
}

struct inputMsg {
    UINT msg;
    WPARAM w;
    LPARAM l;
    // For key messages: the modifiers as they were when the key went down,
    // which only the thread that owns the window can ask for.
    bool ctrl = false, shift = false;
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
    int settle = 0;
    fontAtlas fonts;
    bool skipped = false;  // the last frame was not shown for want of letters
    float curDp = 1, curSp = 1;
    Error gpuErr;
    std::vector<keyPress> keys;  // of the frame being drawn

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
        inputMsg in{m, w, l};
        if (m == WM_KEYDOWN || m == WM_SYSKEYDOWN) {
            in.ctrl = (GetKeyState(VK_CONTROL) & 0x8000) != 0;
            in.shift = (GetKeyState(VK_SHIFT) & 0x8000) != 0;
        }
        {
            std::lock_guard<std::mutex> lk(nw->mu);
            nw->input.push_back(in);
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
        case WM_COPYDATA: {
            const auto* cd = reinterpret_cast<const COPYDATASTRUCT*>(l);
            if (cd && nw->opts.copyData &&
                nw->opts.copyData(reinterpret_cast<uintptr_t>(h), static_cast<uint64_t>(cd->dwData), cd->lpData,
                                  static_cast<size_t>(cd->cbData)))
                return TRUE;
            return FALSE;
        }
        case msgFailClose:
            DestroyWindow(h);
            return 0;
        case WM_CLOSE:
            if (nw->opts.closing) nw->opts.closing();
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

// The first size, outer, clamped to the work area of the window's monitor
// (what title bars of other windows and the taskbar leave free), and the
// window moved into that area where it would stand out of it: at a high DPI
// the size asked for can be taller than the screen.
void placeOnScreen(HWND h, SIZE s) {
    RECT r{};
    GetWindowRect(h, &r);
    MONITORINFO mi{};
    mi.cbSize = sizeof mi;
    HMONITOR mon = MonitorFromWindow(h, MONITOR_DEFAULTTONEAREST);
    if (!mon || !GetMonitorInfoW(mon, &mi)) {
        SetWindowPos(h, nullptr, 0, 0, s.cx, s.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        return;
    }
    const RECT& work = mi.rcWork;
    int cx = std::min<int>(s.cx, work.right - work.left);
    int cy = std::min<int>(s.cy, work.bottom - work.top);
    int x = std::clamp<int>(r.left, work.left, work.right - cx);
    int y = std::clamp<int>(r.top, work.top, work.bottom - cy);
    SetWindowPos(h, nullptr, x, y, cx, cy, SWP_NOZORDER | SWP_NOACTIVATE);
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
    SIZE s =
        outerSize(MulDiv(static_cast<int>(nw->opts.width), d, 96), MulDiv(static_cast<int>(nw->opts.height), d, 96), d);
    placeOnScreen(h, s);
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

void nativeWin::buildFonts(UINT d) {
    fonts.build(d, th);
    ImGuiStyle fresh;
    ImGui::StyleColorsLight(&fresh);
    fresh.ScaleAllSizes(static_cast<float>(d) / 96.0f);
    ImGui::GetStyle() = fresh;
    if (haveGpu && rend.fontsChanged) rend.fontsChanged();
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
    if (fonts.stale(d)) buildFonts(d);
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
    keys.clear();
    for (; used < msgs.size(); ++used) {
        const inputMsg& in = msgs[used];
        if (in.msg == WM_KEYDOWN || in.msg == WM_SYSKEYDOWN)
            keys.push_back({static_cast<unsigned>(in.w), in.ctrl, in.shift});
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
}

void nativeWin::present(ops& o) {
    ImGui::SetCurrentContext(im);
    ImGui::End();
    ImGui::Render();
    ImDrawData* dd = ImGui::GetDrawData();
    current = nullptr;
    if (!haveGpu) {
        if (gpuErr.failed()) failClose(gpuErr);
        return;
    }
    // A frame that met letters the atlas lacks is not shown: the next one,
    // drawn at once with them, is. Never two in a row, though: while names
    // in new letters keep coming, every other frame still reaches the screen.
    if (fonts.endFrame()) {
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
    HWND h =
        CreateWindowExW(0, hostClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, GetModuleHandleW(nullptr), nullptr);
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

ImFont* font(float sizeSp, weight w) { return current ? current->fonts.nearest(sizeSp, w, current->th) : nullptr; }

uint32_t lastErrorStatus() { return static_cast<uint32_t>(HRESULT_FROM_WIN32(GetLastError())); }

void wantGlyphs(const ImFont* f, std::string_view text) {
    if (current) current->fonts.want(f, text);
}

unsigned fontGeneration() { return current ? current->fonts.generation() : 0; }

std::vector<keyPress> keyPresses() { return current ? current->keys : std::vector<keyPress>{}; }

float pxPerDp() { return current ? current->curDp : 1.0f; }
float pxPerSp() { return current ? current->curSp : 1.0f; }

}  // namespace brisdal::toolkit
