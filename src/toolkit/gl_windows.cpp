// The OpenGL back end, tried when Direct3D 11 cannot start: a WGL context on
// the window's device context with Dear ImGui's OpenGL 3 renderer. The default
// framebuffer is not sRGB, so colours reach the screen as given. Vertical
// synchronisation is off, like the Direct3D path.
#include <windows.h>
#include <GL/gl.h>

#include <cstdio>
#include <memory>

#include "imgui.h"
#include "imgui_impl_opengl3.h"
#include "toolkit/app.h"

namespace brisdal::toolkit {

namespace {

Error winError(const char* op) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "%s: %#x", op, static_cast<unsigned>(HRESULT_FROM_WIN32(GetLastError())));
    return Error::msg(buf);
}

struct glState {
    HWND hwnd = nullptr;
    HDC dc = nullptr;
    HGLRC rc = nullptr;
    std::function<std::pair<int, int>()> clientSize;

    void release() {
        if (rc) {
            wglMakeCurrent(nullptr, nullptr);
            wglDeleteContext(rc);
        }
        if (dc) ReleaseDC(hwnd, dc);
        rc = nullptr;
        dc = nullptr;
    }
};

Error initGL(const surface& s, renderer& r) {
    auto st = std::make_shared<glState>();
    st->hwnd = reinterpret_cast<HWND>(s.hwnd);
    st->clientSize = s.clientSize;
    st->dc = GetDC(st->hwnd);
    if (!st->dc) return winError("opengl: GetDC");
    PIXELFORMATDESCRIPTOR pfd{};
    pfd.nSize = sizeof pfd;
    pfd.nVersion = 1;
    pfd.dwFlags = PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL | PFD_DOUBLEBUFFER;
    pfd.iPixelType = PFD_TYPE_RGBA;
    pfd.cColorBits = 32;
    pfd.cAlphaBits = 8;
    pfd.iLayerType = PFD_MAIN_PLANE;
    int format = ChoosePixelFormat(st->dc, &pfd);
    if (format == 0 || !SetPixelFormat(st->dc, format, &pfd)) {
        Error e = winError("opengl: SetPixelFormat");
        st->release();
        return e;
    }
    st->rc = wglCreateContext(st->dc);
    if (!st->rc || !wglMakeCurrent(st->dc, st->rc)) {
        Error e = winError("opengl: wglCreateContext");
        st->release();
        return e;
    }
    using swapIntervalFn = BOOL(WINAPI*)(int);
    if (auto swapInterval = reinterpret_cast<swapIntervalFn>(wglGetProcAddress("wglSwapIntervalEXT")))
        swapInterval(0);
    if (!ImGui_ImplOpenGL3_Init("#version 130")) {
        st->release();
        return Error::msg("opengl: version 3.0 or later is needed");
    }
    gpuContext& g = r.gpu;
    g.api = "opengl";
    g.API = [st] { return static_cast<void*>(st->rc); };
    g.Lock = [] {};
    g.Unlock = [] {};
    g.Refresh = [st]() -> Error {
        auto [w, h] = st->clientSize();
        glViewport(0, 0, w, h);
        return {};
    };
    g.Present = [st]() -> Error {
        if (!SwapBuffers(st->dc)) return winError("SwapBuffers");
        return {};
    };
    g.RenderTarget = [st] { return static_cast<void*>(st->dc); };
    g.Release = [st] { st->release(); };
    r.newFrame = [] { ImGui_ImplOpenGL3_NewFrame(); };
    r.fontsChanged = [] {
        ImGui_ImplOpenGL3_DestroyFontsTexture();
        ImGui_ImplOpenGL3_CreateFontsTexture();
    };
    r.draw = [](ImDrawData* dd, color clear, void*) {
        glClearColor(clear.r / 255.f, clear.g / 255.f, clear.b / 255.f, clear.a / 255.f);
        glClear(GL_COLOR_BUFFER_BIT);
        ImGui_ImplOpenGL3_RenderDrawData(dd);
    };
    r.shutdown = [] { ImGui_ImplOpenGL3_Shutdown(); };
    brisdalNote("opengl ready present=nonblocking");
    return {};
}

const bool registered = (registerBackEnd(2, initGL), true);

}  // namespace

}  // namespace brisdal::toolkit
