#pragma once
// The toolkit's window as the program sees it: options, events, and the
// handful of operations the event loop uses. The Win32 implementation is in
// window_windows.cpp; tests build windows of their own from these parts.
#include <cstdint>
#include <functional>
#include <string>
#include <variant>

#include "core/error.h"

namespace brisdal::toolkit {

struct windowOptions {
    std::string title;
    float width = 0, height = 0;        // initial client size in dp
    float minWidth = 0, minHeight = 0;  // smallest client size in dp
    uint32_t background = 0xFFFFFF;     // RGB shown until the first frame is drawn
    // Called on the main thread as soon as the user asks the window to close,
    // before it goes. Going can take seconds (Wine waits for a window
    // manager that may not be there), and work the user has just ended
    // should not go on for that long.
    std::function<void()> closing;
    // Called on the main thread for WM_COPYDATA sent to the window by another
    // process: the sender's tag and its bytes. True when the data was taken.
    std::function<bool(uintptr_t hwnd, uint64_t tag, const void* data, size_t size)> copyData;
};

// The drawing of one frame, handed from begin to present. On the Windows side
// the frame's drawing lives in the Dear ImGui context itself, so nothing is
// recorded here; the type stays the word the event loop and the layout pass
// the frame by.
struct ops {
    void reset() {}
};

struct frameEvent {
    int width = 0, height = 0;  // pixels
    float pxPerDp = 1, pxPerSp = 1;
    // Starts the frame's recording into `o` (resets it).
    std::function<void(ops& o)> begin;
    // Draws and presents what was recorded.
    std::function<void(ops& o)> present;
};

struct destroyEvent {
    Error err;  // none when the user closed the window
};

struct nativeWindowEvent {
    uintptr_t hwnd = 0;
};

// std::monostate stands for any other, empty event.
using event = std::variant<std::monostate, frameEvent, destroyEvent, nativeWindowEvent>;

// The name of an event's type, for traces.
const char* eventTypeName(const event& e);

struct Window {
    // Blocks until the next event.
    std::function<event()> nextEvent;
    // Asks for a new frame; callable from any thread.
    std::function<void()> invalidate;
};

}  // namespace brisdal::toolkit

namespace brisdal::toolkit {

struct color {
    uint8_t r = 0, g = 0, b = 0, a = 0xFF;
};
constexpr color rgb(uint32_t v) {
    return {static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v), 0xFF};
}

// Text and colours shared by every widget. Text is drawn in the fonts compiled
// into the program (Roboto Regular and Medium); only letters Roboto lacks come
// from the system's fonts.
struct theme {
    color bg = rgb(0xFFFFFF);  // cleared to before each frame's drawing
    // Text sizes rasterised for every weight; other sizes are scaled from the
    // nearest one.
    float textSizesSp[8] = {12, 13, 14, 16, 26, 0, 0, 0};
};

// Widget state kept from frame to frame.
struct clickable {
    int clicks = 0;  // clicks seen since the last query
    bool clicked() {
        bool c = clicks > 0;
        clicks = 0;
        return c;
    }
};
struct boolState {
    bool value = false;
    bool changedNow = false;  // toggled by the user in this frame
    bool changed() {
        bool c = changedNow;
        changedNow = false;
        return c;
    }
};
struct listState {
    float scroll = 0;  // pixels from the top
};

// What a frame's layout works with: the frame's size and scales.
struct context {
    int width = 0, height = 0;
    float pxPerDp = 1, pxPerSp = 1;

    float dp(float v) const { return v * pxPerDp; }
    float sp(float v) const { return v * pxPerSp; }
};
// Starts a frame: resets `o` and takes the frame's facts.
context layoutContext(ops& o, const frameEvent& e);

}  // namespace brisdal::toolkit
