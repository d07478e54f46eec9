// The Direct3D 11 back end: the real device calls behind d3d11Device, Dear
// ImGui's DX11 renderer, and the pass that brings the frame into the sRGB back
// buffer without changing its colours.
//
// d3d11.dll and d3dcompiler_47.dll are loaded at run time from the system
// folder, so a machine without a working Direct3D 11 still starts the program
// (and falls through to the OpenGL back end).
#include <windows.h>

#include <d3d11.h>
#include <d3dcompiler.h>
#include <dxgi.h>

#include <cstring>
#include <memory>
#include <string_view>
#include <utility>

#include "imgui.h"
#include "imgui_impl_dx11.h"
#include "platform/dll_windows.h"
#include "toolkit/app.h"

namespace brisdal::toolkit {

namespace {

using createDeviceFn = HRESULT(WINAPI*)(IDXGIAdapter*, D3D_DRIVER_TYPE, HMODULE, UINT, const D3D_FEATURE_LEVEL*, UINT,
                                        UINT, ID3D11Device**, D3D_FEATURE_LEVEL*, ID3D11DeviceContext**);

// Turns an opaque handle from the d3d11Device table back into its COM interface, with no checks.
template <typename T>
T* as(void* p) {
    return static_cast<T*>(p);
}

// Fills the d3d11Device table with real COM calls. Each HRESULT is passed back bit for bit as a
// uint32_t, so the portable code can test it with failedStatus.
d3d11Device realDevice() {
    d3d11Device d;
    d.createDevice = [](int driverType, void** dev, void** ctx) -> uint32_t {
        // Looked up once; the status of a failed look-up is kept, because
        // the thread's last error means something else by the next call.
        static const std::pair<createDeviceFn, uint32_t> entry = [] {
            createDeviceFn fn = nullptr;
            bool found = lookUp(fn, systemLibrary(L"d3d11.dll"), "D3D11CreateDevice");
            return std::pair<createDeviceFn, uint32_t>{fn, found ? 0u : lastErrorStatus()};
        }();
        // When d3d11.dll or its entry point is missing, each call returns the same stored status,
        // so newD3D11Context reports it for both driver types.
        if (!entry.first) return entry.second;
        createDeviceFn create = entry.first;
        D3D_FEATURE_LEVEL level{};
        // Uses the default adapter, no software module, no creation flags and the default
        // feature-level list; the level reached is not kept.
        HRESULT hr =
            create(nullptr, static_cast<D3D_DRIVER_TYPE>(driverType), nullptr, 0, nullptr, 0, D3D11_SDK_VERSION,
                   reinterpret_cast<ID3D11Device**>(dev), &level, reinterpret_cast<ID3D11DeviceContext**>(ctx));
        return static_cast<uint32_t>(hr);
    };
    d.queryDXGIDevice = [](void* dev, void** out) {
        return static_cast<uint32_t>(as<ID3D11Device>(dev)->QueryInterface(__uuidof(IDXGIDevice), out));
    };
    d.getAdapter = [](void* dxgiDev, void** out) {
        return static_cast<uint32_t>(as<IDXGIDevice>(dxgiDev)->GetAdapter(reinterpret_cast<IDXGIAdapter**>(out)));
    };
    d.getFactory = [](void* adapter, void** out) {
        return static_cast<uint32_t>(as<IDXGIAdapter>(adapter)->GetParent(__uuidof(IDXGIFactory), out));
    };
    d.createSwapChain = [](void* factory, void* dev, const swapChainDesc& s, void** out) {
        // Copies the portable description field by field. Enum fields are cast through unchanged,
        // so swapChainDesc must already hold DXGI's own values.
        DXGI_SWAP_CHAIN_DESC desc{};
        desc.BufferDesc.Width = s.width;
        desc.BufferDesc.Height = s.height;
        desc.BufferDesc.RefreshRate.Numerator = s.refreshNumerator;
        desc.BufferDesc.RefreshRate.Denominator = s.refreshDenominator;
        desc.BufferDesc.Format = static_cast<DXGI_FORMAT>(s.format);
        desc.BufferDesc.ScanlineOrdering = static_cast<DXGI_MODE_SCANLINE_ORDER>(s.scanlineOrdering);
        desc.BufferDesc.Scaling = static_cast<DXGI_MODE_SCALING>(s.scaling);
        desc.SampleDesc.Count = s.sampleCount;
        desc.SampleDesc.Quality = s.sampleQuality;
        desc.BufferUsage = s.bufferUsage;
        desc.BufferCount = s.bufferCount;
        desc.OutputWindow = reinterpret_cast<HWND>(s.outputWindow);
        desc.Windowed = s.windowed ? TRUE : FALSE;
        desc.SwapEffect = static_cast<DXGI_SWAP_EFFECT>(s.swapEffect);
        desc.Flags = s.flags;
        return static_cast<uint32_t>(as<IDXGIFactory>(factory)->CreateSwapChain(
            as<IUnknown>(dev), &desc, reinterpret_cast<IDXGISwapChain**>(out)));
    };
    // Interval and flags pass straight through; d3d11Context::Present uses interval 0 with the
    // do-not-wait flag.
    d.present = [](void* sc, uint32_t interval, uint32_t flags) {
        return static_cast<uint32_t>(as<IDXGISwapChain>(sc)->Present(interval, flags));
    };
    d.resizeBuffers = [](void* sc) {
        // A zero count, zero sizes and DXGI_FORMAT_UNKNOWN keep the buffer count and format and
        // take the new size from the window's client area.
        return static_cast<uint32_t>(as<IDXGISwapChain>(sc)->ResizeBuffers(0, 0, 0, DXGI_FORMAT_UNKNOWN, 0));
    };
    d.getBuffer = [](void* sc, void** out) {
        // Buffer 0 is the back buffer that is drawn into.
        return static_cast<uint32_t>(as<IDXGISwapChain>(sc)->GetBuffer(0, __uuidof(ID3D11Texture2D), out));
    };
    d.createRenderTargetView = [](void* dev, void* tex, void** out) {
        return static_cast<uint32_t>(as<ID3D11Device>(dev)->CreateRenderTargetView(
            as<ID3D11Resource>(tex), nullptr, reinterpret_cast<ID3D11RenderTargetView**>(out)));
    };
    d.setRenderTarget = [](void* ctx, void* view) {
        // OMSetRenderTargets takes an array, so the one view is passed by address; no depth buffer
        // is bound.
        ID3D11RenderTargetView* v = as<ID3D11RenderTargetView>(view);
        as<ID3D11DeviceContext>(ctx)->OMSetRenderTargets(1, &v, nullptr);
    };
    // Every object made through this table is an IUnknown, so one Release serves all of them.
    d.release = [](void* obj) { as<IUnknown>(obj)->Release(); };
    return d;
}

// The back buffer is sRGB: whatever a shader writes is taken as linear light
// and encoded on the way in. The palette is given in sRGB, so the frame is
// drawn into a plain 8-bit texture first and this pass decodes it to linear
// before the hardware encodes it again, which gives back the exact bytes.
const char* compositeVS = R"(
float4 main(uint id : SV_VertexID) : SV_POSITION {
    float2 uv = float2((id << 1) & 2, id & 2);
    return float4(uv * float2(2, -2) + float2(-1, 1), 0, 1);
})";
// Load reads the texel at the same pixel, with no sampler or filtering. It applies the
// sRGB-to-linear curve per channel: values at or below the threshold take the linear segment and
// the rest take the power segment. Alpha is passed through.
const char* compositePS = R"(
Texture2D frame : register(t0);
float4 main(float4 pos : SV_POSITION) : SV_TARGET {
    float4 c = frame.Load(int3(pos.xy, 0));
    float3 lo = c.rgb / 12.92;
    float3 hi = pow((c.rgb + 0.055) / 1.055, 2.4);
    return float4(lerp(hi, lo, step(c.rgb, 0.04045)), c.a);
})";

// Releases a COM pointer if set and nulls it, so release() can safely run again from the
// destructor after an explicit call.
template <typename T>
void drop(T*& p) {
    if (p) p->Release();
    p = nullptr;
}

// Off-screen pass: ImGui draws into tex through rtv, then the pixel shader reads tex through srv
// into the back buffer. dev and ctx are borrowed without a reference, so release() only forgets
// them.
struct composite {
    ID3D11Device* dev = nullptr;
    ID3D11DeviceContext* ctx = nullptr;
    ID3D11VertexShader* vs = nullptr;
    ID3D11PixelShader* ps = nullptr;
    ID3D11Texture2D* tex = nullptr;
    ID3D11RenderTargetView* rtv = nullptr;
    ID3D11ShaderResourceView* srv = nullptr;
    // Size of tex; it stays 0 while tex is missing or only partly built.
    int w = 0, h = 0;

    ~composite() { release(); }
    // Frees the views before the texture they look at, then the shaders.
    void release() {
        drop(srv);
        drop(rtv);
        drop(tex);
        drop(ps);
        drop(vs);
        dev = nullptr;
        ctx = nullptr;
    }

    // Compiles through the D3DCompile defined below, so precompiled bytecode is used when the
    // system compiler is missing. Returns false at the first failure and leaves whatever was made
    // for release().
    bool init(ID3D11Device* d, ID3D11DeviceContext* c) {
        dev = d;
        ctx = c;
        ID3DBlob* blob = nullptr;
        if (FAILED(D3DCompile(compositeVS, std::strlen(compositeVS), nullptr, nullptr, nullptr, "main", "vs_4_0", 0, 0,
                              &blob, nullptr)))
            return false;
        HRESULT hr = dev->CreateVertexShader(blob->GetBufferPointer(), blob->GetBufferSize(), nullptr, &vs);
        blob->Release();
        if (FAILED(hr)) return false;
        blob = nullptr;
        if (FAILED(D3DCompile(compositePS, std::strlen(compositePS), nullptr, nullptr, nullptr, "main", "ps_4_0", 0, 0,
                              &blob, nullptr)))
            return false;
        hr = dev->CreatePixelShader(blob->GetBufferPointer(), blob->GetBufferSize(), nullptr, &ps);
        blob->Release();
        return SUCCEEDED(hr);
    }

    bool size(int width, int height) {
        // The texture is kept while the size matches. Otherwise the texture and both views are
        // rebuilt together, and w and h stay 0 until all three succeed, so a partial failure is
        // retried next frame.
        if (tex && width == w && height == h) return true;
        drop(srv);
        drop(rtv);
        drop(tex);
        w = h = 0;
        D3D11_TEXTURE2D_DESC td{};
        td.Width = static_cast<UINT>(width);
        td.Height = static_cast<UINT>(height);
        td.MipLevels = 1;
        td.ArraySize = 1;
        td.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
        td.SampleDesc.Count = 1;
        td.Usage = D3D11_USAGE_DEFAULT;
        td.BindFlags = D3D11_BIND_RENDER_TARGET | D3D11_BIND_SHADER_RESOURCE;
        // Plain 8-bit UNORM rather than sRGB, so ImGui's values are stored as written and only the
        // pixel shader decodes them.
        if (FAILED(dev->CreateTexture2D(&td, nullptr, &tex))) return false;
        if (FAILED(dev->CreateRenderTargetView(tex, nullptr, &rtv))) return false;
        if (FAILED(dev->CreateShaderResourceView(tex, nullptr, &srv))) return false;
        w = width;
        h = height;
        return true;
    }

    void draw(ImDrawData* dd, color clear, ID3D11RenderTargetView* backBuffer) {
        // The size in pixels, e.g. a 1280x720 display at scale 1.5 needs a 1920x1080 texture.
        int width = static_cast<int>(dd->DisplaySize.x * dd->FramebufferScale.x);
        int height = static_cast<int>(dd->DisplaySize.y * dd->FramebufferScale.y);
        // A minimised window gives a zero size; nothing is drawn and the back buffer is left as it
        // was.
        if (width <= 0 || height <= 0 || !size(width, height)) return;
        // The 8-bit sRGB clear colour becomes 0..1 floats stored unchanged in the UNORM texture,
        // so after decoding and re-encoding it reaches the screen with the palette's bytes.
        const float cc[4] = {clear.r / 255.f, clear.g / 255.f, clear.b / 255.f, clear.a / 255.f};
        ctx->OMSetRenderTargets(1, &rtv, nullptr);
        ctx->ClearRenderTargetView(rtv, cc);
        ImGui_ImplDX11_RenderDrawData(dd);

        // Second pass: the state ImGui left bound is reset, so the full-screen triangle is not
        // clipped, blended or depth-tested.
        ctx->OMSetRenderTargets(1, &backBuffer, nullptr);
        D3D11_VIEWPORT vp{0, 0, static_cast<float>(width), static_cast<float>(height), 0, 1};
        ctx->RSSetViewports(1, &vp);
        ctx->RSSetState(nullptr);  // ImGui leaves scissoring on
        ctx->OMSetBlendState(nullptr, nullptr, 0xffffffff);
        ctx->OMSetDepthStencilState(nullptr, 0);
        ctx->IASetInputLayout(nullptr);
        ctx->IASetVertexBuffers(0, 0, nullptr, nullptr, nullptr);
        ctx->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
        ctx->VSSetShader(vs, nullptr, 0);
        ctx->PSSetShader(ps, nullptr, 0);
        ctx->PSSetShaderResources(0, 1, &srv);
        // Three vertices with no input layout: the vertex shader turns ids 0, 1, 2 into clip
        // positions (-1,1), (3,1) and (-1,-3), one triangle larger than the viewport that covers
        // every pixel once.
        ctx->Draw(3, 0);
        ID3D11ShaderResourceView* none = nullptr;
        ctx->PSSetShaderResources(0, 1, &none);  // the texture is a render target again next frame
    }
};

// Back-end initialiser: makes the context, starts ImGui's DX11 renderer and the composite pass,
// and fills r. On any failure, what was started is undone and r is left untouched.
Error initD3D11(const surface& s, renderer& r) {
    // Built once and kept for the program's life, because each d3d11Context holds a pointer to it
    // in ops.
    static const d3d11Device ops = realDevice();
    d3d11Made made = newD3D11Context(ops, d3d11Window{s.hwnd, s.clientSize});
    if (made.err.failed()) return made.err;
    // Shared, so the gpuContext functions and the replaced Release below all keep the context
    // alive.
    std::shared_ptr<d3d11Context> c(std::move(made.ctx));
    auto* dev = static_cast<ID3D11Device*>(c->dev);
    auto* ctx = static_cast<ID3D11DeviceContext*>(c->ctx);
    auto comp = std::make_shared<composite>();
    bool imgui = ImGui_ImplDX11_Init(dev, ctx);
    // ImGui's device objects compile their shaders through D3DCompile. comp needs the same device
    // and context.
    if (!imgui || !ImGui_ImplDX11_CreateDeviceObjects() || !comp->init(dev, ctx)) {
        if (imgui) ImGui_ImplDX11_Shutdown();
        comp->release();
        c->Release();
        Error e = Error::msg("d3d11: the renderer's shaders could not be made");
        brisdalNote("%s", e.text().c_str());
        return e;
    }
    r.gpu = wrapD3D11(c);
    // Replaces the Release from wrapD3D11, so the composite's texture and shaders go before the
    // device they came from.
    r.gpu.Release = [c, comp] {
        comp->release();
        c->Release();
    };
    r.newFrame = [] { ImGui_ImplDX11_NewFrame(); };
    // Drops ImGui's device objects, the font texture included, so a rebuilt atlas is uploaded
    // afresh on the next NewFrame.
    r.fontsChanged = [] { ImGui_ImplDX11_InvalidateDeviceObjects(); };
    r.draw = [comp](ImDrawData* dd, color clear, void* rt) {
        comp->draw(dd, clear, static_cast<ID3D11RenderTargetView*>(rt));
    };
    r.shutdown = [] { ImGui_ImplDX11_Shutdown(); };
    return {};
}

// Runs during static initialisation; priority 1 sorts ahead of any back end with a higher number
// in newContext.
const bool registered = (registerBackEnd(1, initD3D11), true);

}  // namespace

}  // namespace brisdal::toolkit

// Dear ImGui's DX11 renderer calls D3DCompile by name. It is served from
// d3dcompiler_47.dll, loaded on first use from the system folder, so the
// program has no load-time dependency on it. Where that compiler is missing or
// cannot compile HLSL, the shaders this program uses come from bytecode
// assembled at build time (shaders/assemble.py).
namespace {

// One entry of the generated table: the shader target it was built for, a marker that identifies
// its source, and the bytecode with its length.
struct precompiledShader {
    const char* target;
    const char* marker;  // text that only this shader's source contains
    const unsigned char* code;
    size_t size;
};
#include "shaders.inc"

// A read-only blob over bytes that live in the program image.
struct staticBlob final : ID3DBlob {
    // Points at bytecode in the program image; the blob never frees that memory, only itself.
    const void* data;
    SIZE_T size;
    // Starts at 1 for the caller that receives it from precompiled; the last Release deletes the
    // object.
    LONG refs = 1;
    staticBlob(const void* d, SIZE_T n) : data(d), size(n) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        // Answers only for IUnknown and ID3D10Blob, which ID3DBlob names; any other interface gets
        // E_NOINTERFACE and a null pointer.
        if (iid == __uuidof(IUnknown) || iid == __uuidof(ID3D10Blob)) {
            AddRef();
            *out = this;
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&refs)); }
    ULONG STDMETHODCALLTYPE Release() override {
        LONG n = InterlockedDecrement(&refs);
        if (n == 0) delete this;
        return static_cast<ULONG>(n);
    }
    LPVOID STDMETHODCALLTYPE GetBufferPointer() override { return const_cast<void*>(data); }
    SIZE_T STDMETHODCALLTYPE GetBufferSize() override { return size; }
};

// Matches on target and a marker substring of the source rather than the exact text, so the first
// entry with the same target whose marker occurs wins. A null target or no match returns E_FAIL
// and leaves *code unset.
HRESULT precompiled(const void* source, SIZE_T size, const char* target, ID3DBlob** code) {
    std::string_view text(static_cast<const char*>(source), size);
    for (const precompiledShader& p : precompiledShaders) {
        if (target && std::strcmp(target, p.target) == 0 && text.find(p.marker) != std::string_view::npos) {
            *code = new staticBlob(p.code, p.size);
            return S_OK;
        }
    }
    return E_FAIL;
}

}  // namespace

extern "C" HRESULT WINAPI D3DCompile(const void* data, SIZE_T size, const char* name, const D3D_SHADER_MACRO* defines,
                                     ID3DInclude* include, const char* entry, const char* target, UINT flags1,
                                     UINT flags2, ID3DBlob** code, ID3DBlob** errors) {
    // Looked up once; if it is null, every later call goes straight to the precompiled table.
    static pD3DCompile fn = [] {
        pD3DCompile f = nullptr;
        brisdal::lookUp(f, brisdal::systemLibrary(L"d3dcompiler_47.dll"), "D3DCompile");
        return f;
    }();
    // Cleared first, so the caller never sees a stale pointer on the fallback path, which produces
    // no messages.
    if (errors) *errors = nullptr;
    if (fn) {
        ID3DBlob* err = nullptr;
        HRESULT hr = fn(data, size, name, defines, include, entry, target, flags1, flags2, code, &err);
        // On success the compiler's messages go to the caller if asked for, and are released
        // otherwise.
        if (SUCCEEDED(hr)) {
            if (errors)
                *errors = err;
            else if (err)
                err->Release();
            return hr;
        }
        // The messages of a failed compile are dropped and the precompiled table is tried, e.g.
        // when the system compiler is present but rejects the HLSL.
        if (err) err->Release();
    }
    return precompiled(data, size, target, code);
}
