// The OpenGL back end, tried when Direct3D 11 cannot start: a WGL context on
// the window's device context with Dear ImGui's OpenGL 3 renderer. The default
// framebuffer is not sRGB, so colours reach the screen as given. Vertical
// synchronisation is off, like the Direct3D path. opengl32.dll is loaded at
// run time (Dear ImGui's loader does the same for the rest of OpenGL), so a
// system without it still starts and reports why no back end could draw.
#include <windows.h>

#include <memory>

#include <GL/gl.h>

#include "imgui.h"
#include "imgui_impl_opengl3.h"
#include "platform/dll_windows.h"
#include "toolkit/app.h"

namespace brisdal::toolkit {

namespace {

// The few OpenGL 1.1 and WGL entry points used here.
struct glApi {
    HMODULE lib = nullptr;
    HGLRC(WINAPI* createContext)(HDC) = nullptr;
    BOOL(WINAPI* deleteContext)(HGLRC) = nullptr;
    BOOL(WINAPI* makeCurrent)(HDC, HGLRC) = nullptr;
    PROC(WINAPI* getProcAddress)(LPCSTR) = nullptr;
    void(WINAPI* viewport)(GLint, GLint, GLsizei, GLsizei) = nullptr;
    void(WINAPI* clearColor)(GLfloat, GLfloat, GLfloat, GLfloat) = nullptr;
    void(WINAPI* clear)(GLbitfield) = nullptr;

    bool load() {
        if (lib) return true;
        HMODULE l = systemLibrary(L"opengl32.dll");
        if (!l) return false;
        bool ok = lookUp(createContext, l, "wglCreateContext") && lookUp(deleteContext, l, "wglDeleteContext") &&
                  lookUp(makeCurrent, l, "wglMakeCurrent") && lookUp(getProcAddress, l, "wglGetProcAddress") &&
                  lookUp(viewport, l, "glViewport") && lookUp(clearColor, l, "glClearColor") &&
                  lookUp(clear, l, "glClear");
        if (ok) lib = l;
        return ok;
    }
};
glApi& gl() {
    static glApi api;
    return api;
}

struct glState {
    HWND hwnd = nullptr;
    HDC dc = nullptr;
    HGLRC rc = nullptr;
    std::function<std::pair<int, int>()> clientSize;

    void release() {
        if (rc) {
            gl().makeCurrent(nullptr, nullptr);
            gl().deleteContext(rc);
        }
        if (dc) ReleaseDC(hwnd, dc);
        rc = nullptr;
        dc = nullptr;
    }
};

Error initGL(const surface& s, renderer& r) {
    if (!gl().load()) return deviceError("opengl: opengl32.dll", lastErrorStatus());
    auto st = std::make_shared<glState>();
    st->hwnd = reinterpret_cast<HWND>(s.hwnd);
    st->clientSize = s.clientSize;
    st->dc = GetDC(st->hwnd);
    if (!st->dc) return deviceError("opengl: GetDC", lastErrorStatus());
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
        Error e = deviceError("opengl: SetPixelFormat", lastErrorStatus());
        st->release();
        return e;
    }
    st->rc = gl().createContext(st->dc);
    if (!st->rc || !gl().makeCurrent(st->dc, st->rc)) {
        Error e = deviceError("opengl: wglCreateContext", lastErrorStatus());
        st->release();
        return e;
    }
    using swapIntervalFn = BOOL(WINAPI*)(int);
    if (auto swapInterval =
            reinterpret_cast<swapIntervalFn>(reinterpret_cast<void*>(gl().getProcAddress("wglSwapIntervalEXT"))))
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
        gl().viewport(0, 0, w, h);
        return {};
    };
    g.Present = [st]() -> Error {
        if (!SwapBuffers(st->dc)) return deviceError("SwapBuffers", lastErrorStatus());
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
        gl().clearColor(clear.r / 255.f, clear.g / 255.f, clear.b / 255.f, clear.a / 255.f);
        gl().clear(GL_COLOR_BUFFER_BIT);
        ImGui_ImplOpenGL3_RenderDrawData(dd);
    };
    r.shutdown = [] { ImGui_ImplOpenGL3_Shutdown(); };
    brisdalNote("opengl ready present=nonblocking");
    return {};
}

const bool registered = (registerBackEnd(2, initGL), true);

}  // namespace

}  // namespace brisdal::toolkit
