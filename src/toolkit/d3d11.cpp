/*
 * Builds and drives a Direct3D 11 context entirely through the d3d11Device function table, so
 * every device call goes through ops. newD3D11Context tries two driver types in the order taken
 * from the BRISDAL_RENDER setting. newD3D11Device creates the device, the immediate context and
 * the swap chain. d3d11Context then keeps a render target view matched to the window's client
 * size. newContext takes the first back end, by priority, that initialises, and drawFrame runs one
 * frame: Refresh, Lock, draw, Present, Unlock.
 */
#include <algorithm>

#include "platform/logfile.h"
#include "toolkit/render.h"

namespace brisdal::toolkit {

namespace {

inline constexpr uint32_t presentDoNotWait = 8;  // DXGI_PRESENT_DO_NOT_WAIT

// Releases through the table when set and clears the pointer either way, so a second call on the
// same variable does nothing.
void dropRef(const d3d11Device& ops, void*& obj) {
    if (obj) ops.release(obj);
    obj = nullptr;
}

// Device -> IDXGIDevice -> adapter -> factory -> swap chain. Each stepping
// stone is let go as soon as the next one is in hand.
Error makeSwapChain(const d3d11Device& ops, void* dev, uintptr_t hwnd, void** swapChain) {
    void* dxgiDev = nullptr;
    if (uint32_t hr = ops.queryDXGIDevice(dev, &dxgiDev); failedStatus(hr))
        return deviceError("IUnknownQueryInterface", hr);
    void* adapter = nullptr;
    uint32_t hr = ops.getAdapter(dxgiDev, &adapter);
    dropRef(ops, dxgiDev);
    if (failedStatus(hr)) return deviceError("IDXGIDeviceGetAdapter", hr);
    void* factory = nullptr;
    hr = ops.getFactory(adapter, &factory);
    dropRef(ops, adapter);
    if (failedStatus(hr)) return deviceError("IDXGIObjectGetParent", hr);
    hr = ops.createSwapChain(factory, dev, brisdalSwapChainDesc(hwnd), swapChain);
    dropRef(ops, factory);
    if (failedStatus(hr)) return deviceError("IDXGIFactory", hr);
    return {};
}

}  // namespace

d3d11Made newD3D11Device(const d3d11Device& ops, const d3d11Window& win, int driverType) {
    void* dev = nullptr;
    void* ctx = nullptr;
    // Both out-pointers are dropped on failure; dropRef skips any that are still null.
    if (uint32_t hr = ops.createDevice(driverType, &dev, &ctx); failedStatus(hr)) {
        dropRef(ops, ctx);
        dropRef(ops, dev);
        return {nullptr, deviceError("D3D11CreateDevice", hr)};
    }
    void* swapChain = nullptr;
    if (Error e = makeSwapChain(ops, dev, win.hwnd, &swapChain); e.failed()) {
        dropRef(ops, swapChain);
        dropRef(ops, ctx);
        dropRef(ops, dev);
        return {nullptr, Error::wrap(e, "NewContext: %w")};
    }
    brisdalNote("d3d11 ready driver=%s present=nonblocking", brisdalDriverName(driverType).c_str());
    // The context takes over the three references and gives them back in Release.
    auto c = std::make_unique<d3d11Context>();
    c->win = win;
    c->ops = &ops;
    c->dev = dev;
    c->ctx = ctx;
    c->swchain = swapChain;
    return {std::move(c), {}};
}

d3d11Made newD3D11Context(const d3d11Device& ops, const d3d11Window& win) {
    driverOrder order = brisdalDriverOrder(logfile::env("BRISDAL_RENDER"));
    d3d11Made first = newD3D11Device(ops, win, order.first);
    // Example: when order.first fails, its error is logged and order.second is tried; if both
    // fail, the message holds both driver names and texts joined by "; ".
    if (first.err.ok()) return first;
    std::string firstName = brisdalDriverName(order.first);
    std::string firstErr = first.err.text();
    brisdalNote("d3d11 %s failed: %s", firstName.c_str(), firstErr.c_str());
    d3d11Made second = newD3D11Device(ops, win, order.second);
    if (second.err.ok()) return second;
    return {nullptr, Error::msg("NewContext: " + firstName + ": " + firstErr + "; " + brisdalDriverName(order.second) +
                                ": " + second.err.text())};
}

void d3d11Context::Lock() {
    if (ops && ctx) ops->setRenderTarget(ctx, renderTarget);
}

Error d3d11Context::Present() {
    return presentOutcome("IDXGISwapChainPresent", ops->present(swchain, 0, presentDoNotWait));
}

Error d3d11Context::Refresh() {
    // Without a clientSize callback the size reads as 0 by 0. Buffers are rebuilt only when there
    // is no view yet or the size changed, e.g. 800x600 to 1024x600.
    auto [w, h] = win.clientSize ? win.clientSize() : std::pair<int, int>{0, 0};
    if (renderTarget && w == width && h == height) return {};
    // The view onto the old back buffer must be gone before ResizeBuffers, which fails while
    // buffers are still referenced.
    dropRef(*ops, renderTarget);
    if (uint32_t hr = ops->resizeBuffers(swchain); failedStatus(hr) || hr == statusOccluded) {
        // Occluded or still drawing count as success, but nothing is stored:
        // the next Refresh tries again.
        return presentOutcome("IDXGISwapChainResizeBuffers", hr);
    }
    // If a later step fails, renderTarget stays null, which by itself makes the next Refresh
    // rebuild.
    width = w;
    height = h;
    void* tex = nullptr;
    if (uint32_t hr = ops->getBuffer(swchain, &tex); failedStatus(hr)) {
        dropRef(*ops, tex);
        return deviceError("IDXGISwapChainGetBuffer", hr);
    }
    void* view = nullptr;
    uint32_t hr = ops->createRenderTargetView(dev, tex, &view);
    // The view keeps its own hold on the buffer, so the texture reference is dropped whether or
    // not the view was made.
    dropRef(*ops, tex);
    if (failedStatus(hr)) {
        dropRef(*ops, view);
        return deviceError("DeviceCreateRenderTargetView", hr);
    }
    renderTarget = view;
    return {};
}

void d3d11Context::Release() {
    // A second Release does nothing. Objects go in the reverse of their creation: view, swap
    // chain, context, device.
    if (!ops) return;
    dropRef(*ops, renderTarget);
    dropRef(*ops, swchain);
    dropRef(*ops, ctx);
    dropRef(*ops, dev);
    width = height = 0;
    ops = nullptr;
    win = {};
}

// Every function shares ownership of c, so the context lives as long as any copy of the
// gpuContext.
gpuContext wrapD3D11(std::shared_ptr<d3d11Context> c) {
    gpuContext g;
    g.api = "d3d11";
    g.API = [c] { return c->API(); };
    g.Lock = [c] { c->Lock(); };
    g.Present = [c] { return c->Present(); };
    g.Refresh = [c] { return c->Refresh(); };
    g.Release = [c] { c->Release(); };
    g.RenderTarget = [c] { return c->RenderTarget(); };
    g.Unlock = [c] { c->Unlock(); };
    return g;
}

Error newContext(std::vector<gpuAPI> apis, gpuContext& out) {
    if (apis.empty()) return Error::msg("NewContext: no available GPU drivers");
    // Lower priority numbers are tried first, e.g. 1 before 2. stable_sort keeps registration
    // order among equal priorities.
    std::stable_sort(apis.begin(), apis.end(),
                     [](const gpuAPI& a, const gpuAPI& b) { return a.priority < b.priority; });
    std::string tried;
    for (const gpuAPI& api : apis) {
        gpuContext c;
        Error e = api.initializer(c);
        if (e.ok()) {
            out = std::move(c);
            return {};
        }
        // The failures are joined with commas, so the final message lists each back end's error in
        // the order tried.
        if (!tried.empty()) tried += ", ";
        tried += e.text();
    }
    return Error::msg("NewContext: failed to create a GPU device, tried: " + tried);
}

frameResult drawFrame(gpuContext& c, const std::function<void(void*)>& draw) {
    // A lost device tells the caller to recreate the context; any other Refresh error fails the
    // frame before anything is drawn.
    if (Error e = c.Refresh(); e.failed())
        return {e.is(errDeviceLost) ? frameOutcome::recreate : frameOutcome::fail, e};
    c.Lock();
    // A null target, as after an occluded resize that Refresh reported as success, skips drawing
    // but still presents.
    if (void* rt = c.RenderTarget()) draw(rt);
    Error e = c.Present();
    // Unlock runs even when Present fails, so every Lock after a successful Refresh is paired.
    c.Unlock();
    if (e.failed()) return {frameOutcome::fail, e};
    return {};
}

}  // namespace brisdal::toolkit
