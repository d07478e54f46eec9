#pragma once
// The toolkit's Win32 face: the main loop, window creation, and the GPU back
// ends behind a window. Only the Windows build has these.
#include <functional>
#include <string_view>
#include <utility>
#include <vector>

#include "toolkit/render.h"
#include "toolkit/window.h"

struct ImDrawData;
struct ImFont;

namespace brisdal::toolkit {

// The class of the toolkit's native windows, by which another process finds
// one.
inline constexpr const wchar_t* nativeWindowClass = L"BrisdalWindow";

// The main thread's message loop; never returns. Windows are created by other
// threads through NewWindow and live on this loop.
[[noreturn]] void Main();

// Creates a window (from any thread but the main one). Its events come from
// nextEvent; the first ones are the native-window event and a frame.
Window* NewWindow(const windowOptions& opts, const theme& th);

// What a back end draws into.
struct surface {
    uintptr_t hwnd = 0;
    std::function<std::pair<int, int>()> clientSize;  // pixels
};

// The drawing side of a back end, next to its context: Dear ImGui's renderer
// for it, and how a finished frame gets into the render target.
struct renderer {
    gpuContext gpu;
    std::function<void()> newFrame;      // the ImGui renderer's per-frame step
    std::function<void()> fontsChanged;  // the font atlas was rebuilt
    std::function<void(ImDrawData*, color clear, void* renderTarget)> draw;
    std::function<void()> shutdown;  // ends the ImGui renderer (before gpu.Release)
};

using backEndInit = std::function<Error(const surface&, renderer&)>;
// Back ends are registered once at program start and tried in ascending priority.
void registerBackEnd(int priority, backEndInit init);
std::vector<gpuAPI> backEndsFor(const surface& s, renderer& r);

// Text faces of the current window (window thread, inside a frame).
enum class weight { regular = 400, medium = 500 };
ImFont* font(float sizeSp, weight w);
// Text about to be drawn with a face of font(): letters the atlas lacks are
// added before the next frame, which follows at once (window thread, inside a
// frame). The frame that met them is not shown, unless the one before it was
// held back too.
void wantGlyphs(const ImFont* f, std::string_view text);
// Counts the atlas builds; text measured under another count may have been
// measured with missing letters (window thread).
unsigned fontGeneration();
// The window's current scale factors (window thread, inside a frame).
float pxPerDp();
float pxPerSp();

// A key pressed in the current frame (each repeat of a held key counts), with
// the state of the two modifier keys at that moment. `vk` is the Win32
// virtual-key code.
struct keyPress {
    unsigned vk = 0;
    bool ctrl = false, shift = false;
};
// The key presses of the current frame, oldest first (window thread, inside
// a frame).
std::vector<keyPress> keyPresses();

// The DPI of a native window, or of the system for 0.
unsigned dpiOf(uintptr_t hwnd);

// The thread's last Win32 error as an HRESULT, for deviceError.
uint32_t lastErrorStatus();

}  // namespace brisdal::toolkit
